#!/usr/bin/env python3
"""The front end's event stream opened and closed thousands of times through
the real server with the adaptation layer (the device tree rig: "vell" on
127.0.0.1, fake amplifiers on 127.0.0.2 and 127.0.0.3, both made frames by a
refresh job), while one amplifier answers a fifth of its requests and the
other changes a channel's attenuation on its side, so events flow
throughout.

Every stream's head and greeting come within 2 s; afterwards the server holds
no more descriptors than before (streams and their connections all gone),
its resident memory grew no more over the second half of the opens than a
bound, and a stream opened last gets the amplifier's changes. Run only in a
private network namespace (the test runner makes one)."""

import json
import os
import random
import socket
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "VellExtension", "Device"))
import devicetree_rig as rig  # noqa: E402
from ntal_face_test import GREETING, layer_settings, read_until, time_stream_head  # noqa: E402

PRODUCT = 21  # RUNA 66:2V
OPENERS = 4
OPENS_EACH = 500
HEAD_WITHIN = 2.0
ATTENUATION_RECORD = 335
WATCHED_CHANNEL = 0
CHANGER_STEPS = 40
# The newest stream's change: a value the changer never sets, so the
# amplifier's value changes whichever step the changer stopped at (an
# unchanged value is no event).
LAST_STEP, LAST_ATTENUATION = CHANGER_STEPS + 5, b'"attenuation":-11.25'
LOSSY_SHARE = 0.2
OPTIMISED = os.environ.get("TOLVO_BUILD_TYPE") == "Release"
# Growth of the resident set over the second half of the opens; the
# sanitized program keeps freed blocks in a quarantine, kept small here.
RESIDENT_GROWTH = (8 if OPTIMISED else 32) * 1024 * 1024
os.environ["ASAN_OPTIONS"] = ":".join(option for option in (os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=16")
                                      if option)


def descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def resident(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS")


class StreamChurnTest(unittest.TestCase):
    def setUp(self):
        self.running = rig.Rig([PRODUCT, PRODUCT],
                               components=[("NTAdaptationLayer", json.loads(layer_settings()))]).__enter__()
        self.addCleanup(self.running.__exit__, None, None, None)
        self.assertEqual(self.running.wait_online(timeout=60), [])
        self.lossy, self.healthy = self.running.frames
        self.running.refresh_until_framed()
        self.pid = self.running.server.process.pid
        self.port = self.running.server.port

    def changes(self, stopped):
        """The healthy amplifier changes an attenuation on its side, again
        and again: each change an event of the face."""
        steps = 0
        while not stopped.is_set():
            steps = steps % CHANGER_STEPS + 1
            self.running.amp.set_values(self.healthy, ATTENUATION_RECORD, WATCHED_CHANNEL, value=steps)
            stopped.wait(0.05)

    def test_thousands_of_streams_opened_and_closed_leave_nothing_behind(self):
        with self.lossy.lock:
            self.lossy.rules.insert(0, {"answer_share": LOSSY_SHARE})
        baseline = descriptors(self.pid)
        stopped = threading.Event()
        changer = threading.Thread(target=self.changes, args=(stopped,), daemon=True)
        changer.start()
        heads = []
        halfway = {}
        lock = threading.Lock()

        def opener(number):
            for round_number in range(OPENS_EACH):
                seconds = time_stream_head(self.port, random.random() * 0.02)
                with lock:
                    heads.append(seconds)
                    if len(heads) == OPENERS * OPENS_EACH // 2:
                        halfway["resident"] = resident(self.pid)

        openers = [threading.Thread(target=opener, args=(number,), daemon=True) for number in range(OPENERS)]
        try:
            for thread in openers:
                thread.start()
            for thread in openers:
                thread.join(300)
        finally:
            stopped.set()
            changer.join(30)
            with self.lossy.lock:
                self.lossy.rules.pop(0)
        self.assertFalse(any(thread.is_alive() for thread in openers), "an opener still waits")
        self.assertEqual(len(heads), OPENERS * OPENS_EACH)
        self.assertNotIn(None, heads, "a stream never got its head and greeting")
        self.assertLess(max(heads), HEAD_WITHIN)
        self.assertLess(resident(self.pid) - halfway["resident"], RESIDENT_GROWTH)

        # The closed streams' connections all go.
        deadline = time.monotonic() + 20
        while descriptors(self.pid) > baseline and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertLessEqual(descriptors(self.pid), baseline)

        # The newest stream has the layer's events.
        with socket.create_connection(("127.0.0.1", self.port), timeout=30) as sock:
            sock.sendall(b"GET /ntal/sse HTTP/1.1\r\nHost: x\r\n\r\n")
            data = read_until(sock, GREETING)
            self.running.amp.set_values(self.healthy, ATTENUATION_RECORD, WATCHED_CHANNEL, value=LAST_STEP)
            deadline = time.monotonic() + 10
            sock.settimeout(1)
            while LAST_ATTENUATION not in data and time.monotonic() < deadline:
                try:
                    data += sock.recv(65536)
                except socket.timeout:
                    pass
            self.assertIn(LAST_ATTENUATION, data)
        answer, code, _ = self.running.server.stop()
        self.assertEqual((answer, code), (b"", 0))


if __name__ == "__main__":
    unittest.main(verbosity=2)
