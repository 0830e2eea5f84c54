#!/usr/bin/env python3
"""The whole-tree rig itself: its template starts component "vell" on
127.0.0.1 with the full feature set, the fake learns the host from its
heartbeats, and the rig's record of requests holds nothing for a frame the
server ignores."""

import json
import time
import unittest

import devicetree_rig as rig

UNSUPPORTED_PRODUCT = 5


class DeviceTreeRigTest(unittest.TestCase):
    def test_template_runs_the_device_network_with_the_full_feature_set(self):
        with rig.Rig([UNSUPPORTED_PRODUCT, UNSUPPORTED_PRODUCT]) as running:
            status, body = running.request("GET", rig.API + "/components/vell/settings")
            self.assertEqual(status, 200)
            settings = json.loads(body)
            self.assertEqual(settings["selected_network"]["network"], "127.0.0.1")
            self.assertEqual(settings["vell_feature_set"], "full")
            self.assertTrue(running.amp.wait_for_host(timeout=10))
            for frame in running.frames:
                with self.subTest(frame=rig.frame_text(frame.frame_id)):
                    self.assertTrue(running.wait_log(
                        r"!!! Ignored Discover unsupported Frame Type 5 - " + rig.frame_text(frame.frame_id)))
            time.sleep(1.0)
            self.assertEqual([running.requests(frame) for frame in running.frames], [[], []])
            self.assertEqual(running.wait_online(timeout=0), running.frames)
            self.assertEqual(running.get_json(rig.API + "/system/unmanaged_devices"), [])
        self.assertEqual(running.stopped, (b"", 0, b""))


if __name__ == "__main__":
    unittest.main(verbosity=2)
