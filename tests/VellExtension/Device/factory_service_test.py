#!/usr/bin/env python3
"""End-to-end runs of the model factories in TolvoBackendService with the fake
amplifier (tests/fakeamp): a discovered frame gets its model's item tree,
comes up Online, lists its objects, is stored in the project as a device data
blob whose recall checks its data size; under the "nesk" feature set of a
template the IVRA frames are not supported and no model has a module. Run only
in a private network namespace (the test runner makes one)."""

import base64
import json
import os
import struct
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from extension_service_test import FRAME_ID, FRAME_TEXT, fakeamp, run_program  # noqa: E402
from http_service_test import TEMPLATE_XML  # noqa: E402

PACKAGE = "{http://schemas.tolvo.com/project/package}"
ROOT_ITEMS = ["Dev.FirmwareManager", "Dev.DeviceManager", "Dev.PowerManager", "Dev.SubscriptionManager", "Dev.Root"]


def online(frame_text):
    return lambda text: text == "[" + frame_text + "] Update device state = Online, was = Initializing"


def device_ids(program):
    status, body = program.request("GET", "/api/v1/devices")
    assert status == 200, (status, body)
    return [device["UUID"] for device in json.loads(body)]


def objects(program, device_id):
    """{role: object number} of the device's listed objects."""
    status, body = program.request("GET", "/api/v1/devices/%s/objects" % device_id)
    assert status == 200, (status, body)
    return {item["Role"]: item["ObjectNumber"] for item in json.loads(body)}


def split_blob(blob):
    (end,) = struct.unpack_from("<I", blob)
    return blob[4:end], blob[end:]


def stored_device(blob):
    """What identifies the device of a blob: its header but the data size."""
    header = json.loads(split_blob(blob)[0])
    del header["data_size"]
    return header


def device_blobs(package):
    """(base64 text, blob) of every device of a project package."""
    found = []
    for device in ElementTree.fromstring(package).iter(PACKAGE + "Device"):
        text = device.find(PACKAGE + "Settings").text
        found.append((text, base64.b64decode(text)))
    return found


class FactoryServiceTest(unittest.TestCase):
    def test_discovered_frame_is_mirrored_stored_and_checked_on_recall(self):
        def scenario(program, amp):
            self.assertTrue(program.wait_for_line(amp, lambda text: text == "+++ Discover Frame Type 20 - " +
                                                  FRAME_TEXT), program.texts())
            self.assertTrue(program.wait_for_line(amp, online(FRAME_TEXT)), program.texts())
            ids = device_ids(program)
            self.assertEqual(len(ids), 1)
            listed = objects(program, ids[0])
            self.assertEqual(listed["Dev.Root"], 100)
            self.assertEqual(listed["Dev.PowerManager"], 5)
            self.assertIn("Mod.A.InputMix.Meter.RMS", listed)

            self.assertEqual(program.request("POST", "/api/v1/system/devices", json.dumps({"id": ids[0]}))[0], 200)
            status, package = program.request("GET", "/api/v1/system")
            self.assertEqual(status, 200)
            blobs = device_blobs(package)
            self.assertEqual(len(blobs), 1)
            encoded, blob = blobs[0]
            header, data = split_blob(blob)
            self.assertEqual(header, (
                b'{"data_size":"%d","format":"DEFAULT_JSON","frame_id":42949672971,"type_id":"JORVA 9N22",'
                b'"unique_id":"42949672971","version":"0"}' % len(data)))
            self.assertEqual([item["ClassID"] for item in json.loads(data)], ROOT_ITEMS)

            # The project as stored recalls; the same project with one more
            # byte announced than stored does not: the extension's start fails
            # on the blob, the recall is refused and the running project, with
            # its device, comes back.
            self.assertEqual(program.request("POST", "/api/v1/system", package), (200, b""))
            self.assertFalse([text for text in program.texts() if "Failed to initialize component" in text])
            wrong = header.replace(b'"data_size":"%d"' % len(data), b'"data_size":"%d"' % (len(data) + 1))
            changed = base64.b64encode(struct.pack("<I", len(wrong) + 4) + wrong + data)
            status, _ = program.request("POST", "/api/v1/system", package.replace(encoded.encode(), changed))
            self.assertEqual(status, 500)
            self.assertIn("Failed to initialize component 'vell': Config data size mismatch in recall blob.",
                          program.texts())
            status, restored = program.request("GET", "/api/v1/system")
            self.assertEqual(status, 200)
            self.assertEqual([stored_device(blob) for _, blob in device_blobs(restored)], [stored_device(blob)])
        run_program(self, [fakeamp.FakeFrame(FRAME_ID, "127.0.0.2", 2, 20)], scenario, announce_for=60)

    def test_nesk_template_supports_no_ivra_frame_and_builds_no_module(self):
        ivra_frame = 0x0000000C0000000B
        ivra_text = "0000000C:0000000B"
        settings = base64.b64encode(b'{"vell_feature_set":"nesk","network":"127.0.0.1"}')
        template = TEMPLATE_XML.replace(
            b"</Components>",
            b'<Component name="vell"><Settings encoding="base64">' + settings + b"</Settings></Component>"
            b"</Components>")
        self.assertNotEqual(template, TEMPLATE_XML)

        def scenario(program, amp):
            self.assertTrue(program.wait_for_line(
                amp, lambda text: text == "!!! Ignored Discover unsupported Frame Type 10 - " + ivra_text),
                program.texts())
            self.assertTrue(program.wait_for_line(amp, online(FRAME_TEXT)), program.texts())
            ids = device_ids(program)
            self.assertEqual(len(ids), 1)
            listed = objects(program, ids[0])
            self.assertEqual(listed["Dev.Root"], 100)
            self.assertEqual([role for role in listed if role.startswith("Mod")], [])

        with tempfile.NamedTemporaryFile(suffix=".xml") as file:
            file.write(template)
            file.flush()
            run_program(self, [fakeamp.FakeFrame(FRAME_ID, "127.0.0.2", 2, 20),
                               fakeamp.FakeFrame(ivra_frame, "127.0.0.3", 2, 10)],
                        scenario, arguments=["-x", file.name], announce_for=60)


if __name__ == "__main__":
    unittest.main(verbosity=2)
