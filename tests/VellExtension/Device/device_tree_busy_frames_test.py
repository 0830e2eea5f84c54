#!/usr/bin/env python3
"""Frames that answer little or nothing beside a healthy frame, through the
real server: a frame answering a random fifth of its requests, and ten frames
answering nothing. For the whole watch, every change made on the healthy
frame's side is shown by GET within 2 s of its change notice, and every
GET /api/v1/devices is answered within 2 s: no update thread and no reader
of the device list waits behind the frames that do not answer."""

import threading
import time
import unittest

import devicetree_rig as rig

PRODUCT = 21
WATCH_SECONDS = 30
SHOWN_WITHIN = 2.0
LISTED_WITHIN = 2.0
SILENT_FRAMES = 10
LOSSY_SHARE = 0.2
ATTENUATION = 335
CHANNEL = 0
ROLE = "Dev.Channels.%d.Attenuation" % CHANNEL
# The attenuation record counts quarter decibels down from 0 dB.
STEPS_PER_DECIBEL = 4


class Watch:
    """Changes the healthy frame's attenuation again and again while another
    thread reads the device list; the delays of both."""

    def __init__(self, running, healthy):
        self.running = running
        self.healthy = healthy
        self.shown = []
        self.not_shown = []
        self.listed = []
        self._stop = threading.Event()

    def _read_list(self):
        while not self._stop.is_set():
            start = time.monotonic()
            status, _ = self.running.request("GET", rig.API + "/devices", timeout=60)
            self.listed.append((time.monotonic() - start, status))
            time.sleep(0.02)

    def run(self, seconds):
        lister = threading.Thread(target=self._read_list)
        lister.start()
        try:
            end = time.monotonic() + seconds
            steps = 0
            while time.monotonic() < end:
                steps = steps % 40 + 1
                gain = -steps / STEPS_PER_DECIBEL
                start = time.monotonic()
                self.running.amp.set_values(self.healthy, ATTENUATION, CHANNEL, value=steps)
                value = self.running.wait_value(self.healthy, ROLE,
                                                lambda json: abs(json.get("Gain", 1.0) - gain) < 1e-6,
                                                timeout=SHOWN_WITHIN * 5)
                delay = time.monotonic() - start
                if abs(value.get("Gain", 1.0) - gain) < 1e-6:
                    self.shown.append(delay)
                else:
                    self.not_shown.append((gain, value))
                time.sleep(0.1)
        finally:
            self._stop.set()
            lister.join()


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
