#!/usr/bin/env python3
"""End-to-end tests of the adaptation layer's "ntal" face in
TolvoBackendService against careless and hostile clients, over real sockets
on 127.0.0.1 (http.client, raw sockets): a frame whose device was removed
through the generic face, project names a stored package could not hold or
must keep byte for byte, offline frames refused before anything is made,
refusals that name the member at fault and quote no more than a cut of a
long body (on both faces), and the configuration a reset or recall starts
from. The program runs from a template listing "vell" offline
(virtual devices only, no device network) and the layer, in a home folder of
its own whose log the tests read. The association jobs, which need a
discovered amplifier, run beside a fake amplifier on the device network:
only in a private network namespace (the test runner makes one)."""

import json
import os
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "VellExtension", "Device"))
from http_service_test import Server, log_text as server_log_text  # noqa: E402
from ntal_face_test import (EMPTY_CONFIGURATION, GREETING, UP_TO_DATE, Face, component, layer_settings,  # noqa: E402
                            nothing_arrives, package, read_until, recall_show)
from generic_face_test import open_stream  # noqa: E402

API = "/api/v1"


def event_object_ids(data):
    """The ids of the objects that the stream's "application/json" events in
    `data` are about; a message of any other kind is an AssertionError."""
    prefix = b"event:\ndata:application/json"
    ids = set()
    for message in filter(None, data.split(b"\n\n")):
        if not message.startswith(prefix):
            raise AssertionError("not an event of objects: %r" % message)
        document = json.loads(message[len(prefix):])
        ids.update(event["path"]["id"] for event in document["events"])
    return ids


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()


class FaultFixture(unittest.TestCase):
    """One program from a template with "vell" offline and the layer, and a
    project "Show" of two virtual amplifiers with one zone recalled before
    each test."""

    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.TemporaryDirectory()
        cls.template = os.path.join(cls.home.name, "template.xml")
        with open(cls.template, "wb") as file:
            file.write(package())
        cls.server = Server(cls.home.name, arguments=["-x", cls.template])
        cls.face = Face(cls.server)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.home.cleanup()

    def setUp(self):
        self.frames = recall_show(self, self.face)

    def generic(self, method, target, body=None):
        """A request of the generic face: (status, body)."""
        return self.server.request(method, API + target, body)

    def managed_devices(self):
        status, data = self.generic("GET", "/system/devices")
        self.assertEqual(status, 200, data)
        return set(json.dumps(entry, sort_keys=True) if not isinstance(entry, str) else entry
                   for entry in json.loads(data))

    def log_text(self):
        return server_log_text(self.home.name)

    def wait_log(self, text, timeout=10):
        deadline = time.monotonic() + timeout
        while text not in self.log_text() and time.monotonic() < deadline:
            time.sleep(0.1)
        return self.log_text().count(text)


class GoneDeviceTest(FaultFixture):
    def test_a_frame_whose_device_was_removed_elsewhere_is_dropped_and_the_face_serves_on(self):
        channels = self.face.json("GET", "channels")
        before = self.managed_devices()
        offline = self.face.json("POST", "frames", b'{"model":6,"name":"Spare"}')
        added = self.managed_devices() - before
        self.assertEqual(len(added), 1)
        device = added.pop()
        with self.face.stream() as sock:
            self.assertEqual(self.generic("DELETE", "/system/devices/" + device)[0], 200)
            # Every list, the store and a new stream's subscription answer
            # for the other frames; the frame goes with a Warning, once. A
            # list may show it until its device's activation, queued when it
            # was made and running late on a busy machine, lets the device go.
            others = [frame["id"] for frame in self.frames]
            deadline = time.monotonic() + 10
            while True:
                listed = [frame["id"] for frame in self.face.json("GET", "frames")]
                if listed == others or time.monotonic() >= deadline:
                    break
                time.sleep(0.05)
            self.assertEqual(listed, others)
            self.assertEqual(self.face.json("GET", "channels"), channels)
            self.assertEqual(self.face.request("GET", "frames/%s" % offline["id"]), (404, b""))
            status, stored = self.face.request("GET", "api/system")
            self.assertEqual(status, 200, stored)
            # Only the spare frame may speak first: its device comes up on its
            # own time and may be announced after the stream opened.
            data = read_until(sock, UP_TO_DATE)
            self.assertTrue(data.endswith(UP_TO_DATE), data)
            spare = {offline["id"]} | set(offline["channels"].split())
            self.assertLessEqual(event_object_ids(data[:-len(UP_TO_DATE)]), spare, data)
            self.assertEqual(self.generic("GET", "/system")[0], 200)
        self.assertEqual(self.wait_log("Frame %s dropped: its device [%s] is gone." % (offline["id"], device)), 1)
        # The stream of each attempt opens (a browser retries every 3 s).
        for _ in range(5):
            sock, head, greeting = open_stream(self.server, b"/ntal/sse", GREETING)
            with sock:
                self.assertTrue(head.startswith(b"HTTP/1.1 200 OK\r\n"), head)
                self.assertEqual(greeting, GREETING)
        # And the project stored meanwhile loads again.
        self.assertEqual(self.face.request("POST", "api/system", stored), (200, b""))
        self.assertEqual(len(self.face.json("GET", "frames")), 2)


class ProjectNameTest(FaultFixture):
    REFUSED = ["a\u0001b", "a\u0000b", "tab\u001f", "a\ufffeb", "a\uffffb"]

    def test_a_name_the_package_could_not_hold_is_refused_on_every_path(self):
        for name in self.REFUSED:
            for method in ("PUT", "POST"):
                for target in ("settings/1", "settings/1/more"):
                    with self.subTest(name=name, method=method, target=target):
                        status, data = self.face.request(method, target,
                                                         compact({"project": name, "filename": "x.nesk"}))
                        self.assertEqual(status, 400)
                        self.assertTrue(data.startswith(b"Member 'project' must be text without control"), data)
                        self.assertEqual(self.face.json("GET", "settings/1"), {"filename": "", "project": "Show"})

    def test_a_name_that_is_taken_stores_a_project_that_loads_again(self):
        name = "Tour \u00e9t\u00e9\t& <2024> \U0001f3b8"
        self.assertEqual(self.face.request("PUT", "settings/1", compact({"project": name})),
                         (200, compact({"project": name})))
        status, stored = self.face.request("GET", "api/system")
        self.assertEqual(status, 200)
        self.assertEqual(self.face.request("POST", "api/system", stored), (200, b""))
        self.assertEqual(self.face.json("GET", "settings/1")["project"], name)
        status, generic = self.generic("GET", "/system")
        self.assertEqual(status, 200)
        self.assertEqual(self.generic("POST", "/system", generic), (200, b""))

    # A reader would make a line feed of a carriage return: the package holds
    # it as a reference.
    ROUND_TRIP = [("a\r\nb", b"<Name>a&#13;\nb</Name>"), ("a\rb", b"<Name>a&#13;b</Name>"),
                  ("a\tb", b"<Name>a\tb</Name>"), ("a\nb", b"<Name>a\nb</Name>")]

    def test_a_name_comes_back_from_a_store_and_recall_byte_for_byte(self):
        stores = [
            ("generic face", lambda: self.generic("GET", "/system"),
             lambda stored: self.generic("POST", "/system", stored)),
            ("ntal face", lambda: self.face.request("GET", "api/system"),
             lambda stored: self.face.request("POST", "api/system", stored)),
        ]
        for name, element in self.ROUND_TRIP:
            for face, store, recall in stores:
                with self.subTest(name=name, face=face):
                    self.assertEqual(self.face.request("PUT", "settings/1", compact({"project": name}))[0], 200)
                    status, stored = store()
                    self.assertEqual(status, 200, stored)
                    self.assertIn(element, stored)
                    self.assertEqual(self.face.request("PUT", "settings/1", compact({"project": "Other"}))[0], 200)
                    self.assertEqual(recall(stored), (200, b""))
                    self.assertEqual(self.face.json("GET", "settings/1")["project"], name)


class OfflineFrameTest(FaultFixture):
    def test_a_refused_frame_makes_nothing_however_often_it_is_sent(self):
        before = self.managed_devices()
        cases = [
            (b'{"model":6,"name":123}', b"Member 'name' must be a string, not 123."),
            (b'{"model":6,"power_status":"x"}', b"Member 'power_status' must be "),
            (b'{"model":6,"room":"Hall","selected":null}', b"Member 'selected' must be "),
        ]
        with self.face.stream() as sock:
            for _ in range(3):
                for body, text in cases:
                    with self.subTest(body=body):
                        status, data = self.face.request("POST", "frames", body)
                        self.assertEqual(status, 400)
                        self.assertTrue(data.startswith(text), data)
                        self.assertNotIn(b"sto", data.split(b" ")[0])
            self.assertTrue(nothing_arrives(sock))
        self.assertEqual(self.managed_devices(), before)
        self.assertEqual(self.face.json("GET", "frames"), self.frames)
        self.assertEqual(self.face.json("GET", "api/project_status"), {"project_dirty": False})
        made = self.face.json("POST", "frames", b'{"model":6,"name":"Spare","power_status":"1","room":"Hall"}')
        self.assertEqual((made["name"], made["room"]), ("Spare", "Hall"))
        self.assertEqual(len(self.managed_devices() - before), 1)


class RefusalTextsTest(FaultFixture):
    """Each 400 names the member (or the body) and what it must be."""

    def test_every_refusal_names_the_member_and_what_was_expected(self):
        channel = self.face.json("GET", "frames/%s/channels" % self.frames[0]["id"])[0]["id"]
        frame = self.frames[0]["id"]
        # A list whose "id" is a number (a recalled one's are text).
        self.assertEqual(self.face.json("POST", "racks", b'{"n":"5"}'), {"id": 1, "n": "5"})
        cases = [
            ("PUT", "channels/" + channel, {"attenuation": "loud"}, "Member 'attenuation' must be a number"),
            ("PUT", "channels/" + channel, {"profile": "x"}, "Member 'profile' must be an integer"),
            ("PUT", "channels/" + channel, {"t1_frequency": "hz"}, "Member 't1_frequency' must be a number"),
            ("PUT", "channels/" + channel, {"mute": None}, "Member 'mute' must be a boolean"),
            ("PUT", "frames/9/channels/" + channel, {"attenuation": []}, "Member 'attenuation' must be a number"),
            ("PUT", "frames/" + frame, {"power_status": "on"}, "Member 'power_status' must be an integer"),
            ("PUT", "frames/" + frame, {"fuse_current_limit": "max"}, "Member 'fuse_current_limit' must be a number"),
            ("PUT", "frames/" + frame, {"zafo_mode": "auto"}, "Member 'zafo_mode' must be an integer"),
            ("POST", "channels", json.dumps({"device_id": channel, "threshold": 1, "attenuation": "x"}),
             "Member 'attenuation' must be a number"),
            ("POST", "channels", {"device_id": channel}, "The body must be a string holding the channel's document"),
            ("POST", "frames", {"model": "six"}, "Member 'model' must be a number within the range of a 32-bit"),
            ("POST", "api/subscribe", {"id": 1}, "Member 'type' is missing: it must be a string."),
            ("POST", "api/subscribe", {"type": "frames", "attr": 1}, "Member 'attr' must be a string, not 1."),
            ("POST", "api/job/register", [1], "The body must be an object, not [1]."),
            ("POST", "api/vell_discovery_settings", {"selected_ip": 1}, "Member 'selected_ip' must be a string"),
            ("PUT", "settings/1", {"filename": 7}, "Member 'filename' must be a string, not 7."),
            ("PUT", "zones/1", [1], "The body must be an object, not [1]."),
            ("GET", "racks?id=one", None, "Filter value 'one' of 'id' is not a decimal number."),
        ]
        for method, target, body, text in cases:
            with self.subTest(method=method, target=target, body=body):
                status, data = self.face.request(method, target, None if body is None else compact(body))
                self.assertEqual(status, 400, data)
                self.assertTrue(data.decode().startswith(text), data)
                self.assertNotIn(data, (b"stof", b"stoul", b"stoi"))
                self.assertNotIn(b"json.exception", data)
        self.assertEqual(self.face.json("GET", "frames"), self.frames)


class LongRefusalTest(FaultFixture):
    """A body of 300 KB that fails where the JSON parser quotes what it read
    last (a string ending in a bad escape) is refused, on either face, with a
    text that quotes a cut of it only; and so is a project whose layer
    settings hold such a text."""

    BAD_STRING = '"' + "a" * 300000 + "\\q"  # the parser's last token, 300 003 characters
    BODY = ('{"project":' + BAD_STRING + '"}').encode()
    MOST = 1024  # bytes of a refusal's body

    def project_quoting(self):
        """A package whose layer settings' "ntal" text is no JSON."""
        settings = json.dumps({"configuration": EMPTY_CONFIGURATION, "ntal": self.BAD_STRING, "version": 1})
        return package(name="Long").replace(component("NTAdaptationLayer", layer_settings()),
                                            component("NTAdaptationLayer", settings))

    def test_a_refusal_quotes_a_cut_of_the_body(self):
        frame = self.frames[0]["id"]
        channel = self.face.json("GET", "frames/%s/channels" % frame)[0]["id"]
        device = sorted(self.managed_devices())[0]
        project = self.project_quoting()
        # method, target, body, status; whether the body says where it cut
        cases = [
            ("PUT", "/ntal/settings/1", self.BODY, 400, True),
            ("POST", "/ntal/settings/1", self.BODY, 400, True),
            ("POST", "/ntal/zones", self.BODY, 400, True),
            ("PUT", "/ntal/zones/1", self.BODY, 400, True),
            ("POST", "/ntal/frames", self.BODY, 400, True),
            ("PUT", "/ntal/frames/" + frame, self.BODY, 400, True),
            ("POST", "/ntal/channels", self.BODY, 400, True),
            ("PUT", "/ntal/channels/" + channel, self.BODY, 400, True),
            ("POST", "/ntal/api/subscribe", self.BODY, 400, True),
            ("POST", "/ntal/api/unsubscribe", self.BODY, 400, True),
            ("POST", "/ntal/api/job/register", self.BODY, 400, True),
            ("POST", "/ntal/api/job/start", self.BODY, 400, True),
            ("POST", "/ntal/api/vell_discovery_settings", self.BODY, 400, True),
            ("POST", "/ntal/api/system", project, 500, True),
            # The generic face answers its refusals without a body.
            ("PUT", API + "/devices/" + device, self.BODY, 400, False),
            ("POST", API + "/system/devices", self.BODY, 400, False),
            ("PUT", API + "/components/DeviceLayerImpl/settings", self.BODY, 400, False),
            ("POST", API + "/system", project, 400, False),
        ]
        for method, target, body, expected, cut in cases:
            with self.subTest(method=method, target=target):
                status, data = self.server.request(method, target, body)
                self.assertEqual(status, expected, data[:300])
                self.assertLessEqual(len(data), self.MOST, data[:300])
                if cut:
                    self.assertIn(b"\xe2\x80\xa6[cut: 300003 characters]'", data)



class FreshConfigurationTest(FaultFixture):
    """A reset or recall after "Show" (one zone): the project that comes has
    only the lists it brings, as on a fresh server."""

    RACKS = '<?xml version="1.0" encoding="utf-8"?>\n<configuration><racks><rack><id>1</id><name>A</name>' \
            '</rack></racks></configuration>'

    def assert_no_zones(self):
        self.assertEqual(self.face.request("GET", "zones")[0], 404)
        # Nor are they stored with the next save.
        status, stored = self.face.request("GET", "api/system")
        self.assertEqual(status, 200)
        self.assertEqual(self.face.request("POST", "api/system", stored), (200, b""))
        self.assertEqual(self.face.request("GET", "zones")[0], 404)

    def test_a_reset_or_recall_keeps_no_list_of_the_project_before(self):
        from ntal_put_post_test import legacy_channel, legacy_file, legacy_frame
        replacements = [
            ("reset to the template, which has none", "DELETE", "api/system", None, []),
            ("a project with other lists", "POST", "api/system", package(name="Racks", configuration=self.RACKS),
             [{"id": "1", "name": "A"}]),
            ("an older project file without zones", "POST", "api/system?format=legacy",
             legacy_file([legacy_frame("", "3")], [legacy_channel(3)],
                         "<racks><rack><id>1</id><name>A</name></rack></racks>"), [{"id": "1", "name": "A"}]),
        ]
        for name, method, target, body, racks in replacements:
            with self.subTest(name):
                self.setUp()
                self.assertEqual(self.face.json("GET", "zones"), [{"id": "1", "name": "Main"}])
                self.assertEqual(self.face.request(method, target, body)[0], 200)
                if racks:
                    self.assertEqual(self.face.json("GET", "racks"), racks)
                else:
                    self.assertEqual(self.face.request("GET", "racks")[0], 404)
                self.assert_no_zones()


class AssociationTest(unittest.TestCase):
    """The program from a template with "vell" on the device network and the
    layer, beside one fake RUNA 7:2V, whose frame a refresh discovers."""

    @classmethod
    def setUpClass(cls):
        import devicetree_rig as rig
        from ntal_fake_amplifiers_test import EventRecorder
        cls.rig = rig.Rig([25], components=[("NTAdaptationLayer", json.loads(layer_settings()))]).__enter__()
        try:
            cls.stream = EventRecorder(cls.rig.server)
        except BaseException:
            cls.rig.__exit__(None, None, None)
            raise
        cls.fake = cls.rig.frames[0]
        cls.device_text = rig.frame_text(cls.fake.frame_id)

    @classmethod
    def tearDownClass(cls):
        cls.stream.close()
        cls.rig.__exit__(None, None, None)

    def json(self, method, target, body=None):
        status, data = self.rig.request(method, "/ntal/" + target, body)
        self.assertEqual(status, 200, "%s %s: %r" % (method, target, data[:300]))
        return json.loads(data) if data else None

    def job(self, job):
        """Starts the job; its status object once it arrives."""
        job = dict(job, id=self.json("POST", "api/job/register", {})["id"])
        since = self.stream.mark()
        self.json("POST", "api/job/start", job)
        needle = b'"id":"%d","status":"' % job["id"]
        data = self.stream.wait(needle, since)
        return data[data.index(needle) + len(needle):].split(b'"', 1)[0].decode()

    def discovered(self):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            frames = [frame for frame in self.json("GET", "frames") if frame["device_id"] == self.device_text]
            if frames:
                return frames[0]
            time.sleep(0.2)
        self.fail("the amplifier never became a frame")

    def stored(self):
        """Stores the project, which is then up to date."""
        since = self.stream.mark()
        self.assertEqual(self.rig.request("GET", "/ntal/api/system")[0], 200)
        self.stream.wait(b"project_up_to_date", since)

    def test_associations(self):
        self.assertEqual(self.rig.wait_online(), [])
        self.assertEqual(self.job({"method": "refresh"}), "done")
        frame = self.discovered()
        self.json("PUT", "frames/%s" % frame["id"], {"room": "Hall", "rack": "A"})
        self.stored()

        # With itself: refused, and the frame keeps its device and its keys.
        since = self.stream.mark()
        self.assertEqual(self.job({"method": "assoc", "frame_id": int(frame["id"]), "with": int(frame["id"])}), "fail")
        again = self.discovered()
        self.assertEqual((again["id"], again["room"], again["rack"], again["__origin__"]),
                         (frame["id"], "Hall", "A", "discovery"))
        status, data = self.rig.request("GET", "/api/v1/system/unmanaged_devices")
        self.assertEqual((status, json.loads(data)), (200, []))
        self.assertEqual(self.json("GET", "api/project_status"), {"project_dirty": False})
        self.assertNotIn("project_dirty", self.stream.events(since))

        # An offline frame of the project onto the amplifier, the way back,
        # and once more: each time the project is to be saved and says so
        # once. The second association moves data the amplifier already has:
        # no setting changes on the way to mark anything.
        offline = self.json("POST", "frames", {"model": 6, "name": "Spare", "__origin__": "esp"})
        for step in ("assoc", "dissoc", "assoc again"):
            with self.subTest(step=step):
                self.stored()
                since = self.stream.mark()
                if step == "dissoc":
                    job = {"method": "dissoc", "frame_id": int(frame["id"])}
                else:
                    job = {"method": "assoc", "frame_id": int(offline["id"]), "with": int(frame["id"])}
                self.assertEqual(self.job(job), "done")
                self.assertEqual(self.json("GET", "api/project_status"), {"project_dirty": True})
                time.sleep(0.5)  # a quiet window: no second "project_dirty" follows
                self.assertEqual(self.stream.events(since).count("project_dirty"), 1)
                frame = self.discovered()
                if step == "dissoc":
                    self.assertEqual(frame["__origin__"], "discovery")
                    offline = [other for other in self.json("GET", "frames") if other["device_id"] == ""][0]
                else:
                    self.assertEqual((frame["name"], frame["__origin__"]), ("Spare", "esp"))
                    self.assertEqual(len(self.json("GET", "frames")), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
