#!/usr/bin/env python3
"""End to end: the device extension unloaded and recalled while clients read
its devices. TolvoBackendService runs from a template as the front end's
(the device layer, "vell" on the device network 127.0.0.1, the adaptation
layer) beside two fake amplifiers on 127.0.0.2 and 127.0.0.3, both made
managed devices. One client per device reads GET /api/v1/devices/<id>/objects
again and again, each request on a connection of its own, while

1. DELETE /api/v1/components/vell unloads the extension: the managed devices
   stay listed, go offline, and their objects still answer;
2. POST /api/v1/components "vell" loads it again, its settings select the
   device network again (the running selection is session state, which
   went with the unloaded extension, and a stored project carries none),
   and the project stored before the unload, posted to /api/v1/system,
   brings both devices back in sync;
3. the same project is recalled RECALLS times more.

Nothing crashes: every request is answered within ANSWERED_WITHIN, with 200
or a clean error (a device that a recall disposed is not found), and the
program stops with status 0 on GET /stop. Run only in a private network
namespace (the test runner makes one)."""

import http.client
import json
import os
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "VellExtension", "Device"))
import devicetree_rig as rig  # noqa: E402
from ntal_face_test import layer_settings  # noqa: E402

PRODUCTS = [20, 25]  # JORVA 9N22, RUNA 7:2V
RECALLS = 6
ANSWERED_WITHIN = 30.0
STATE_WITHIN = 60.0
READ_GAP = 0.02
# What a read may answer besides 200 while a recall replaces the devices.
CLEAN_ERRORS = {404}


class Reader(threading.Thread):
    """GET of one device's objects again and again, READ_GAP apart, each on a
    connection of its own; notes (seconds, status or the exception's text)."""

    def __init__(self, port, target):
        super().__init__(daemon=True)
        self.port = port
        self.target = target
        self.samples = []
        self.stopped = threading.Event()

    def run(self):
        while not self.stopped.is_set():
            start = time.monotonic()
            connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=2 * ANSWERED_WITHIN)
            try:
                connection.request("GET", self.target)
                response = connection.getresponse()
                response.read()
                outcome = response.status
            except (OSError, http.client.HTTPException) as error:
                outcome = "%s: %s" % (type(error).__name__, error)
            finally:
                connection.close()
            self.samples.append((time.monotonic() - start, outcome))
            self.stopped.wait(READ_GAP)


class ExtensionUnloadTest(unittest.TestCase):
    def setUp(self):
        self.rig = rig.Rig(PRODUCTS, components=[("NTAdaptationLayer", json.loads(layer_settings()))]).__enter__()
        self.addCleanup(self.rig.__exit__, None, None, None)
        self.devices = [rig.device_id(frame.frame_id) for frame in self.rig.frames]

    def api(self, method, target, body=None):
        start = time.monotonic()
        status, data = self.rig.request(method, rig.API + target, body, timeout=2 * ANSWERED_WITHIN)
        self.assertLess(time.monotonic() - start, ANSWERED_WITHIN, "%s %s" % (method, target))
        return status, data

    def api_ok(self, method, target, body=None):
        status, data = self.api(method, target, body)
        self.assertEqual(status, 200, "%s %s: %r" % (method, target, data[:300]))
        return data

    def states(self):
        states = []
        for device in self.devices:
            status, data = self.api("GET", "/devices/" + device)
            states.append(json.loads(data)["State"] if status == 200 else status)
        return states

    def wait_states(self, wanted):
        """Polls both devices' states until each is `wanted` (bounded); the
        last states seen."""
        deadline = time.monotonic() + STATE_WITHIN
        while True:
            states = self.states()
            if states == [wanted] * len(self.devices) or time.monotonic() >= deadline:
                return states
            time.sleep(0.1)

    def assert_alive(self):
        self.assertIsNone(self.rig.server.process.poll(), "the program ended")

    def test_unloading_and_recalling_the_extension_while_its_devices_are_read(self):
        self.assertEqual(self.rig.wait_online(timeout=60), [])
        for device in self.devices:
            self.api_ok("POST", "/system/devices", {"id": device})
        self.assertEqual(self.wait_states("insync"), ["insync", "insync"])
        package = self.api_ok("GET", "/system")

        readers = [Reader(self.rig.server.port, "%s/devices/%s/objects" % (rig.API, device))
                   for device in self.devices]
        for reader in readers:
            reader.start()
        try:
            # Reads of both devices are under way.
            deadline = time.monotonic() + ANSWERED_WITHIN
            while any(not reader.samples for reader in readers) and time.monotonic() < deadline:
                time.sleep(0.05)

            self.api_ok("DELETE", "/components/vell")
            self.assertNotIn("vell", json.loads(self.api_ok("GET", "/components")))
            self.assertEqual(self.wait_states("offline"), ["offline", "offline"])
            self.assertEqual(sorted(json.loads(self.api_ok("GET", "/system/devices"))), sorted(self.devices))
            for device in self.devices:
                objects = json.loads(self.api_ok("GET", "/devices/%s/objects" % device))
                self.assertTrue(objects, device)
            self.assert_alive()

            self.api_ok("POST", "/components", "vell")
            self.assertIn("vell", json.loads(self.api_ok("GET", "/components")))
            self.api_ok("PUT", "/components/vell/settings", rig.VELL_SETTINGS)
            self.api_ok("POST", "/system", package)
            self.assertEqual(self.wait_states("insync"), ["insync", "insync"])

            for number in range(RECALLS):
                with self.subTest(recall=number):
                    status, data = self.api("POST", "/system", package)
                    self.assertEqual(status, 200, data[:300])
                    self.assert_alive()
            self.assertEqual(self.wait_states("insync"), ["insync", "insync"])
        finally:
            for reader in readers:
                reader.stopped.set()
            for reader in readers:
                reader.join(2 * ANSWERED_WITHIN)

        for reader, device in zip(readers, self.devices):
            with self.subTest(device=device):
                self.assertTrue(reader.samples)
                slowest = max(seconds for seconds, _ in reader.samples)
                self.assertLess(slowest, ANSWERED_WITHIN)
                unclean = [outcome for _, outcome in reader.samples
                           if outcome != 200 and outcome not in CLEAN_ERRORS]
                self.assertEqual(unclean, [])
                self.assertIn(200, [outcome for _, outcome in reader.samples])

        answer, code, stderr = self.rig.server.stop()
        self.assertEqual(code, 0, stderr[-2000:])
        self.assertNotIn(b"AddressSanitizer", stderr)


if __name__ == "__main__":
    unittest.main()
