#!/usr/bin/env python3
"""Frames that are lost while their devices are busy, through the real server:
frame IDs of a product whose first update is long (product 20) each identify
once, from one address, and then answer nothing, beside a healthy frame. The
network ages them out 10 s after their identification, when their devices
have given up on them (Error) or still wait for answers; every one of those
devices leaves the unmanaged list within 25 s of the identification, none
comes back, and for the whole watch every change made on the healthy frame's
side is shown by GET within 5 s of its change notice. Ten frame IDs, and a
hundred in an optimised build only: in the sanitized builds, making a
hundred devices of product 20 takes the frame-event thread longer than the
network keeps their frames (some are lost before they are discovered), and
holds the healthy frame's change notices behind it."""

import json
import os
import time
import unittest

import devicetree_rig as rig

HEALTHY_PRODUCT = 21
SILENT_PRODUCT = 20
SILENT_ADDRESS = "127.0.0.30"
# Frame IDs no frame of the rig has, bit 0 clear.
FIRST_SILENT_ID = 0x000000BB00000100
GONE_WITHIN = 25.0
SHOWN_WITHIN = 5.0
# The watch goes on this long after the devices left: none may come back.
AFTER_GONE = 3.0


class Silent:
    """A fake of its own on SILENT_ADDRESS that sends one identification for
    each frame ID, as a frame of the product, and never answers: requests to
    those IDs go to its address, where no frame of that ID listens."""

    def __init__(self, host):
        self.host = host
        self.frame = rig.fakeamp.FakeFrame(FIRST_SILENT_ID - 0x100, SILENT_ADDRESS, 2, SILENT_PRODUCT,
                                           rules=[{"action": "never"}])
        # Not on the broadcast address, which the rig's fake holds.
        self.amp = rig.fakeamp.FakeAmp([self.frame], broadcast=False)

    def __enter__(self):
        self.amp.start()
        return self

    def __exit__(self, *exc):
        self.amp.stop()

    def identify(self, frame_ids):
        for frame_id in frame_ids:
            self.amp.send_identification(self.frame, destination=self.host, source_id=frame_id,
                                         product_type=SILENT_PRODUCT)


class LostFramesTest(unittest.TestCase):
    def test_ten_silent_frames_leave(self):
        self.check_silent_frames_leave(10)

    @unittest.skipUnless(os.environ.get("TOLVO_BUILD_TYPE") == "Release", "timing for an optimised build")
    def test_a_hundred_silent_frames_leave(self):
        self.check_silent_frames_leave(100)

    def check_silent_frames_leave(self, count):
        silent_ids = [FIRST_SILENT_ID + 0x100 * i for i in range(count)]
        silent_devices = {rig.device_id(frame_id) for frame_id in silent_ids}
        with rig.Rig([HEALTHY_PRODUCT]) as running:
            healthy = running.frames[0]
            self.assertEqual(running.wait_online([healthy], timeout=60), [])
            with Silent(running.amp.host[:2]) as silent, \
                    rig.ChangeWatch(running, healthy, SHOWN_WITHIN * 3) as watch:
                time.sleep(1.0)
                silent.identify(silent_ids)
                introduced = time.monotonic()
                seen = set()
                gone = None
                while time.monotonic() - introduced < GONE_WITHIN * 2:
                    listed = set(running.get_json(rig.API + "/system/unmanaged_devices"))
                    now = time.monotonic()
                    seen |= listed & silent_devices
                    if gone is None and seen == silent_devices and not listed & silent_devices:
                        gone = now - introduced
                    if gone is not None:
                        # Gone for good: none comes back.
                        self.assertFalse(listed & silent_devices,
                                         "back %.1f s after leaving" % (now - introduced - gone))
                        if now - introduced > gone + AFTER_GONE:
                            break
                    time.sleep(0.1)
            self.assertIsNone(watch.failure)
            log = running.log_text()
            self.assertEqual(seen, silent_devices, "not all silent devices were listed")
            self.assertIsNotNone(gone, "silent devices still listed %d s after their identification"
                                 % (GONE_WITHIN * 2))
            self.assertLessEqual(gone, GONE_WITHIN)
            for frame_id in silent_ids:
                self.assertIn("--- Lost Frame " + rig.frame_text(frame_id), log)
            # Whatever they were busy with, none was asked for in vain.
            self.assertNotIn("Invalidate expired device not possible.", log)
            self.assertEqual(watch.not_shown, [])
            self.assertGreater(len(watch.shown), 10)
            self.assertLessEqual(max(watch.shown), SHOWN_WITHIN, sorted(watch.shown)[-5:])
            self.assertIn(rig.device_id(healthy.frame_id),
                          json.loads(running.request("GET", rig.API + "/system/unmanaged_devices")[1]))
            self.assertIsNone(running.server.process.poll())


if __name__ == "__main__":
    unittest.main(verbosity=2)
