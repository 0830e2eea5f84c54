#!/usr/bin/env python3
"""End to end: the project stored by the "ntal" face, with the Settings of
its first device emptied, posted back. The extension cannot read that
device's blob: the recall is refused with that reason, and the running
project is back with its device network on and its frames; the intact
project then recalls as before. TolvoBackendService runs from a template with
"vell" on the device network (127.0.0.1) and the adaptation layer, beside two
fake amplifiers on 127.0.0.2 and 127.0.0.3. Run only in a private network
namespace (the test runner makes one)."""

import json
import os
import re
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "VellExtension", "Device"))
import devicetree_rig as rig  # noqa: E402
from ntal_face_test import layer_settings  # noqa: E402

PRODUCTS = [20, 25]  # JORVA 9N22, RUNA 7:2V
FIRST_DEVICE_SETTINGS = re.compile(rb'(<Device [^>]*><Settings encoding="base64">)[^<]*(</Settings>)')


class CorruptDeviceBlobRecallTest(unittest.TestCase):
    def setUp(self):
        layer = json.loads(layer_settings())
        self.rig = rig.Rig(PRODUCTS, components=[("NTAdaptationLayer", layer)]).__enter__()
        self.addCleanup(self.rig.__exit__, None, None, None)

    def request(self, method, target, body=None):
        if isinstance(body, (dict, list)):
            body = json.dumps(body, separators=(",", ":"))
        return self.rig.request(method, "/ntal/" + target, body, timeout=60)

    def json(self, method, target, body=None):
        status, data = self.request(method, target, body)
        self.assertEqual(status, 200, "%s %s: %r" % (method, target, data[:500]))
        return json.loads(data) if data else None

    def wait_frames(self, timeout=30):
        """The frame IDs of the face's frames once both amplifiers have one;
        those there are otherwise."""
        expected = sorted(rig.frame_text(fake.frame_id) for fake in self.rig.frames)
        deadline = time.monotonic() + timeout
        while True:
            listed = sorted(frame["device_id"] for frame in self.json("GET", "frames"))
            if listed == expected or time.monotonic() >= deadline:
                return listed
            time.sleep(0.1)

    def assert_device_control(self):
        expected = sorted(rig.frame_text(fake.frame_id) for fake in self.rig.frames)
        self.assertEqual(self.wait_frames(), expected)
        self.assertEqual(self.json("GET", "api/vell_discovery_settings")["selected_ip"], "127.0.0.1")

    def test_a_device_blob_that_does_not_decode_refuses_the_recall_and_keeps_the_running_project(self):
        self.assertEqual(self.rig.wait_online(), [])
        job = self.json("POST", "api/job/register", {})["id"]
        self.json("POST", "api/job/start", {"method": "refresh", "id": job})
        self.assert_device_control()

        status, package = self.request("GET", "api/system")
        self.assertEqual(status, 200, package[:300])
        corrupt, replaced = FIRST_DEVICE_SETTINGS.subn(rb"\1\2", package, count=1)
        self.assertEqual(replaced, 1)

        status, answer = self.request("POST", "api/system", corrupt)
        self.assertEqual(status, 500, answer)
        self.assertIn(b"Corrupt recall blob", answer)
        self.assertTrue(self.rig.wait_log(r"Failed to initialize component 'vell': Corrupt recall blob\."))
        self.assert_device_control()

        self.assertEqual(self.request("POST", "api/system", package), (200, b""))
        self.assert_device_control()


if __name__ == "__main__":
    unittest.main(verbosity=2)
