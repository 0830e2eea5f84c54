#!/usr/bin/env python3
"""Frames that answer little or nothing beside a healthy frame, through the
real server: a frame answering a random fifth of its requests, and ten frames
answering nothing. For the whole watch, every change made on the healthy
frame's side is shown by GET within 2 s of its change notice, and every
GET /api/v1/devices is answered within 2 s: no update thread and no reader
of the device list waits behind the frames that do not answer."""

import time
import unittest

import devicetree_rig as rig

PRODUCT = 21
WATCH_SECONDS = 30
SHOWN_WITHIN = 2.0
LISTED_WITHIN = 2.0
SILENT_FRAMES = 10
LOSSY_SHARE = 0.2


class Watch:
    """Changes the healthy frame's attenuation again and again while another
    thread reads the device list; the delays of both."""

    def __init__(self, running, healthy):
        self.running = running
        self.healthy = healthy
        self.shown = []
        self.not_shown = []
        self.listed = []

    def _read_list(self):
        start = time.monotonic()
        status, _ = self.running.request("GET", rig.API + "/devices", timeout=60)
        self.listed.append((time.monotonic() - start, status))

    def run(self, seconds):
        with rig.Background(self._read_list, 0.02) as lister, \
                rig.ChangeWatch(self.running, self.healthy, SHOWN_WITHIN * 5) as changes:
            time.sleep(seconds)
        for watch in (lister, changes):
            if watch.failure is not None:
                raise watch.failure
        self.shown = changes.shown
        self.not_shown = changes.not_shown


class BusyFramesTest(unittest.TestCase):
    def check(self, running, healthy):
        self.assertEqual(running.wait_online([healthy], timeout=60), [])
        watch = Watch(running, healthy)
        watch.run(WATCH_SECONDS)
        self.assertEqual(watch.not_shown, [])
        self.assertGreater(len(watch.shown), 10)
        self.assertLessEqual(max(watch.shown), SHOWN_WITHIN, sorted(watch.shown)[-5:])
        self.assertGreater(len(watch.listed), 10)
        self.assertEqual({status for _, status in watch.listed}, {200})
        self.assertLessEqual(max(delay for delay, _ in watch.listed), LISTED_WITHIN,
                             sorted(delay for delay, _ in watch.listed)[-5:])
        self.assertIsNone(running.server.process.poll())

    def test_a_lossy_frame_beside_a_healthy_one(self):
        scripts = {0: {"rules": [{"answer_share": LOSSY_SHARE}]}}
        with rig.Rig([PRODUCT, PRODUCT], scripts=scripts) as running:
            lossy, healthy = running.frames
            self.check(running, healthy)
            # The lossy frame was asked and answered some of the time.
            self.assertGreater(len(running.requests(lossy)), 10)

    def test_silent_frames_beside_a_healthy_one(self):
        scripts = {1 + i: {"rules": [{"action": "never"}]} for i in range(SILENT_FRAMES)}
        with rig.Rig([PRODUCT] * (1 + SILENT_FRAMES), scripts=scripts) as running:
            healthy = running.frames[0]
            self.check(running, healthy)


if __name__ == "__main__":
    unittest.main(verbosity=2)
