#!/usr/bin/env python3
"""One slow amplifier beside a healthy one, through the real server with the
adaptation layer (the device tree rig: "vell" on 127.0.0.1, fake amplifiers
on 127.0.0.2 and 127.0.0.3), both made frames by a refresh job. Clients,
started 20 ms apart, each on a keep-alive connection of its own, read GET
/ntal/frames, GET /ntal/channels, GET /ntal/channels/<a channel of the
healthy frame>, write that channel's attenuation with PUT, and read GET
/api/v1/devices, GET /api/version and GET /ntal/api/version, while four more
reopen the face's event stream (its head and greeting timed), over and
over: first while both amplifiers answer (the quiet
window), then while the other amplifier answers only a fifth of its requests
(one test) or leaves its hardware status requests (805) unanswered for 5 s
(the other). Meanwhile the healthy amplifier changes another channel's
attenuation on its side, and a GET through the face must show each change
within 2 s.

Every request of the clients is answered within 2 s, and the slowest of each
kind in the slow window within 5x its quiet p99, with a floor of
FLOOR_SECONDS that a sanitized build on a loaded machine needs: a request
that waited for the slow amplifier's device waits for its update, which waits
for the amplifier's answers for seconds. Latency figures are the benchmark's
(NTALFaceBench); this test asserts generous bounds only. Run only in a
private network namespace (the test runner makes one)."""

import http.client
import json
import os
import random
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "VellExtension", "Device"))
import devicetree_rig as rig  # noqa: E402
from ntal_face_test import layer_settings, time_stream_head  # noqa: E402

PRODUCT = 21  # RUNA 66:2V
CLIENT_GAP = 0.02
QUIET_SECONDS = 5
# Each window goes on, past its own seconds, until every client has begun
# more than SAMPLES requests in it: a request about the healthy amplifier
# waits for the updates that the watcher's changes start, and on a loaded
# machine fewer of them fit into the seconds. SAMPLED_WITHIN guards
# against a client that stopped.
SAMPLES = 10
SAMPLED_WITHIN = 60
LOSSY_SECONDS = 12
LOSSY_SHARE = 0.2
SILENT_SECONDS = 5
STATUS_REQUEST = 805
STATUS_BROADCAST = 165  # has the host ask for the hardware status
ANSWERED_WITHIN = 2.0
SHOWN_WITHIN = 2.0
QUIET_FACTOR = 5
# A request of the slow window may take this long whatever the quiet window
# took: far below the seconds that waiting for a slow update takes, far above
# a loaded sanitized build's request.
FLOOR_SECONDS = 0.5
ATTENUATION_RECORD = 335
WATCHED_CHANNEL = 0  # changed by the amplifier
WRITTEN_CHANNEL = 1  # read and written by the clients
# The attenuation record counts quarter decibels down from 0 dB.
STEPS_PER_DECIBEL = 4
# Front ends reopening the face's event stream throughout: a stream's open
# and close wait for no amplifier and hold up no other request.
STREAM_REOPENERS = 4


def p99(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))]


class Client(threading.Thread):
    """One client: its request again and again on a keep-alive connection,
    CLIENT_GAP apart, each noted as (start, seconds, status)."""

    def __init__(self, port, name, method, target, body=None):
        super().__init__(daemon=True)
        self.port = port
        self.name = name
        self.method = method
        self.target = target
        self.body = body
        self.samples = []
        self.stopped = threading.Event()

    def run(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        round_number = 0
        try:
            while not self.stopped.is_set():
                round_number += 1
                body = self.body(round_number) if callable(self.body) else self.body
                start = time.monotonic()
                try:
                    connection.request(self.method, self.target, body=body)
                    response = connection.getresponse()
                    response.read()
                    status = response.status
                except (OSError, http.client.HTTPException):
                    connection.close()
                    connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
                    status = None
                self.samples.append((start, time.monotonic() - start, status))
                self.stopped.wait(CLIENT_GAP)
        finally:
            connection.close()

    def within(self, start, end):
        return [(seconds, status) for begun, seconds, status in self.samples if start <= begun < end]


class StreamReopener(Client):
    """A front end reopening its event stream: GET /ntal/sse, the head and
    greeting read (the sample's seconds), the stream held a moment, then
    closed; again and again."""

    def __init__(self, port, name):
        super().__init__(port, name, "GET", "/ntal/sse")

    def run(self):
        while not self.stopped.is_set():
            start = time.monotonic()
            try:
                seconds = time_stream_head(self.port, random.random() * 0.2)
            except OSError:
                seconds = None
            if seconds is None:
                self.samples.append((start, time.monotonic() - start, None))
            else:
                self.samples.append((start, seconds, 200))


class Watcher(threading.Thread):
    """Changes the healthy amplifier's attenuation of the watched channel on
    its side, again and again, and notes how long until a GET through the
    face shows each change: (start, seconds or None when not shown in
    time)."""

    def __init__(self, running, amplifier, channel_id):
        super().__init__(daemon=True)
        self.running = running
        self.amplifier = amplifier
        self.target = "/ntal/channels/%s" % channel_id
        self.delays = []
        self.stopped = threading.Event()

    def run(self):
        steps = 0
        while not self.stopped.is_set():
            steps = steps % 40 + 1
            wanted = -steps / STEPS_PER_DECIBEL
            start = time.monotonic()
            self.running.amp.set_values(self.amplifier, ATTENUATION_RECORD, WATCHED_CHANNEL, value=steps)
            shown = None
            while time.monotonic() - start < SHOWN_WITHIN * 3:
                status, data = self.running.request("GET", self.target)
                if status == 200 and abs(json.loads(data).get("attenuation", 1.0) - wanted) < 1e-6:
                    shown = time.monotonic() - start
                    break
                time.sleep(0.02)
            self.delays.append((start, shown))
            self.stopped.wait(0.2)


class BusyAmplifierTest(unittest.TestCase):
    def setUp(self):
        self.running = rig.Rig([PRODUCT, PRODUCT],
                               components=[("NTAdaptationLayer", json.loads(layer_settings()))]).__enter__()
        self.addCleanup(self.running.__exit__, None, None, None)
        self.slow, self.healthy = self.running.frames
        self.assertEqual(self.running.wait_online(timeout=60), [])
        frames = self.running.refresh_until_framed()
        healthy = next(frame for frame in frames if frame["device_id"] == rig.frame_text(self.healthy.frame_id))
        channels = self.face_json("GET", "frames/%s/channels" % healthy["id"])
        self.watched_id = channels[WATCHED_CHANNEL]["id"]
        self.written_id = channels[WRITTEN_CHANNEL]["id"]

    def face_json(self, method, target, body=None):
        status, data = self.running.request(method, "/ntal/" + target, body)
        self.assertEqual(status, 200, "%s %s: %r" % (method, target, data[:300]))
        return json.loads(data)

    def clients(self):
        port = self.running.server.port
        channel = "/ntal/channels/%s" % self.written_id
        return [
            Client(port, "GET /ntal/frames", "GET", "/ntal/frames"),
            Client(port, "GET /ntal/channels", "GET", "/ntal/channels"),
            Client(port, "GET /ntal/channels/<healthy>", "GET", channel),
            Client(port, "PUT /ntal/channels/<healthy>", "PUT", channel,
                   lambda n: json.dumps({"attenuation": -(n % 40) / STEPS_PER_DECIBEL})),
            Client(port, "GET /api/v1/devices", "GET", rig.API + "/devices"),
            Client(port, "GET /api/version", "GET", "/api/version"),
            Client(port, "GET /ntal/api/version", "GET", "/ntal/api/version"),
        ] + [StreamReopener(port, "GET /ntal/sse #%d" % number) for number in range(1, STREAM_REOPENERS + 1)]

    @staticmethod
    def until_sampled(clients, start):
        """Returns once every client has begun more than SAMPLES requests
        since `start`, or after SAMPLED_WITHIN seconds."""
        deadline = time.monotonic() + SAMPLED_WITHIN
        while time.monotonic() < deadline and any(
                len(client.within(start, time.monotonic())) <= SAMPLES for client in clients):
            time.sleep(0.1)

    def watch(self, slow_window):
        """Runs the clients and the watcher through a quiet window and then
        `slow_window` (which makes the other amplifier slow and returns when
        its slow time is over); checks every bound."""
        clients = self.clients()
        watcher = Watcher(self.running, self.healthy, self.watched_id)
        for client in clients:
            client.start()
            time.sleep(CLIENT_GAP)
        watcher.start()
        try:
            quiet_start = time.monotonic()
            time.sleep(QUIET_SECONDS)
            self.until_sampled(clients, quiet_start)
            slow_start = time.monotonic()
            slow_window()
            self.until_sampled(clients, slow_start)
            slow_end = time.monotonic()
        finally:
            for client in clients:
                client.stopped.set()
            watcher.stopped.set()
            for client in clients:
                client.join(60)
            watcher.join(60)
        for client in clients:
            with self.subTest(client=client.name):
                quiet = client.within(quiet_start, slow_start)
                busy = client.within(slow_start, slow_end)
                self.assertGreater(len(quiet), SAMPLES)
                self.assertGreater(len(busy), SAMPLES)
                self.assertEqual({status for _, status in quiet + busy}, {200})
                slowest = max(seconds for seconds, _ in busy)
                bound = max(QUIET_FACTOR * p99([seconds for seconds, _ in quiet]), FLOOR_SECONDS)
                self.assertLessEqual(slowest, ANSWERED_WITHIN)
                self.assertLessEqual(slowest, bound, "quiet p99 %.3f s" % p99([seconds for seconds, _ in quiet]))
        shown = [delay for _, delay in watcher.delays]
        self.assertGreater(len(shown), 5)
        self.assertNotIn(None, shown, "a change of the healthy amplifier was not shown within %s s" % SHOWN_WITHIN)
        self.assertLessEqual(max(shown), SHOWN_WITHIN)
        self.assertIsNone(self.running.server.process.poll())

    def test_an_amplifier_that_answers_a_fifth_of_its_requests(self):
        def lossy():
            with self.slow.lock:
                self.slow.rules.insert(0, {"answer_share": LOSSY_SHARE})
            since = time.monotonic()
            # Changes and status broadcasts on its side have the host read it
            # again and again, each read an update that holds its device.
            steps = 0
            while time.monotonic() - since < LOSSY_SECONDS:
                steps = steps % 40 + 1
                self.running.amp.set_values(self.slow, ATTENUATION_RECORD, WATCHED_CHANNEL, value=steps)
                self.running.amp.send_broadcast(self.slow, STATUS_BROADCAST, device_status=1,
                                                channel_flags=[0, 0, 0, steps % 2])
                time.sleep(0.5)
            with self.slow.lock:
                self.slow.rules.pop(0)
            # The host asked it all along.
            self.assertGreater(len(self.running.requests(self.slow, since=since)), 10)
        self.watch(lossy)

    def test_an_amplifier_whose_status_request_goes_unanswered_for_5_s(self):
        def silent():
            with self.slow.lock:
                self.slow.rules.insert(0, {"command": STATUS_REQUEST, "action": "never"})
            since = time.monotonic()
            # Status broadcasts have the host ask for the hardware status.
            while time.monotonic() - since < SILENT_SECONDS:
                self.running.amp.send_broadcast(self.slow, STATUS_BROADCAST, device_status=1,
                                                channel_flags=[0, 0, 0, int(time.monotonic() * 2) % 2])
                time.sleep(0.5)
            with self.slow.lock:
                self.slow.rules.pop(0)
            self.assertTrue(self.running.requests(self.slow, STATUS_REQUEST, since=since),
                            "the host never asked for the status")
            time.sleep(2)
        self.watch(silent)


if __name__ == "__main__":
    unittest.main(verbosity=2)
