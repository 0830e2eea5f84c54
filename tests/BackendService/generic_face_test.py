#!/usr/bin/env python3
"""End-to-end tests of the generic face of TolvoBackendService: start-up from a
template project, the REST face behind /api, event streams with their
greeting and headers, the subscription handler, and the stop. Real sockets on
127.0.0.1 (raw sockets, http.client and curl)."""

import glob
import http.client
import json
import os
import re
import socket
import subprocess
import tempfile
import time
import unittest
import uuid

from http_service_test import BIN, CORS, TEMPLATE, TEMPLATE_XML, Server, read_response, read_to_end

STREAM_HEADERS = (
    CORS + b"Content-Type: text/event-stream\r\n"
    b"Cache-Control: no-cache\r\n"
    b"Connection: keep-alive\r\n"
    b"Content-Encoding: identity\r\n"
    b"X-Accel-Buffering: no\r\n")


def open_stream(server, target=b"/api/v1/sse", greeting_end=b"}\n\n"):
    """Opens an event stream; returns the socket, the head and the greeting
    (read up to `greeting_end`)."""
    sock = server.connect()
    sock.sendall(b"GET " + target + b" HTTP/1.1\r\nHost: x\r\n\r\n")
    data = b""
    while b"\r\n\r\n" not in data or not data.endswith(greeting_end):
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    head, _, greeting = data.partition(b"\r\n\r\n")
    return sock, head, greeting


def stream_id(head):
    return re.search(rb"\r\nX-Tolvo-Event-Connection-ID: ([0-9a-f-]+)", head).group(1).decode()


class GenericFaceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def request(self, method, target, body=None, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=10)
        try:
            connection.request(method, target, body=body, headers=headers or {})
            response = connection.getresponse()
            return response.status, response.read(), response.getheaders()
        finally:
            connection.close()

    def test_greeting_bytes_and_headers(self):
        sock, head, greeting = open_stream(self.server)
        with sock:
            text = stream_id(head)
            self.assertEqual(head, b"HTTP/1.1 200 OK\r\n" + STREAM_HEADERS +
                             b"X-Tolvo-Event-Connection-ID: " + text.encode())
            self.assertEqual(greeting, b'\n\nretry: 3000\n\ndata: {"Greeting":"Welcome!",'
                             b'"TolvoEventConnectionID":"' + text.encode() + b'"}\n\n')
            parsed = uuid.UUID(text)
            self.assertEqual(str(parsed), text)
            self.assertEqual(parsed.version, 4)
            self.assertEqual(parsed.variant, uuid.RFC_4122)
        # Another stream gets another ID; "/api/subscriptions/sse" is a stream too.
        other, other_head, _ = open_stream(self.server, b"/api/subscriptions/sse")
        with other:
            self.assertNotEqual(stream_id(other_head), text)

    def test_subscription_handler_table(self):
        sock, head, _ = open_stream(self.server)
        with sock:
            text = stream_id(head)
            target = "/api/v1/devices/subscriptions"
            cases = [
                ("POST", {}, 405),
                ("POST", {"X-Tolvo-Event-Connection-ID": str(uuid.uuid4())}, 405),
                ("POST", {"X-Tolvo-Event-Connection-ID": "not-a-uuid"}, 405),
                ("POST", {"X-Tolvo-Event-Connection-ID": text[:-1] + "xyz"}, 405),
                ("POST", {"x-tolvo-event-connection-id": text}, 405),
                ("GET", {"X-Tolvo-Event-Connection-ID": text}, 405),
                ("PUT", {"X-Tolvo-Event-Connection-ID": text}, 400),
                ("POST", {"X-Tolvo-Event-Connection-ID": "{" + text.upper() + "}"}, 200),
                ("POST", {"X-Tolvo-Event-Connection-ID": text.replace("-", "")}, 200),
                ("DELETE", {"X-Tolvo-Event-Connection-ID": text}, 200),
            ]
            for method, headers, status in cases:
                with self.subTest(method=method, headers=headers):
                    got, body, _ = self.request(method, target, body=b"" if method in ("POST", "PUT") else None,
                                                headers=headers)
                    self.assertEqual(got, status)
                    if status != 200:
                        self.assertEqual(body, b"")
        status, body, _ = self.request("GET", "/api/version")
        self.assertEqual(status, 200)
        self.assertIn(b"build_version", body)

    def test_a_subscription_path_answers_at_the_segment_where_it_fails(self):
        sock, head, _ = open_stream(self.server)
        with sock:
            headers = {"X-Tolvo-Event-Connection-ID": stream_id(head)}
            device, instance = str(uuid.uuid4()), str(uuid.uuid4())
            # A path with a segment "subscriptions" is a subscription's. An ID
            # or object number that is not one answers 400 where it stands,
            # even where the rest of the path names nothing; a path that names
            # nothing before that answers 404.
            cases = [
                ("devices/abc/subscriptions", 400),
                ("devices/abc/foo/subscriptions", 400),
                ("devices/%s/instances/subscriptions" % device, 400),
                ("devices/%s/instances/zzz/subscriptions" % device, 400),
                ("devices/%s/instances/zzz/objects/5/subscriptions" % device, 400),
                ("devices/%s/instances/%s/objects/subscriptions" % (device, instance), 400),
                ("devices/%s/instances/%s/objects/abc/subscriptions/x" % (device, instance), 400),
                ("system/devices/%s/instances/%s/objects/abc/subscriptions" % (device, instance), 400),
                ("devices/%s/foo/subscriptions" % device, 404),
                ("devices/%s/objects/abc/subscriptions" % device, 404),
                ("devices/%s/instances/%s/subscriptions" % (device, instance), 404),
                ("devices/%s/instances/%s/things/5/subscriptions" % (device, instance), 404),
                ("devices/%s/instances/%s/objects/5/subscriptions/x" % (device, instance), 404),
                ("components/subscriptions", 404),
            ]
            for path, status in cases:
                for method, body in (("POST", b'{"DefLevel":1,"EventIndex":1}'), ("DELETE", None)):
                    with self.subTest(method=method, path=path):
                        self.assertEqual(self.request(method, "/api/v1/" + path, body, headers)[:2], (status, b""))

    def test_closed_client_leaves_the_registry(self):
        sock, head, _ = open_stream(self.server)
        text = stream_id(head)
        headers = {"X-Tolvo-Event-Connection-ID": text}
        self.assertEqual(self.request("POST", "/api/v1/devices/subscriptions", b"", headers)[0], 200)
        sock.close()
        # Nothing is written to the stream: its pending read notices the hang-up.
        deadline = time.time() + 10
        status = 200
        while time.time() < deadline and status == 200:
            status = self.request("POST", "/api/v1/devices/subscriptions", b"", headers)[0]
            time.sleep(0.02)
        self.assertEqual(status, 405)

    def test_template_project_and_recall(self):
        status, body, headers = self.request("GET", "/api/v1/system")
        self.assertEqual(status, 200)
        self.assertIn(b"<Name>Template</Name>", body)
        self.assertIn(b'<Component name="DeviceLayerImpl">', body)
        uploaded = TEMPLATE_XML.replace(b"<Name>Template</Name>", b"<Name>Uploaded</Name>")
        self.assertEqual(self.request("POST", "/api/v1/system", uploaded)[0], 200)
        self.assertIn(b"<Name>Uploaded</Name>", self.request("GET", "/api/v1/system")[1])
        self.assertEqual(self.request("DELETE", "/api/v1/system")[0], 200)
        self.assertIn(b"<Name>Template</Name>", self.request("GET", "/api/v1/system")[1])

    def test_plain_requests_with_curl(self):
        result = subprocess.run(
            ["curl", "-s", "-i", "http://127.0.0.1:%d/api/version" % self.server.port],
            capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 0)
        head, _, body = result.stdout.partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1.1 200 OK\r\n" + CORS + b"Content-Type: application/json\r\n"))
        self.assertIn("build_version", json.loads(body))
        # A face error: the status of the table and no body; /ntal is nobody's.
        for target, status in (("/api/v1/nothing", 404), ("/api/v2/system", 404), ("/ntal/v1", 405)):
            with self.subTest(target=target):
                self.assertEqual(self.request("GET", target)[0], status)


class StartStopTest(unittest.TestCase):
    def test_stop_with_open_stream(self):
        with tempfile.TemporaryDirectory() as home:
            server = Server(home)
            try:
                sock, head, _ = open_stream(server)
                with server.connect() as stop:
                    stop.sendall(b"GET /stop HTTP/1.1\r\nHost: x\r\n\r\n")
                    self.assertEqual(read_to_end(stop), b"")
                self.assertEqual(server.process.wait(timeout=30), 0)
                self.assertEqual(server.process.stderr.read(), b"")
                sock.close()
            finally:
                server.close()
            logs = sorted(glob.glob(os.path.join(home, ".Nesk", "logs", "*.log")))
            with open(logs[-1]) as log:
                text = log.read()
            self.assertIn("Load Project Template: '" + TEMPLATE + "'... ", text)
            self.assertTrue(text.rstrip().endswith("--- Stop ---"), text[-200:])

    def test_start_up_failures(self):
        with tempfile.TemporaryDirectory() as home:
            missing = os.path.join(home, "missing.xml")
            env = dict(os.environ, HOME=home)
            result = subprocess.run([BIN, "127.0.0.1", "-x", missing], capture_output=True, timeout=30, env=env)
            self.assertEqual(result.returncode, 1)
            self.assertTrue(result.stderr.startswith(b"Backend-ERROR: "), result.stderr)
            # The banner and the error alone: log records made during
            # teardown, after the sinks are removed, go nowhere.
            self.assertTrue(result.stdout.startswith(b"Tolvo Backend Service - "), result.stdout)
            self.assertEqual(result.stdout.count(b"\n"), 2, result.stdout)
            self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)
            self.assertNotIn(b"HTTP Service started", result.stdout)

    def test_start_without_a_template_runs_the_extension(self):
        # Component "vell" starts the device network on the device address
        # (here loopback, in the test's own network namespace) and the
        # program serves once discovery has settled.
        with tempfile.TemporaryDirectory() as home:
            server = Server(home, arguments=[])
            try:
                connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=30)
                connection.request("GET", "/api/v1/components")
                response = connection.getresponse()
                self.assertEqual(response.status, 200)
                self.assertIn("vell", json.loads(response.read()))
                connection.close()
                self.assertEqual(server.stop(), (b"", 0, b""))
            finally:
                server.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
