#!/usr/bin/env python3
"""End-to-end tests of the adaptation layer's "ntal" face in TolvoBackendService
over real sockets on 127.0.0.1 (http.client, raw sockets, curl): which
template serves it, the GET and DELETE tables, failures as text answers, the
system store, recall and reset with the project state on the face's event
stream, and which stream has the layer's events. The program runs from a
template listing "vell" offline (virtual devices only, no device network)
and "NTAdaptationLayer"; frames come from project packages with devices of
the real models. The example template, and the reset that holds the face's
other requests, run the device network on 127.0.0.1: only in a private
network namespace (the test runner makes one)."""

import base64
import http.client
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakeamp"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fakeamp  # noqa: E402
import vellwire  # noqa: E402
from generic_face_test import open_stream  # noqa: E402
from http_service_test import BIN, CORS, TEMPLATE, TEMPLATE_XML, Server, read_response  # noqa: E402

EXAMPLE = os.path.join(os.path.dirname(TEMPLATE), "frontend-project.xml")
USER = "tester"
os.environ["USER"] = USER
os.environ["TZ"] = "UTC"

GREETING = b"\n\nretry: 3000\n\ndata: Bienvenue!\n\n"
NTAL_STREAM_HEAD = (
    b"HTTP/1.1 200 OK\r\n" + CORS + b"Content-Type: text/event-stream\r\n"
    b"Cache-Control: no-cache\r\n"
    b"Connection: keep-alive\r\n"
    b"Content-Encoding: identity\r\n"
    b"X-Accel-Buffering: no\r\n"
    b"Transfer-Encoding: identity")
UP_TO_DATE = b"event:\ndata:project_up_to_date\n\n"
DIRTY = b"event:\ndata:project_dirty\n\n"

# The empty configuration as a fresh layer stores it.
EMPTY_CONFIGURATION = '<?xml version="1.0" encoding="utf-8"?>\n<configuration/>'
ZONES = '<?xml version="1.0" encoding="utf-8"?>\n<configuration><zones><zone><id>1</id><name>Main</name></zone>' \
        '</zones></configuration>'
DEVICE_NAMESPACE = uuid.UUID("01010101-0101-0101-0100-010203040506")
SESSION_NAMESPACE = uuid.UUID("02010101-0101-0101-0100-010203040506")


def component(name, settings):
    return (b'<Component name="' + name.encode() + b'"><Settings encoding="base64">' +
            base64.b64encode(settings.encode()) + b"</Settings></Component>")


def layer_settings(configuration=EMPTY_CONFIGURATION, ntal="null"):
    return json.dumps({"configuration": configuration, "ntal": ntal, "version": 1}, separators=(",", ":"))


def device_blob(frame_id, type_id):
    """A stored virtual device of the model: the extension's blob with an
    empty item list."""
    data = b"[]"
    header = json.dumps({"data_size": str(len(data)), "format": "DEFAULT_JSON", "frame_id": frame_id,
                         "type_id": type_id, "unique_id": str(frame_id), "version": "0"},
                        separators=(",", ":")).encode()
    return struct.pack("<I", len(header) + 4) + header + data


def device(frame_id, type_id):
    device_id = uuid.uuid5(DEVICE_NAMESPACE, str(frame_id))
    return (b'<Device deviceTypeID="' + type_id.encode() + b'" deviceUUID="' + str(device_id).encode() +
            b'"><Settings encoding="base64">' + base64.b64encode(device_blob(frame_id, type_id)) +
            b"</Settings></Device>")


def package(name="Untitled", devices=(), configuration=EMPTY_CONFIGURATION, vell='{"network":"offline"}',
            ntal="null"):
    """The committed template with "vell", the layer (its frame documents
    `ntal`) and `devices` (frame ID, model) added."""
    text = TEMPLATE_XML.replace(b"<Name>Template</Name>", b"<Name>" + name.encode() + b"</Name>")
    text = text.replace(b"</Components>", component("vell", vell) +
                        component("NTAdaptationLayer", layer_settings(configuration, ntal)) + b"</Components>")
    if devices:
        text = text.replace(b"<Devices/>", b"<Devices>" + b"".join(device(*d) for d in devices) + b"</Devices>")
    return text


def recall_show(test, face):
    """Recalls the project "Show" of two virtual amplifiers and one zone
    through `face`; its frames."""
    status, data = face.request("POST", "api/system",
                                package(name="Show", devices=[(11, "RUNA 7:2V"), (12, "JORVA 9N22")],
                                        configuration=ZONES))
    test.assertEqual((status, data), (200, b""))
    frames = face.json("GET", "frames")
    test.assertEqual(len(frames), 2)
    return frames


def read_until(sock, end):
    """What the stream sends until `end` has arrived (and whatever came with
    it: other events may follow at once)."""
    data = b""
    while end not in data:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    return data


def time_stream_head(port, hold=0.0):
    """Opens a stream of the face, reads its head and greeting, holds it
    `hold` seconds and closes it: the seconds until the greeting had come,
    None when it never did."""
    start = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=60) as sock:
        sock.sendall(b"GET /ntal/sse HTTP/1.1\r\nHost: x\r\n\r\n")
        data = read_until(sock, GREETING)
        seconds = time.monotonic() - start
        if hold:
            time.sleep(hold)
    return seconds if data.startswith(b"HTTP/1.1 200 ") and GREETING in data else None


def nothing_arrives(sock, seconds=0.3):
    sock.settimeout(seconds)
    try:
        return sock.recv(65536) == b""
    except socket.timeout:
        return True
    finally:
        sock.settimeout(10)


class Face:
    """Requests to the program's "ntal" face, each on a connection of its own."""

    def __init__(self, server):
        self.server = server

    def request(self, method, target, body=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=60)
        try:
            connection.request(method, "/ntal/" + target, body=body)
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()

    def json(self, method, target, body=None):
        status, data = self.request(method, target, body)
        if status != 200:
            raise AssertionError("%s %s: %d %r" % (method, target, status, data))
        return json.loads(data)

    def stream(self):
        sock, _, greeting = open_stream(self.server, b"/ntal/sse", GREETING)
        assert greeting == GREETING
        return sock


ON_THE_NETWORK = '{"network":"127.0.0.1"}'


def program_on_the_network(test, **template):
    """The program from package(**template) with "vell" running the device
    network on 127.0.0.1, in a home folder of its own; stopped, and its files
    removed, when `test` is cleaned up."""
    home = tempfile.TemporaryDirectory()
    test.addCleanup(home.cleanup)
    template_file = tempfile.NamedTemporaryFile(suffix=".xml")
    test.addCleanup(template_file.close)
    template_file.write(package(vell=ON_THE_NETWORK, **template))
    template_file.flush()
    server = Server(home.name, arguments=["-x", template_file.name])
    test.addCleanup(server.close)
    return server


class WithoutTheLayerTest(unittest.TestCase):
    def test_only_a_template_listing_the_layer_serves_ntal(self):
        server = Server()
        try:
            with server.connect() as sock:
                sock.sendall(b"GET /ntal/api/version HTTP/1.1\r\nHost: x\r\n\r\n")
                answer = read_response(sock)
            self.assertTrue(answer.startswith(b"HTTP/1.1 405 Method Not Allowed\r\n"), answer)
            self.assertTrue(answer.endswith(b"\r\n\r\nUnable to serve request."), answer)
            connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
            connection.request("GET", "/api/version")
            self.assertEqual(connection.getresponse().status, 200)
            connection.close()
        finally:
            server.close()


class NTALFaceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.template = tempfile.NamedTemporaryFile(suffix=".xml")
        cls.template.write(package())
        cls.template.flush()
        cls.server = Server(arguments=["-x", cls.template.name])

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.template.close()

    def request(self, method, target, body=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=30)
        try:
            connection.request(method, target, body=body)
            response = connection.getresponse()
            return response.status, response.read(), response.getheaders()
        finally:
            connection.close()

    def answer(self, method, target, body=None):
        status, data, _ = self.request(method, target, body)
        return status, data

    def recall(self, data):
        self.assertEqual(self.answer("POST", "/api/v1/system", data), (200, b""))

    def stream(self):
        sock, head, greeting = open_stream(self.server, b"/ntal/sse", GREETING)
        self.assertEqual(head, NTAL_STREAM_HEAD)
        self.assertEqual(greeting, GREETING)
        return sock

    def frames(self):
        status, body = self.answer("GET", "/ntal/frames")
        self.assertEqual(status, 200, body)
        return json.loads(body)

    def test_routing_table(self):
        self.recall(package(configuration=ZONES))
        cases = [
            ("GET", "/ntal", 404, b""),
            ("GET", "/ntal/api", 404, b""),
            ("GET", "/ntal/api/other", 404, b""),
            ("GET", "/ntal/api/version/extra", 404, b""),
            ("GET", "/ntal/api/system?format=legacy", 405, b""),
            ("GET", "/ntal/api/system?format=xml", 404, b""),
            ("GET", "/ntal/api/system?format=", 404, b""),
            ("GET", "/ntal/api/system?format", 404, b""),
            ("GET", "/ntal/settings/1", 200, b'{"filename":"","project":""}'),
            ("GET", "/ntal/settings/1/extra", 200, b'{"filename":"","project":""}'),
            ("GET", "/ntal/settings", 404, b""),
            ("GET", "/ntal/settings/2", 404, b""),
            ("GET", "/ntal/frames", 200, b"[]"),
            ("GET", "/ntal/api/project_status", 200, b'{"project_dirty":false}'),
            ("GET", "/ntal/api/all_frames_are_synced", 200, b'{"all_frames_are_synced":true}'),
            ("GET", "/ntal/no_such_node", 404, b""),
            # With a query: the configuration's matching elements.
            ("GET", "/ntal/zones?name=Main", 200, b'[{"id":"1","name":"Main"}]'),
            ("GET", "/ntal/zones?name=Other", 200, b"[]"),
            ("DELETE", "/ntal", 404, b""),
            ("DELETE", "/ntal/api", 404, b""),
            ("DELETE", "/ntal/api/other", 404, b""),
            ("DELETE", "/ntal/frames/1/channels/2", 404, b""),
            ("PUT", "/ntal/no_row_yet", 404, b""),
            ("POST", "/ntal/api/system?format=other", 404, b""),
            ("POST", "/ntal/api/system?format=", 404, b""),
            ("POST", "/ntal/api/system?format", 404, b""),
        ]
        for method, target, status, body in cases:
            with self.subTest(method=method, target=target):
                self.assertEqual(self.answer(method, target, b"{}" if method in ("PUT", "POST") else None),
                                 (status, body))
        self.recall(package(name="Rack"))
        self.assertEqual(self.answer("GET", "/ntal/settings/1"), (200, b'{"filename":"","project":"Rack"}'))

    def test_version_and_session_info(self):
        version = subprocess.run([BIN, "--version"], stdout=subprocess.PIPE, check=True).stdout.decode().strip()
        self.assertEqual(self.answer("GET", "/ntal/api/version"),
                         (200, json.dumps({"build_version": version}, separators=(",", ":")).encode()))
        user_id = str(uuid.uuid5(SESSION_NAMESPACE, USER))
        self.assertEqual(self.answer("GET", "/ntal/api/session_info"), (200, b'{"user_id":"' + user_id.encode() + b'"}'))
        with self.server.connect() as sock:
            sock.sendall(b"GET /ntal/api/version HTTP/1.1\r\nHost: x\r\n\r\n")
            answer = read_response(sock)
        self.assertIn(b"\r\nContent-Type: application/json\r\n", answer)

    def test_a_refused_recall_is_a_text_answer_and_changes_nothing(self):
        self.recall(package(name="Kept"))
        for body in (b"", b"{", b"<Package/>"):
            with self.subTest(body=body):
                status, data, headers = self.request("POST", "/ntal/api/system", body)
                self.assertEqual(status, 500)
                self.assertTrue(data.startswith(b"Project store/recall failed! Cause: Malformed payload Details: "),
                                data)
                self.assertIn(("Content-Type", "text/plain charset=UTF-8"), headers)
                self.assertIn(("Content-Length", str(len(data))), headers)
        self.assertEqual(self.answer("GET", "/ntal/settings/1"), (200, b'{"filename":"","project":"Kept"}'))

    def test_a_frame_recalls_its_stored_document_null_included(self):
        device_id = str(uuid.uuid5(DEVICE_NAMESPACE, "11"))
        # A frame made from discovery has "__origin__"; a stored document
        # replaces what it was made with, a null one as well.
        cases = [
            ("no documents", None, "discovery"),
            ("only another device's document", {str(uuid.uuid5(DEVICE_NAMESPACE, "12")): None}, "discovery"),
            ("a null document", {device_id: None}, None),
            ("a document without the key", {device_id: {"id": "5"}}, None),
        ]
        for reason, ntal, origin in cases:
            with self.subTest(reason):
                self.recall(package(devices=[(11, "JORVA 9N22")], ntal=json.dumps(ntal)))
                frames = self.frames()
                self.assertEqual(len(frames), 1)
                self.assertEqual(frames[0].get("__origin__"), origin)

    def test_impedance_export_has_one_content_type(self):
        status, data, headers = self.request("GET", "/ntal/api/export_impedance_sweeps")
        self.assertEqual(status, 200, data)
        self.assertEqual([value for name, value in headers if name.lower() == "content-type"],
                         ["text/csv;charset=utf-8"])
        self.assertIn(("Content-Length", str(len(data))), headers)

    def test_store_recall_and_reset_of_the_system(self):
        self.recall(package(name="Stage", devices=[(11, "JORVA 9N22")]))
        with self.stream() as sock:
            status, stored, headers = self.request("GET", "/ntal/api/system")
            self.assertEqual(status, 200)
            self.assertIn(b"<Name>Stage</Name>", stored)
            self.assertIn(("ContentType", "application/octet-stream"), headers)
            self.assertIn(("Content-Disposition", 'attachment; filename = "Stage.xml"'), headers)
            self.assertEqual(read_until(sock, UP_TO_DATE), UP_TO_DATE)
            self.assertEqual(self.answer("GET", "/ntal/api/project_status"), (200, b'{"project_dirty":false}'))

            second = stored.replace(b"<Name>Stage</Name>", b"<Name>Second</Name>")
            # An empty format is no format: the package is not recalled.
            for target in ("/ntal/api/system?format=", "/ntal/api/system?format"):
                self.assertEqual(self.answer("POST", target, second), (404, b""))
            self.assertEqual(self.answer("GET", "/ntal/settings/1"), (200, b'{"filename":"","project":"Stage"}'))
            self.assertEqual(self.answer("POST", "/ntal/api/system", second), (200, b""))
            self.assertEqual(read_until(sock, UP_TO_DATE), UP_TO_DATE)
            self.assertEqual(self.answer("GET", "/ntal/settings/1"), (200, b'{"filename":"","project":"Second"}'))
            self.assertEqual(len(self.frames()), 1)
            # A reset goes back to the project kept in the history: the
            # template, the first one recalled.
            self.assertEqual(self.answer("DELETE", "/ntal/api/system"), (200, b"{}"))
            self.assertEqual(read_until(sock, UP_TO_DATE), UP_TO_DATE)
            self.assertEqual(self.answer("GET", "/ntal/settings/1"), (200, b'{"filename":"","project":""}'))
            self.assertEqual(self.answer("GET", "/ntal/frames"), (200, b"[]"))

    def test_a_deleted_frame_and_a_reset_under_a_longer_path(self):
        self.recall(package(name="Stage", devices=[(11, "JORVA 9N22"), (12, "RUNA 7:2V")]))
        frames = self.frames()
        with self.stream() as sock:
            status, stored, _ = self.request("GET", "/ntal/api/system?format=default")
            self.assertEqual(status, 200)
            self.assertIn(b"<Name>Stage</Name>", stored)
            self.assertEqual(read_until(sock, UP_TO_DATE), UP_TO_DATE)

            self.assertEqual(self.answer("DELETE", "/ntal/frames/%s" % frames[0]["id"]), (200, b"{}"))
            self.assertEqual(read_until(sock, DIRTY), DIRTY)
            self.assertEqual([frame["id"] for frame in self.frames()], [frames[1]["id"]])
            self.assertEqual(self.answer("DELETE", "/ntal/frames/%s" % frames[0]["id"])[0], 404)
            # A reset as DELETE api/system is: back to the template.
            self.assertEqual(self.answer("DELETE", "/ntal/api/system/anything"), (200, b"{}"))
            self.assertEqual(read_until(sock, UP_TO_DATE), UP_TO_DATE)
        self.assertEqual(self.answer("GET", "/ntal/settings/1"), (200, b'{"filename":"","project":""}'))
        self.assertEqual(self.frames(), [])

    def test_frames_of_a_package_recalled_through_the_generic_face(self):
        self.recall(package(devices=[(11, "JORVA 9N22"), (12, "RUNA 7:2V")]))
        frames = self.frames()
        self.assertEqual(sorted(frame["model_name"] for frame in frames), ["JORVA 9N22", "RUNA 7:2V"])
        self.assertEqual(sorted(frame["device_id"] for frame in frames), ["00000000:0000000B", "00000000:0000000C"])
        for frame in frames:
            status, body = self.answer("GET", "/ntal/frames/%s/channels" % frame["id"])
            self.assertEqual(status, 200, body)
            self.assertEqual(len(json.loads(body)), 4)

    def test_a_failed_recall_keeps_a_dirty_project_dirty(self):
        self.recall(package(devices=[(11, "JORVA 9N22"), (12, "RUNA 7:2V")], configuration=ZONES))
        before = self.frames()
        with self.stream() as sock:
            self.assertEqual(self.answer("DELETE", "/ntal/zones/1"), (200, b"{}"))
            self.assertEqual(read_until(sock, DIRTY), DIRTY)
            self.assertEqual(self.answer("GET", "/ntal/api/project_status"), (200, b'{"project_dirty":true}'))
            refused = package(name="Refused", devices=[(13, "JORVA 9N22")], vell="not settings")
            status, body = self.answer("POST", "/ntal/api/system", refused)
            self.assertEqual(status, 500)
            self.assertTrue(body.startswith(b"Recall system failed! Project store/recall failed! Cause: "), body)
            self.assertEqual(self.answer("GET", "/ntal/api/project_status"), (200, b'{"project_dirty":true}'))
            # No state event: the project never was up to date.
            self.assertTrue(nothing_arrives(sock))
        after = self.frames()
        self.assertEqual([(f["id"], f["device_id"], f["name"]) for f in after],
                         [(f["id"], f["device_id"], f["name"]) for f in before])

    def test_the_newest_stream_has_the_events(self):
        self.recall(package())
        first = self.stream()
        second = self.stream()
        with first, second:
            self.assertEqual(self.request("GET", "/ntal/api/system")[0], 200)
            self.assertEqual(read_until(second, UP_TO_DATE), UP_TO_DATE)
            self.assertTrue(nothing_arrives(first))
            # The first one leaves (a byte, then gone); the second keeps the events.
            first.sendall(b"x")
            first.close()
            self.assertEqual(self.request("GET", "/ntal/api/system")[0], 200)
            self.assertEqual(read_until(second, UP_TO_DATE), UP_TO_DATE)
        # Both gone: the face still answers, and a new stream gets the events.
        with self.stream() as third:
            self.assertEqual(self.request("GET", "/ntal/api/system")[0], 200)
            self.assertEqual(read_until(third, UP_TO_DATE), UP_TO_DATE)

    def test_a_project_name_with_line_breaks_and_quotes_downloads_safely(self):
        self.recall(package(name="A&#13;&#10;B&quot;C"))
        with self.server.connect() as sock:
            sock.sendall(b"GET /ntal/api/system HTTP/1.1\r\nHost: x\r\n\r\n")
            answer = read_response(sock)
        head = answer.partition(b"\r\n\r\n")[0]
        self.assertTrue(head.startswith(b"HTTP/1.1 200 OK\r\n"), head)
        lines = head.split(b"\r\n")
        self.assertTrue(all(b"\n" not in line and b"\r" not in line for line in lines))
        disposition = [line for line in lines if line.startswith(b"Content-Disposition: ")]
        self.assertEqual(len(disposition), 1)
        # One quoted string: every quote inside it is escaped.
        self.assertRegex(disposition[0], rb'^Content-Disposition: attachment; filename = "(?:[^"\\]|\\.)*"$')

    def test_plain_requests_with_curl(self):
        result = subprocess.run(["curl", "-s", "-i", "-X", "DELETE",
                                 "http://127.0.0.1:%d/ntal/api/nothing" % self.server.port],
                                stdout=subprocess.PIPE, check=True)
        self.assertTrue(result.stdout.startswith(b"HTTP/1.1 404"), result.stdout)


class NewcomerFrames:
    """Inside the `with`, the fake announces a frame ID the host has never
    heard every 50 ms, from its frame of a product the extension does not
    support (the host asks it nothing and makes no device of it). Each is a
    new discovery, so a start of the device network, which waits until 300 ms
    have passed without one, waits until the block ends."""

    PERIOD = 0.05

    def __init__(self, amp, frame):
        self.amp = amp
        self.frame = frame
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stopped.set()
        self.thread.join()

    def run(self):
        source_id = self.frame.frame_id
        while not self.stopped.wait(self.PERIOD):
            source_id += 2  # even: a frame of its own, not a second unit
            self.amp.send_identification(self.frame, source_id=source_id)


def frame_models(frames):
    return sorted((frame["device_id"], frame["model_name"]) for frame in frames)


class AResetHoldsTheFacesRequestsTest(unittest.TestCase):
    """The program from a template whose "vell" runs the device network on
    127.0.0.1, with two stored amplifiers that nothing on the network plays.
    A reset brings that template back from the history: with the adapter
    held, it stops the network, starts a new one (a new host ID in the
    heartbeat) and waits for discovery to settle, which newcomer frames
    put off for as long as the test keeps them coming."""

    UNSUPPORTED_PRODUCT = 5

    def setUp(self):
        self.newcomer = fakeamp.FakeFrame(0x0000000E00000000, "127.0.0.2", 2, self.UNSUPPORTED_PRODUCT)
        self.amp = fakeamp.FakeAmp([self.newcomer]).start()
        self.addCleanup(self.amp.stop)
        self.face = Face(program_on_the_network(self, name="Stored",
                                                devices=[(11, "JORVA 9N22"), (12, "RUNA 7:2V")]))

    def test_a_get_of_the_frames_waits_for_the_reset_and_answers_the_state_after_it(self):
        running = package(name="Running", devices=[(13, "JORVA 9N22")], vell=ON_THE_NETWORK)
        self.assertEqual(self.face.request("POST", "api/system", running), (200, b""))
        self.assertEqual(frame_models(self.face.json("GET", "frames")), [("00000000:0000000D", "JORVA 9N22")])
        # The running network's host ID, from a heartbeat that left after the
        # recall had started it.
        seen = len(self.amp.received)
        self.assertTrue(self.amp.wait_for(
            lambda received: any(vellwire.parse_heartbeat(r.data) for r in received[seen:]), timeout=30))
        network = self.amp.host[2]
        answers = {}

        def ask(name, method, target):
            answers[name] = self.face.request(method, target)

        reset = threading.Thread(target=ask, args=("reset", "DELETE", "api/system"))
        frames = threading.Thread(target=ask, args=("frames", "GET", "frames"))
        with NewcomerFrames(self.amp, self.newcomer):
            reset.start()
            self.assertTrue(self.amp.wait_for(lambda _: self.amp.host[2] != network, timeout=60),
                            "the reset never started a new network")
            frames.start()
            frames.join(0.5)
            self.assertTrue(frames.is_alive(), "answered while the reset ran: %r" % answers)
            self.assertTrue(reset.is_alive())
        for thread in (reset, frames):
            thread.join(120)
            self.assertFalse(thread.is_alive())
        self.assertEqual(answers["reset"], (200, b"{}"))
        status, data = answers["frames"]
        self.assertEqual(status, 200, data)
        held = json.loads(data)
        self.assertEqual(frame_models(held),
                         [("00000000:0000000B", "JORVA 9N22"), ("00000000:0000000C", "RUNA 7:2V")])
        self.assertEqual(held, self.face.json("GET", "frames"))


class ExampleTemplateTest(unittest.TestCase):
    def test_the_example_template_serves_both_faces(self):
        server = Server(arguments=["-x", EXAMPLE])
        try:
            for target in ("/api/version", "/ntal/api/version", "/ntal/frames"):
                with self.subTest(target=target):
                    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
                    connection.request("GET", target)
                    self.assertEqual(connection.getresponse().status, 200)
                    connection.close()
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
