#!/usr/bin/env python3
"""End-to-end tests of the device extension in TolvoBackendService: the program
starts without a template, so component "vell" starts the device network on
127.0.0.1, waits for discovery and only then serves HTTP. One fake amplifier
frame (tests/fakeamp) on 127.0.0.2 announces itself every second. Run only in
a private network namespace (the test runner makes one)."""

import glob
import json
import os
import re
import sys
import tempfile
import time
import unittest

SOURCE_DIR = os.environ.get("TOLVO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "fakeamp"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "BackendService"))
import fakeamp  # noqa: E402
import vellwire as wire  # noqa: E402
from http_service_test import Server  # noqa: E402

FRAME_ID = 0x0000000A0000000B
FRAME_TEXT = "0000000A:0000000B"
SETTINGS = "/api/v1/components/vell/settings"
EXPECTED_SETTINGS = (
    b'{"selected_network":{"network":"127.0.0.1","network_interfaces":[{"address":"offline",'
    b'"description":"offline"},{"address":"127.0.0.1","description":"lo"}]},"vell_feature_set":"full"}')
LOG_LINE = re.compile(r"^(\d\d):(\d\d):(\d\d)\.(\d+) \[(\w+)\] [^ ]*> (.*)$")


class Program:
    """The program on 127.0.0.1, without a template unless `arguments` name
    one, its HTTP port of its own choice; `started` is the monotonic time its
    start line was read."""

    def __init__(self, home, arguments=()):
        self.home = home
        self.launched = time.monotonic()
        self.server = Server(home, arguments=list(arguments))
        self.started = time.monotonic()

    def request(self, method, target, body=None):
        return self.server.request(method, target, body, timeout=30)

    def close(self):
        self.server.close()

    def texts(self):
        """The text of every log record so far."""
        return [record[2] for record in self.log()]

    def wait_for_line(self, amp, predicate, timeout=30):
        """Whether a log record whose text satisfies `predicate` came within
        `timeout` seconds."""
        return amp.wait_for(lambda _: any(predicate(text) for text in self.texts()), timeout=timeout)

    def log(self):
        """(seconds of the day, severity, text) of every record so far."""
        records = []
        for path in sorted(glob.glob(os.path.join(self.home, ".Nesk", "logs", "*.log"))):
            with open(path, encoding="utf-8", errors="replace") as file:
                for line in file:
                    match = LOG_LINE.match(line.rstrip("\n"))
                    if match:
                        hours, minutes, seconds, fraction, severity, text = match.groups()
                        when = int(hours) * 3600 + int(minutes) * 60 + int(seconds) + float("0." + fraction)
                        records.append((when, severity, text))
        return records


def seconds_of_day(wall):
    """A wall-clock time as the log writes it: local time of day, in seconds."""
    local = time.localtime(wall)
    return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec + (wall % 1)


def record_identifications(amp):
    """Records (wall time just before the send, host port) of every
    identification the fake sends."""
    sent = []
    send = amp.send_identification

    def recording(frame, destination=None, **fields):
        sent.append((time.time(), amp.host[1]))
        return send(frame, destination, **fields)
    amp.send_identification = recording
    return sent


def heartbeats_after(amp, since):
    with amp._lock:
        return [r for r in amp.received
                if r.time > since and r.where == "broadcast" and wire.parse_heartbeat(r.data) is not None]


def run_program(test, frames, scenario, arguments=(), announce_for=30, announce_every=1):
    """Runs `scenario(program, amp)` with the program started while the fake
    plays `frames` (each announcing itself every `announce_every` seconds),
    then checks that the program stops cleanly. `test.identifications` records
    the fake's identifications."""
    with tempfile.TemporaryDirectory() as home, fakeamp.FakeAmp(frames) as amp:
        test.identifications = record_identifications(amp)
        amp.announce(announce_every, announce_for)
        program = Program(home, arguments)
        try:
            scenario(program, amp)
            test.assertEqual(program.server.stop(), (b"", 0, b""))
        finally:
            program.close()


class ExtensionServiceTest(unittest.TestCase):
    def run_program(self, product_type, scenario):
        # A frame announced every second is heard a second after the host's
        # first heartbeat, a tenth of a second short of the discovery window:
        # on a loaded machine it came after the wait. Every quarter second, it
        # falls well inside the first window.
        run_program(self, [fakeamp.FakeFrame(FRAME_ID, "127.0.0.2", 2, product_type)], scenario,
                    announce_every=0.25)

    def only(self, records, text):
        found = [record for record in records if record[2] == text]
        self.assertEqual(len(found), 1, text)
        return found[0]

    def test_discovery_settings_and_stop(self):
        def scenario(program, amp):
            records = program.log()
            started = self.only(records, "VellExtension wait for devices started.")
            finished = self.only(records, "VellExtension wait for devices finished.")
            # The frame is discovered by the network that Initialize started,
            # during the wait.
            discovered = self.only(records, "+++ Discover Frame Type 20 - " + FRAME_TEXT)
            self.assertLess(started[0], discovered[0])
            self.assertLess(discovered[0], finished[0])
            self.assertGreaterEqual(finished[0] - started[0], 1.1)
            # The identification that the running network discovered: the
            # first one sent to the port its heartbeats come from.
            with amp._lock:
                port = amp.host[1]
            first = min(when for when, to in self.identifications if to == port)
            self.assertGreaterEqual(finished[0] - seconds_of_day(first), 0.3)
            http_started = self.only(records, "Run HTTP Service.")
            self.assertGreaterEqual(http_started[0], finished[0])
            self.assertGreaterEqual(program.started - program.launched, 1.1)

            self.assertEqual(program.request("GET", SETTINGS), (200, EXPECTED_SETTINGS))

            # Invalid settings change nothing.
            for body, status, line in (
                    (b'{"vell_feature_set":"Nesk"}', 500, "Vell extension: Invalid Vell feature set"),
                    (b'{"network":', 500, "Vell extension: Failed to parse extension settings."),
                    (b'{"vell_feature_set":"full","network":5}', 400, None)):
                with self.subTest(body=body):
                    self.assertEqual(program.request("PUT", SETTINGS, body)[0], status)
                    if line:
                        texts = [record[2] for record in program.log()]
                        self.assertIn("PUT " + SETTINGS + " failed: " + line, texts)
            # The wrongly typed network stopped the network, as settings do.
            status, body = program.request("GET", SETTINGS)
            self.assertEqual(json.loads(body)["selected_network"]["network"], "offline")

            self.assertEqual(program.request("PUT", SETTINGS, b'{"network":"127.0.0.1"}')[0], 200)
            self.assertEqual(program.request("GET", SETTINGS), (200, EXPECTED_SETTINGS))

            self.assertEqual(program.request("PUT", SETTINGS, b'{"network":"offline"}')[0], 200)
            stopped = time.monotonic()
            status, body = program.request("GET", SETTINGS)
            self.assertEqual(json.loads(body)["selected_network"]["network"], "offline")
            time.sleep(2.5)
            self.assertEqual(heartbeats_after(amp, stopped + 0.2), [])
        self.run_program(20, scenario)

    def test_unsupported_product_gets_no_request(self):
        def scenario(program, amp):
            self.assertTrue(amp.wait_for(lambda _: any(
                text.startswith("!!! Ignored Discover unsupported Frame Type 5")
                for _, _, text in program.log()), timeout=10))
            texts = [record[2] for record in program.log()]
            self.assertIn("!!! Ignored Discover unsupported Frame Type 5 - " + FRAME_TEXT, texts)
            self.assertFalse([text for text in texts if text.startswith("+++ ")])
            time.sleep(1.0)
            with amp._lock:
                requests = [r for r in amp.received
                            if r.where != "broadcast" or wire.parse_heartbeat(r.data) is None]
            self.assertEqual(requests, [])
            self.assertTrue(heartbeats_after(amp, 0))
        self.run_program(5, scenario)


if __name__ == "__main__":
    unittest.main(verbosity=2)
