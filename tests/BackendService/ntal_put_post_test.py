#!/usr/bin/env python3
"""End-to-end tests of the PUT and POST requests of the adaptation layer's
"ntal" face in TolvoBackendService over real sockets on 127.0.0.1
(http.client, raw sockets): the routing table with its project-state events,
job registration and start, subscriptions, the bodies it refuses, and (with a
fake amplifier on the device network) a refresh, a refused factory reset and
the discovery settings; projects of the older front-end product posted as
"legacy", recalled or refused. The face's own helpers (templates, packages, streams)
come from ntal_face_test.py."""

import http.client
import json
import os
import sys
import tempfile
import threading
import time
import unittest

SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "fakeamp"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fakeamp  # noqa: E402
import vellwire  # noqa: E402
from http_service_test import Server  # noqa: E402
from ntal_face_test import (DIRTY, Face, nothing_arrives, package, program_on_the_network,  # noqa: E402
                            read_until, recall_show)

FRAME_ID = 0x0000000A0000000B
RESET_TIMEOUT = "Frame reset operation has timed out."


def legacy_frame(device_id, channels, more="<model>6</model><model_name>RUNA 7:2V</model_name>"):
    """A frame of an older project file; `more` follows its keys."""
    return ("<frame><frame_type>nesk</frame_type><device_id>%s</device_id><channels>%s</channels>%s</frame>"
            % (device_id, channels, more))


def legacy_channel(channel_id, more=""):
    return "<channel><id>%s</id>%s</channel>" % (channel_id, more)


def legacy_file(frames, channels="", rest=""):
    """An older project file: its frames, channel records and other children
    of the root."""
    return ("<configuration><frames>%s</frames><channels>%s</channels>%s</configuration>"
            % ("".join(frames), "".join(channels), rest)).encode()


def compact(value):
    return json.dumps(value, separators=(",", ":")).encode()


def events(data):
    """The event texts of a stream's bytes."""
    return [chunk[len("event:\ndata:"):] for chunk in data.decode().split("\n\n") if chunk.startswith("event:")]


class ShowFixture(unittest.TestCase):
    """One program from a template with "vell" offline and the layer, and a
    project "Show" of two virtual amplifiers recalled before each test."""

    @classmethod
    def setUpClass(cls):
        cls.template = tempfile.NamedTemporaryFile(suffix=".xml")
        cls.template.write(package())
        cls.template.flush()
        cls.server = Server(arguments=["-x", cls.template.name])
        cls.face = Face(cls.server)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.template.close()

    def setUp(self):
        self.frames = recall_show(self, self.face)

    def channels(self, frame):
        return self.face.json("GET", "frames/%s/channels" % frame["id"])


class PutPostTest(ShowFixture):

    def test_a_channel_is_found_by_its_own_id_whatever_frame_the_path_names(self):
        channel = self.channels(self.frames[1])[3]
        muted = not channel["mute"]
        status, data = self.face.request("PUT", "frames/9/channels/%s" % channel["id"], compact({"mute": muted}))
        self.assertEqual(status, 200, data)
        self.assertEqual(json.loads(data)["mute"], muted)
        self.assertEqual(self.face.json("GET", "channels/%s" % channel["id"])["mute"], muted)
        for target in ("frames/9/other", "frames/9", "frames", "settings", "settings/2", ""):
            with self.subTest(target=target):
                self.assertEqual(self.face.request("PUT", target, b"{}"), (404, b""))

    def test_settings_change_only_what_the_body_names(self):
        self.assertEqual(self.face.request("PUT", "settings/1", b'{"filename":"show.nesk"}'),
                         (200, b'{"filename":"show.nesk"}'))
        self.assertEqual(self.face.json("GET", "settings/1"), {"filename": "show.nesk", "project": "Show"})
        self.assertEqual(self.face.request("POST", "settings/1/more", b'{"project":"Tour"}'),
                         (200, b'{"project":"Tour"}'))
        self.assertEqual(self.face.json("GET", "settings/1"), {"filename": "show.nesk", "project": "Tour"})

    def test_a_frame_put_by_its_id(self):
        frame = self.frames[0]
        answer = self.face.json("PUT", "frames/%s" % frame["id"], b'{"room":"Hall"}')
        self.assertEqual((answer["id"], answer["room"]), (frame["id"], "Hall"))
        self.assertEqual(self.face.json("GET", "frames/%s" % frame["id"])["room"], "Hall")

    def test_posts_the_face_does_not_serve(self):
        for target in ("api", "api/other", "api/job", "api/job/register/more", "api/subscribe/more",
                       "api/unsubscribe/more", "api/system/more", "settings", "settings/2"):
            with self.subTest(target=target):
                self.assertEqual(self.face.request("POST", target, b"{}"), (404, b""))
        self.assertEqual(self.face.json("GET", "settings/1")["project"], "Show")

    def test_a_package_posted_in_the_default_format(self):
        renamed = package(name="Second", devices=[(11, "RUNA 7:2V")])
        self.assertEqual(self.face.request("POST", "api/system?format=default", renamed), (200, b""))
        self.assertEqual(self.face.json("GET", "settings/1")["project"], "Second")
        self.assertEqual(len(self.face.json("GET", "frames")), 1)

    def test_ui_states_and_configuration_changes_on_the_stream(self):
        with self.face.stream() as sock:
            self.assertEqual(self.face.request("POST", "ui_states", b'{"panel":"left"}')[0], 200)
            status, stored = self.face.request("PUT", "ui_states/1", b'{"panel":"right"}')
            self.assertEqual(status, 200, stored)
            expected = ('application/json{"events":[{"obj":%s,"path":{"id":"1","type":"ui_states"}}]}'
                        % stored.decode())
            self.assertEqual(events(read_until(sock, b"}]}\n\n")), [expected])
            self.assertTrue(nothing_arrives(sock))
            self.assertEqual(self.face.json("GET", "api/project_status"), {"project_dirty": False})

            self.assertEqual(self.face.request("PUT", "zones/1", b'{"name":"Front"}'),
                             (200, b'{"id":"1","name":"Front"}'))
            self.assertEqual(read_until(sock, DIRTY), DIRTY)
            self.assertEqual(self.face.request("PUT", "zones/1", b'{"name":"Back"}')[0], 200)
            self.assertTrue(nothing_arrives(sock))

    def test_jobs_start_with_their_echo_and_a_status_event(self):
        first = self.face.json("POST", "api/job/register", b'{"id":"mine","method":"sync"}')
        second = self.face.json("POST", "api/job/register", b"{}")
        self.assertEqual(first["method"], "sync")
        self.assertEqual(second["id"], first["id"] + 1)
        with self.face.stream() as sock:
            status, data = self.face.request("POST", "api/job/start",
                                             compact({"id": second["id"], "method": "sync", "status": "start"}))
            self.assertEqual(status, 200, data)
            self.assertEqual(json.loads(data), {"id": second["id"], "method": "sync", "status": "done",
                                                "type": "requests"})
            # Virtual amplifiers have no online side: nothing differs.
            self.assertEqual(events(read_until(sock, b"}]}\n\n")),
                             ['application/json{"events":[{"obj":{"id":"%d","status":"done"},'
                              '"path":{"attr":"status","type":"requests"}}]}' % second["id"]])
            # A job with no outcome (an unknown frame) answers all the same.
            self.assertEqual(self.face.request("POST", "api/job/start",
                                               b'{"id":1,"method":"set_mute","frame_id":99,"channel_id":1,"mute":1}'),
                             (200, b'{"channel_id":1,"frame_id":99,"id":1,"method":"set_mute","mute":1,'
                                   b'"status":"done","type":"requests"}'))
            self.assertTrue(nothing_arrives(sock))

    def test_subscriptions_and_posted_channels(self):
        channel = self.channels(self.frames[0])[0]
        for subscription in ({"type": "channels", "id": int(channel["id"]), "attr": "mute"},
                             {"type": "channels", "id": channel["id"]},
                             {"type": "frames", "id": self.frames[0]["id"], "attr": None}):
            with self.subTest(subscription=subscription):
                self.assertEqual(self.face.request("POST", "api/subscribe", compact(subscription)), (200, b"{}"))
                self.assertEqual(self.face.request("POST", "api/unsubscribe", compact(subscription)), (200, b"{}"))
        muted = not channel["mute"]
        document = json.dumps({"device_id": channel["id"], "mute": muted})
        status, data = self.face.request("POST", "channels", compact(document))
        self.assertEqual(status, 200, data)
        self.assertEqual(json.loads(data)["mute"], muted)

    def test_the_configuration_grows_to_its_byte_cap_and_no_further(self):
        # An apostrophe is one byte of JSON and six of the XML form ("&apos;"):
        # each of these members takes 12 MiB of the 32 MiB the form may take.
        third = "'" * (2 << 20)
        for member in ("a", "b"):
            self.assertEqual(self.face.request("PUT", "zones/1", compact({member: third}))[0], 200)
        zone = self.face.request("GET", "zones/1")
        past = b" takes the configuration past 33554432 XML bytes."
        cases = [
            ("PUT", "zones/1", {"c": third}, b"Configuration member 'c'"),
            ("POST", "zones", {"c": third}, b"Configuration member 'zones'"),
            ("POST", "racks", {"c": third}, b"Configuration member 'racks'"),
        ]
        for method, target, body, member in cases:
            with self.subTest(method=method, target=target):
                status, data = self.face.request(method, target, compact(body))
                self.assertEqual(status, 400, data[:300])
                self.assertIn(member + past, data)
                self.assertEqual(self.face.request("GET", "zones/1"), zone)
                self.assertEqual(len(self.face.json("GET", "zones")), 1)
                self.assertEqual(self.face.request("GET", "racks")[0], 404)
        # Taking a member out makes room again.
        self.assertEqual(self.face.request("PUT", "zones/1", b'{"b":null}')[0], 200)
        self.assertEqual(self.face.request("PUT", "zones/1", compact({"c": third}))[0], 200)

    def test_bodies_of_the_wrong_shape_are_bad_requests(self):
        cases = [
            ("POST", "api/subscribe", b"{"),
            ("POST", "api/subscribe", b'{"id":1}'),
            ("POST", "api/subscribe", b'{"type":"frames","id":4294967296}'),
            ("POST", "api/job/register", b"[1]"),
            ("POST", "api/job/register", b"null"),
            ("POST", "channels", b'{"device_id":"1"}'),
            ("PUT", "settings/1", b"not json"),
        ]
        for method, target, body in cases:
            with self.subTest(target=target, body=body):
                self.assertEqual(self.face.request(method, target, body)[0], 400)
        self.assertEqual(self.face.request("GET", "api/project_status")[0], 200)


class LegacyRecallTest(ShowFixture):
    """POST api/system?format=legacy over the recalled project "Show"."""

    def running_project_stays(self):
        self.assertEqual(self.face.json("GET", "frames"), self.frames)
        self.assertEqual(self.face.json("GET", "settings/1")["project"], "Show")

    def test_an_older_project_replaces_the_running_one(self):
        old = legacy_file(
            [legacy_frame("0001:00A5", "2 1", "<model>6</model><model_name>RUNA 7:2V</model_name>"
                                              "<name>Stage left</name>"),
             legacy_frame("", "3")],
            [legacy_channel(1, "<name>Left</name><mute>true</mute>"),
             legacy_channel(2, "<name>Right</name><mute>0</mute>"),
             legacy_channel(3, "<name>Fill</name><last_calibrated>2019-05-14T10:22:33</last_calibrated>")],
            "<settings><setting><project>Old show</project></setting></settings>"
            "<zones><zone><id>4</id><name>Balcony</name></zone></zones>")
        self.assertEqual(self.face.json("PUT", "zones/1", b'{"name":"Front"}')["name"], "Front")
        with self.face.stream() as sock:
            self.assertEqual(self.face.request("POST", "api/system?format=legacy", old), (200, b""))
            self.assertIn(b"project_up_to_date", read_until(sock, b"project_up_to_date\n\n"))
        self.assertEqual(self.face.json("GET", "api/project_status"), {"project_dirty": False})
        self.assertEqual(self.face.json("GET", "settings/1")["project"], "Old show")
        self.assertEqual(self.face.json("GET", "zones"), [{"id": "4", "name": "Balcony"}])
        frames = self.face.json("GET", "frames")
        self.assertEqual(len(frames), 2)
        named = [frame for frame in frames if frame["device_id"] == "00000001:000000A5"]
        self.assertEqual(len(named), 1, frames)
        self.assertEqual(named[0]["name"], "Stage left")
        channels = self.channels(named[0])
        self.assertEqual([(c["name"], c["mute"]) for c in channels[:2]], [("Right", False), ("Left", True)])
        virtual = [frame for frame in frames if frame is not named[0]][0]
        self.assertEqual(self.channels(virtual)[0]["name"], "Fill")

    def test_an_older_project_of_many_empty_elements(self):
        old = legacy_file([legacy_frame("0001:00A5", "1")], [legacy_channel(1)],
                          "<settings><setting><project>Many</project></setting></settings>"
                          "<entries>%s</entries>" % ("<entry/>" * 100000))
        self.assertEqual(self.face.request("POST", "api/system?format=legacy", old), (200, b""))
        self.assertEqual(self.face.json("GET", "settings/1")["project"], "Many")
        self.assertEqual(self.face.json("GET", "entries"), [{}] * 100000)
        self.assertEqual(len(self.face.json("GET", "frames")), 1)

    def test_refused_files_leave_the_running_project(self):
        failed = "Project store/recall failed!"
        bomb = legacy_file([legacy_frame("0001:00A5", " ".join(["1"] * 100000))],
                           [legacy_channel(1, "<name>%s</name>" % ("x" * 1000))])
        deep = b"<configuration><frames/>" + b"<a>" * 100000
        cases = [
            ("legacy", legacy_file([legacy_frame("1:2", "", "<model>6</model>"),
                                    "<frame><frame_type>sorvan</frame_type></frame>"]),
             500, failed, "Sorvan frames are no longer supported. Use an older Nesk (1.3.x) to open file"),
            ("legacy", legacy_file([legacy_frame("123456789:1", "")]), 500, failed, "FrameID could not be parsed."),
            ("legacy", legacy_file([legacy_frame("1:2", "7")]), 500, failed, "Unable to find channel with ID."),
            ("legacy", b"<configuration><frames>", 500, failed, "Unable to parse xml file during import."),
            ("legacy", bomb, 500, failed, "Imported project exceeds the size limit."),
            ("legacy", deep, 500, failed, "Unable to parse xml file during import."),
            ("legacy", legacy_file([legacy_frame("1:2", "", "<model>99</model>")]), 500,
             "Recall system failed! " + failed, "Unknown device model in imported frame."),
            # The reader's other faults take the face's mapping of what they are.
            ("legacy", b"<other/>", 500, "", ""),
            ("legacy", b"<configuration><frames><frame><device_id/><channels/></frame></frames></configuration>",
             400, "", ""),
            # A model code that is no number fails when the recall reads the devices.
            ("legacy", legacy_file([legacy_frame("1:2", "", "<model>six</model>")]), 500, "Recall system failed! ",
             ""),
            ("other", legacy_file([]), 404, "", ""),
        ]
        for format_, body, status, head, reason in cases:
            with self.subTest(format=format_, reason=reason, body=body[:80]):
                answer = self.face.request("POST", "api/system?format=" + format_, body)
                self.assertEqual(answer[0], status, answer[1][:300])
                self.assertTrue(answer[1].startswith(head.encode()), answer[1][:300])
                if reason:
                    self.assertTrue(answer[1].endswith(b" Details: " + reason.encode()), answer[1][:300])
                self.running_project_stays()


class GenericProbes(threading.Thread):
    """GET /api/version and GET /api/v1/devices, each on a connection of its
    own, every 50 ms until stopped; each noted as (seconds, status)."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
        self.samples = []
        self.stopped = threading.Event()

    def run(self):
        while not self.stopped.is_set():
            for target in ("/api/version", "/api/v1/devices"):
                start = time.monotonic()
                connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
                try:
                    connection.request("GET", target)
                    response = connection.getresponse()
                    response.read()
                    self.samples.append((time.monotonic() - start, response.status))
                finally:
                    connection.close()
            self.stopped.wait(0.05)

    def stop(self):
        self.stopped.set()
        self.join(60)


class WithAnAmplifierTest(unittest.TestCase):
    """The program from a template whose "vell" runs the device network on
    127.0.0.1, beside one fake frame that refuses every reset."""

    def setUp(self):
        frame = fakeamp.FakeFrame(FRAME_ID, "127.0.0.2", 2, 20, rules=[{"command": 121, "ack_value": 0}])
        self.amp = fakeamp.FakeAmp([frame]).start()
        self.addCleanup(self.amp.stop)
        self.amp.announce(0.5, 120)
        self.server = program_on_the_network(self)
        self.face = Face(self.server)

    def refresh_until_managed(self):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            self.face.json("POST", "api/job/start", b'{"id":1,"method":"refresh"}')
            frames = self.face.json("GET", "frames")
            if frames:
                return frames
            time.sleep(0.5)
        self.fail("the amplifier never became a frame")

    def test_a_refused_factory_reset_times_out_without_done_and_holds_up_nothing_else(self):
        closing = self.face.stream()
        with self.face.stream() as sock:
            frames = self.refresh_until_managed()
            self.assertEqual(len(frames), 1)
            # The refresh that made the frame reports it, then the project is dirty.
            self.assertIn(b'"discovery_report":{"added_frames":1,"error_frames":0}', read_until(sock, DIRTY))
            answer = {}

            def reset():
                answer["reset"] = self.face.request("POST", "api/job/start",
                                                    b'{"id":2,"method":"factory_reset","frame_id":%s}'
                                                    % frames[0]["id"].encode())

            seen = len(self.amp.received)
            started = time.monotonic()
            thread = threading.Thread(target=reset)
            thread.start()
            # The reset is under way once its request has reached the amplifier.
            self.assertTrue(self.amp.wait_for(lambda received: any(
                (vellwire.Header.unpack(r.data) or vellwire.Header()).command == 121 for r in received[seen:]),
                timeout=10), "the reset never reached the amplifier")
            # The reset's wait holds one of the pool's threads, not the server:
            # with two lists queued behind it (the face's requests then hold
            # all the threads they may), a stream opened and another closed,
            # the generic face answers at once throughout, and the new
            # stream's head comes at once.
            queued = [threading.Thread(target=self.face.request, args=("GET", "frames")) for _ in range(2)]
            for list_request in queued:
                list_request.start()
            probes = GenericProbes(self.server.port)
            probes.start()
            time.sleep(1)
            opened_at = time.monotonic()
            with self.face.stream():
                head_seconds = time.monotonic() - opened_at
            with closing:
                pass
            time.sleep(1)
            probes.stop()
            self.assertTrue(thread.is_alive(), "the probes ran only after the reset")
            self.assertLess(head_seconds, 1.0)
            self.assertGreater(len(probes.samples), 10)
            self.assertEqual({status for _, status in probes.samples}, {200})
            self.assertLess(max(seconds for seconds, _ in probes.samples), 0.5)
            thread.join()
            for list_request in queued:
                list_request.join()
            waited = time.monotonic() - started
            status, data = answer["reset"]
            self.assertEqual(status, 500)
            self.assertEqual(data, (RESET_TIMEOUT + "'/ntal/api/job/start'").encode())
            self.assertGreaterEqual(waited, 14.5)
            # A quiet window for a "done" that must not come.
            sock.settimeout(1)
            try:
                rest = sock.recv(65536)
            except OSError:
                rest = b""
            self.assertNotIn(b'"status":"done"', rest)

    def test_a_new_address_is_answered_after_the_wait_which_holds_the_frames(self):
        started = time.monotonic()
        self.assertEqual(self.face.request("POST", "api/vell_discovery_settings", b'{"selected_ip":"offline"}'),
                         (200, b"{}"))
        self.assertLess(time.monotonic() - started, 2)
        self.assertEqual(self.face.json("GET", "api/vell_discovery_settings")["selected_ip"], "offline")

        answered = {}

        def apply():
            self.face.request("POST", "api/vell_discovery_settings", b'{"selected_ip":"127.0.0.1"}')
            answered["apply"] = time.monotonic()

        seen = len(self.amp.received)
        started = time.monotonic()
        thread = threading.Thread(target=apply)
        thread.start()
        # The new address is being waited on once its network's first
        # heartbeat has reached the amplifier.
        self.assertTrue(self.amp.wait_for(
            lambda received: any(vellwire.parse_heartbeat(r.data) for r in received[seen:]), timeout=10),
            "the new network never started")
        self.assertEqual(self.face.request("GET", "frames")[0], 200)
        answered["frames"] = time.monotonic()
        thread.join()
        self.assertGreaterEqual(answered["apply"] - started, 2)
        self.assertGreaterEqual(answered["frames"] - started, 2)
        self.assertEqual(self.face.json("GET", "api/vell_discovery_settings"),
                         {"id": 1, "networks": {"lo": "127.0.0.1", "offline": "offline"}, "selected_ip": "127.0.0.1"})


if __name__ == "__main__":
    unittest.main(verbosity=2)
