#!/usr/bin/env python3
"""End to end: projects stored and recalled around the device extension's
unload and reload, and recalls that cannot be carried out. TolvoBackendService
runs from a template as the front end's (the device layer, "vell" on the
device network 127.0.0.1, the adaptation layer) beside two fake amplifiers on
127.0.0.2 and 127.0.0.3, made managed devices and frames by a refresh job.

- ReloadedExtensionTest: DELETE and POST of "vell", the network selected
  again, the project stored and that package recalled give the same devices
  and frames, in sync; once quietly and once while clients read and write
  the amplifiers through both faces and hold an event stream of each.
- RefusedRecallTest: a table of packages whose device data the extension
  cannot take (the blob a reload stored before this was mended, with an
  empty type ID, among them), posted to both faces: refused with the
  failure's text in the answer and the log, before anything of the running
  project changed (devices, frames, values); a blob of a model the extension
  does not support is left out and the rest recalled.
- FailedRestoreTest: the test build's seam fails the recall's and the
  restore's initialization of the extension: the previous project's devices
  and frames stay listed, with their values, and a later recall brings the
  amplifiers back in sync.

Run only in a private network namespace (the test runner makes one)."""

import base64
import http.client
import json
import os
import re
import struct
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "VellExtension", "Device"))
import devicetree_rig as rig  # noqa: E402
from generic_face_test import open_stream, stream_id  # noqa: E402
from ntal_face_test import layer_settings  # noqa: E402
from project_change_storm_test import Client, HeldStream  # noqa: E402

PRODUCTS = {20: "JORVA 9N22", 25: "RUNA 7:2V"}
ANSWERED_WITHIN = 30.0
SETTLED_WITHIN = 60.0
ATTENUATION_WRITE = 335
# The seam's failure (Common/src/ExtensionTestSeam.h).
SEAM_FAILURE = "Initialization failed on purpose (test seam)."
# Where a failure of a recall or of a request is logged.
REPORTERS = ("TolvoProjectManager.cpp:", "FailureResult.cpp:", "NTAdaptationLayer.cpp:")
DEVICE = re.compile(rb'<Device deviceTypeID="([^"]*)" deviceUUID="([^"]*)"><Settings encoding="base64">([^<]*)'
                    rb'</Settings></Device>')


# --- the package's device data blobs -------------------------------------------
def blobs_of(package):
    """{device UUID: (header dict, data bytes)} of a package."""
    found = {}
    for _, uuid, text in DEVICE.findall(package):
        blob = base64.b64decode(text)
        (end,) = struct.unpack_from("<I", blob)
        found[uuid.decode()] = (json.loads(blob[4:end]), blob[end:])
    return found


def blob_bytes(header, data):
    text = json.dumps(header, separators=(",", ":"), sort_keys=True).encode()
    return struct.pack("<I", len(text) + 4) + text + data


def with_blob(package, uuid, change):
    """The package with the blob of one device replaced by change(header,
    data), which returns the new blob's bytes."""
    def replace(match):
        if match.group(2).decode() != uuid:
            return match.group(0)
        blob = base64.b64decode(match.group(3))
        (end,) = struct.unpack_from("<I", blob)
        new = change(json.loads(blob[4:end]), blob[end:])
        return match.group(0).replace(match.group(3), base64.b64encode(new))
    return DEVICE.sub(replace, package)


def device_xml(type_id, uuid, blob):
    return b'<Device deviceTypeID="%s" deviceUUID="%s"><Settings encoding="base64">%s</Settings></Device>' % (
        type_id.encode(), uuid.encode(), base64.b64encode(blob))


def header_changed(**members):
    def change(header, data):
        header.update(members)
        return blob_bytes(header, data)
    return change


def data_replaced(data):
    def change(header, _):
        header["data_size"] = str(len(data))
        return blob_bytes(header, data)
    return change


class ProjectRig:
    """The rig with the face's frames made, and what the tests look at."""

    def __init__(self, test):
        self.test = test
        self.rig = rig.Rig(list(PRODUCTS), components=[("NTAdaptationLayer", json.loads(layer_settings()))])
        self.rig.__enter__()
        test.addCleanup(self.rig.__exit__, None, None, None)
        test.assertEqual(self.rig.wait_online(timeout=60), [])
        self.rig.refresh_until_framed()
        self.devices = sorted(rig.device_id(frame.frame_id) for frame in self.rig.frames)
        self.frame_texts = sorted(rig.frame_text(frame.frame_id) for frame in self.rig.frames)

    def request(self, method, target, body=None):
        start = time.monotonic()
        status, data = self.rig.request(method, target, body, timeout=2 * ANSWERED_WITHIN)
        self.test.assertLess(time.monotonic() - start, ANSWERED_WITHIN, "%s %s" % (method, target))
        return status, data

    def ok(self, method, target, body=None):
        status, data = self.request(method, target, body)
        self.test.assertEqual(status, 200, "%s %s: %r" % (method, target, data[:300]))
        return data

    def frames(self):
        """(frame ID, device) of the face's frames."""
        return sorted((frame["id"], frame["device_id"]) for frame in json.loads(self.ok("GET", "/ntal/frames")))

    def looks(self):
        """What a look at both faces finds: the devices with their states,
        the frames, and per frame whether it is online and synced."""
        devices = sorted((device["UUID"], device["State"])
                         for device in json.loads(self.ok("GET", rig.API + "/devices")))
        frames = json.loads(self.ok("GET", "/ntal/frames"))
        return (devices, sorted((frame["id"], frame["device_id"]) for frame in frames),
                sorted(frame.get("mon_network_status") == "online" and bool(frame.get("synced")) for frame in frames))

    def wait_settled(self, frames):
        """Three looks 0.5 s apart in which every amplifier is listed once and
        in sync and framed once by its frame of `frames`, online and synced."""
        wanted = ([(device, "insync") for device in self.devices], frames, [True] * len(frames))
        deadline = time.monotonic() + SETTLED_WITHIN
        seen = 0
        while seen < 3:
            look = self.looks()
            seen = seen + 1 if look == wanted else 0
            if time.monotonic() > deadline:
                self.test.fail("not settled: %r, wanted %r" % (look, wanted))
            time.sleep(0.5)

    def with_a_value_stored(self):
        """Sets an attenuation of the first frame's channel, which a teardown
        would lose, and stores the project: the frames, that channel and the
        package."""
        frames = self.frames()
        channel, _ = self.attenuation(frames[0][0])
        self.ok("PUT", "/ntal/channels/%s" % channel, json.dumps({"attenuation": -7.5}))
        return frames, channel, self.ok("GET", rig.API + "/system")

    def attenuation(self, frame_id, channel=1):
        channels = json.loads(self.ok("GET", "/ntal/frames/%s/channels" % frame_id))
        return channels[channel]["id"], channels[channel]["attenuation"]

    def log_lines(self, text):
        return [line for line in self.rig.log_text().splitlines() if text in line]

    def unexplained_failures(self):
        """Lines of the recall and of both faces' catch boundaries that give a
        failure without its text."""
        return [line for line in self.log_lines("std::exception")
                if any(source in line for source in REPORTERS)]

    def reaches_the_amplifiers(self):
        """A PUT to a channel of each frame reaches its amplifier."""
        by_device = {device: frame_id for frame_id, device in self.frames()}
        for fake in self.rig.frames:
            channel, _ = self.attenuation(by_device[rig.frame_text(fake.frame_id)])
            since = time.monotonic()
            self.ok("PUT", "/ntal/channels/%s" % channel, json.dumps({"attenuation": -4.0}))
            self.test.assertTrue(self.rig.wait_requests(fake, ATTENUATION_WRITE, since=since, channel=1),
                                 "no write reached %s" % rig.frame_text(fake.frame_id))


class ReloadedExtensionTest(unittest.TestCase):
    def setUp(self):
        self.project = ProjectRig(self)

    def reload_store_and_recall(self):
        project = self.project
        frames = project.frames()
        project.ok("DELETE", rig.API + "/components/vell")
        project.ok("POST", rig.API + "/components", "vell")
        project.ok("PUT", rig.API + "/components/vell/settings", json.dumps(rig.VELL_SETTINGS))
        package = project.ok("GET", rig.API + "/system")
        # Each device's blob names its model, its frame and its identification.
        stored = {uuid: header for uuid, (header, _) in blobs_of(package).items()}
        self.assertEqual(sorted(stored), project.devices)
        for fake in project.rig.frames:
            header = stored[rig.device_id(fake.frame_id)]
            self.assertEqual((header["type_id"], header["frame_id"], header["unique_id"]),
                             (PRODUCTS[fake.product_type], fake.frame_id, str(fake.frame_id)))
        project.ok("POST", rig.API + "/system", package)
        project.wait_settled(frames)
        return package

    def test_a_project_stored_after_a_reload_recalls_its_devices_and_frames(self):
        project = self.project
        self.reload_store_and_recall()
        project.reaches_the_amplifiers()

        # The same under clients of both faces, reading and writing, and an
        # event stream of each held open throughout, the generic one
        # subscribed to the device manager's events.
        streams = self.hold_streams()
        port = project.rig.server.port
        channels = [channel["id"] for channel in json.loads(project.ok("GET", "/ntal/channels"))]
        fake = project.rig.frames[0]
        attenuation = project.rig.object_path(fake, "Dev.Channels.2.Attenuation")
        clients = [
            Client(port, "GET /ntal/frames", lambda: ("GET", "/ntal/frames", None)),
            Client(port, "GET /ntal/channels", lambda: ("GET", "/ntal/channels", None)),
            Client(port, "PUT /ntal/channels", lambda: (
                "PUT", "/ntal/channels/%s" % channels[int(time.monotonic() * 10) % len(channels)],
                json.dumps({"attenuation": -float(int(time.monotonic()) % 20)}))),
            Client(port, "GET /api/v1/devices", lambda: ("GET", rig.API + "/devices", None)),
            Client(port, "PUT attenuation", lambda: (
                "PUT", attenuation, json.dumps({"Gain": -float(int(time.monotonic()) % 20)}))),
        ]
        for client in clients:
            client.start()
        try:
            self.reload_store_and_recall()
        finally:
            for client in clients:
                client.stopped.set()
            for client in clients:
                client.join(2 * ANSWERED_WITHIN)
        for client in clients:
            with self.subTest(client=client.name):
                self.assertFalse(client.is_alive(), "still waiting for an answer")
                self.assertTrue(client.samples)
                self.assertLess(max(seconds for seconds, _ in client.samples), ANSWERED_WITHIN)
                self.assertEqual([outcome for _, outcome in client.samples if not isinstance(outcome, int)], [])
        for stream in streams:
            self.assertFalse(stream.ended, "an event stream ended")
            stream.stopped.set()
        project.reaches_the_amplifiers()
        self.assertEqual(project.unexplained_failures(), [])
        answer, code, _ = project.rig.server.stop()
        self.assertEqual((answer, code), (b"", 0))

    def hold_streams(self):
        server = self.project.rig.server
        generic, head, _ = open_stream(server)
        connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=ANSWERED_WITHIN)
        connection.request("POST", rig.API + "/devices/subscriptions", body="",
                           headers={"X-Tolvo-Event-Connection-ID": stream_id(head)})
        self.assertEqual(connection.getresponse().status, 200)
        connection.close()
        ntal, _, _ = open_stream(server, b"/ntal/sse", b"\n\n")
        streams = [HeldStream(generic), HeldStream(ntal)]
        for stream in streams:
            stream.start()
        return streams


class RefusedRecallTest(unittest.TestCase):
    def setUp(self):
        self.project = ProjectRig(self)

    def test_packages_whose_devices_cannot_be_taken_are_refused_with_the_running_project_unchanged(self):
        project = self.project
        frames, channel, package = project.with_a_value_stored()
        first = project.devices[0]
        cases = [
            ("blob stored after a reload, without its type", header_changed(type_id=""),
             "Missing Vell device type id in device data blob"),
            ("data size", lambda header, data: blob_bytes(dict(header, data_size=str(len(data) + 1)), data),
             "Config data size mismatch in recall blob"),
            ("blob shorter than its length field", lambda header, data: b"\x01\x02",
             "Corrupt recall blob"),
            ("data that is not JSON", data_replaced(b"[{"), "[json.exception.parse_error.101]"),
            ("an item that is not an object", data_replaced(b"[7]"), "[json.exception.type_error."),
        ]
        # The generic face answers a failure without a body; the front end's
        # face with its text.
        faces = [
            ("generic", rig.API + "/system", None),
            ("ntal", "/ntal/api/system", "Recall system failed! Project store/recall failed! Cause: Component error "
                                         "Details: "),
        ]
        for name, change, message in cases:
            refused = with_blob(package, first, change)
            self.assertNotEqual(refused, package, name)
            for face, target, lead in faces:
                with self.subTest(case=name, face=face):
                    before = len(project.log_lines("Failed to initialize component 'vell': " + message))
                    status, answer = project.request("POST", target, refused)
                    self.assertEqual(status, 500, answer)
                    if lead is None:
                        self.assertEqual(answer, b"")
                    else:
                        self.assertTrue(answer.decode().startswith(lead + message), answer)
                    logged = project.log_lines("Failed to initialize component 'vell': " + message)
                    self.assertEqual(len(logged), before + 1, name)
                    self.assertEqual(project.looks(), ([(device, "insync") for device in project.devices], frames,
                                                       [True, True]))
                    self.assertEqual(project.attenuation(frames[0][0]), (channel, -7.5))
        # Nothing was torn down: not one refusal reached the teardown.
        self.assertEqual(project.log_lines("Recall failed after the running project was torn down"), [])
        self.assertEqual(project.unexplained_failures(), [])

        # A device of a model the extension does not make, beside the two: left
        # out, the rest recalled with their values.
        absent_frame = rig.FIRST_FRAME_ID + 0x10000
        absent = rig.device_id(absent_frame)
        unsupported = package.replace(b"</Devices>", device_xml(
            "MODEL 0", absent, blob_bytes({"data_size": "2", "format": "DEFAULT_JSON", "frame_id": absent_frame,
                                           "type_id": "MODEL 0", "unique_id": str(absent_frame), "version": "0"},
                                          b"[]")) + b"</Devices>")
        self.assertEqual(project.request("POST", rig.API + "/system", unsupported), (200, b""))
        self.assertTrue(project.log_lines("Unable to create device TypeID='MODEL 0'."))
        self.assertTrue(project.log_lines("Unable to manage device [%s] during project recall." % absent))
        self.assertEqual(json.loads(project.ok("GET", rig.API + "/system/devices")), project.devices)
        project.wait_settled(frames)
        self.assertEqual(project.attenuation(frames[0][0]), (channel, -7.5))


class FailedRestoreTest(unittest.TestCase):
    def setUp(self):
        # The template's recall initializes the extension first; the test's
        # recall and its restore are the next two.
        os.environ["TOLVO_TEST_FAILING_INITIALIZATIONS"] = "2,3"
        self.addCleanup(os.environ.pop, "TOLVO_TEST_FAILING_INITIALIZATIONS", None)
        self.project = ProjectRig(self)

    def test_the_previous_devices_and_frames_stay_listed_when_the_restore_fails(self):
        project = self.project
        frames, channel, package = project.with_a_value_stored()

        status, answer = project.request("POST", "/ntal/api/system", package)
        self.assertEqual((status, answer.decode()),
                         (500, "Recall system failed! Project store/recall failed! Cause: Component error Details: " +
                          SEAM_FAILURE))
        for line in ["Failed to initialize component 'vell': " + SEAM_FAILURE,
                     "Recall failed after the running project was torn down: " + SEAM_FAILURE,
                     "Unable to restore the previous project after a failed recall: " + SEAM_FAILURE +
                     ". Its devices stay listed as they were."]:
            self.assertTrue(project.log_lines(line), line)
        for device in project.devices:
            self.assertTrue(project.log_lines("Device [%s] of the previous project is listed as it was kept." % device))

        # Listed, offline (their extension has gone), with their values.
        devices = json.loads(project.ok("GET", rig.API + "/devices"))
        self.assertEqual(sorted(device["UUID"] for device in devices), project.devices)
        self.assertEqual(json.loads(project.ok("GET", rig.API + "/system/devices")), project.devices)
        self.assertEqual(project.frames(), frames)
        self.assertEqual(project.attenuation(frames[0][0]), (channel, -7.5))

        # A later recall brings them back.
        self.assertEqual(project.request("POST", rig.API + "/system", package), (200, b""))
        project.wait_settled(frames)
        self.assertEqual(project.attenuation(frames[0][0]), (channel, -7.5))
        project.reaches_the_amplifiers()


if __name__ == "__main__":
    unittest.main(verbosity=2)
