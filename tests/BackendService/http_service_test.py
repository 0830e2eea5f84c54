#!/usr/bin/env python3
"""End-to-end tests of TolvoBackendService's HTTP service and its default
handler, over real sockets on 127.0.0.1 (raw sockets, http.client and curl).
The program starts from the committed template project, without the device
extension."""

import glob
import http.client
import os
import re
import resource
import socket
import subprocess
import sys
import tempfile
import time
import unittest

BIN = os.path.join(os.environ.get("TOLVO_BIN_DIR", "build/bin"), "TolvoBackendService")

# The template project committed for a first run: the device layer alone.
TEMPLATE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples",
                                         "project.xml"))
with open(TEMPLATE, "rb") as _file:
    TEMPLATE_XML = _file.read()

CORS = (
    b"Access-Control-Allow-Origin: *\r\n"
    b"Access-Control-Allow-Methods: OPTIONS,PUT,GET,POST,DELETE\r\n"
    b"Access-Control-Allow-Headers: Origin, X-Requested-With, Content-Type, Accept, Key, "
    b"X-Tolvo-Event-Connection-ID\r\n"
    b"Access-Control-Expose-Headers: *\r\n"
)
OPTIONS_200 = b"HTTP/1.1 200 OK\r\n" + CORS + b"Content-Length: 0\r\n\r\n"
ANSWER_405 = (
    b"HTTP/1.1 405 Method Not Allowed\r\n"
    b"Content-Type: text/plain charset=UTF-8\r\n"
    b"Content-Length: 24\r\n"
    b"Connection: close\r\n\r\n"
    b"Unable to serve request."
)


def refused(status):
    return b"HTTP/1.1 " + status + b"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"


def log_text(home):
    """The program's log files in the home folder `home`, in name order, as
    one text."""
    texts = []
    for path in sorted(glob.glob(os.path.join(home, ".Nesk", "logs", "*.log"))):
        with open(path, encoding="utf-8", errors="replace") as file:
            texts.append(file.read())
    return "".join(texts)


class Server:
    """The program, started on 127.0.0.1 with a port of its own choice, from
    the template project unless other arguments are given (without a template
    it runs the device network: only in a private network namespace)."""

    def __init__(self, home=None, arguments=None, descriptors=None):
        env = dict(os.environ)
        if home:
            env["HOME"] = home
        if arguments is None:
            arguments = ["-x", TEMPLATE]

        def limit_descriptors():
            if descriptors:
                resource.setrlimit(resource.RLIMIT_NOFILE,
                                   (descriptors, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))

        self.process = subprocess.Popen(
            [BIN, "127.0.0.1"] + arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
            preexec_fn=limit_descriptors)
        self.lines = []
        deadline = time.time() + 30
        while time.time() < deadline:
            line = self.process.stdout.readline().decode()
            if not line:
                break
            self.lines.append(line)
            match = re.match(r"HTTP Service started at 'http://127\.0\.0\.1:(\d+)'\n", line)
            if match:
                self.port = int(match.group(1))
                return
        self.process.kill()
        raise RuntimeError("no start line: %r %r" % (self.lines, self.process.stderr.read()))

    def connect(self, timeout=10):
        return socket.create_connection(("127.0.0.1", self.port), timeout=timeout)

    def request(self, method, target, body=None, timeout=60):
        """(status, body bytes) of one request on a connection of its own."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            connection.request(method, target, body=body)
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()

    def stop(self, timeout=60):
        """GET /stop: what it answered (nothing, when it stops), the exit code
        and what the program wrote to stderr."""
        with self.connect() as sock:
            sock.sendall(b"GET /stop HTTP/1.1\r\nHost: x\r\n\r\n")
            answer = read_to_end(sock)
        code = self.process.wait(timeout=timeout)
        return answer, code, self.process.stderr.read()

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()


def read_response(sock):
    """One response: head plus a body of the announced length (or to EOF)."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return data
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    match = re.search(rb"\r\nContent-Length: (\d+)", head)
    length = int(match.group(1)) if match else None
    while length is None or len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        body += chunk
    return head + b"\r\n\r\n" + body


def read_to_end(sock):
    data = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return data
        data += chunk


class DefaultHandlerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def exchange(self, request):
        with self.server.connect() as sock:
            sock.sendall(request)
            return read_to_end(sock)

    def test_options_answer_bytes_and_keep_alive(self):
        with self.server.connect() as sock:
            for target in (b"/", b"/api/v1/devices", b"/ntal/x?y=z"):
                sock.sendall(b"OPTIONS " + target + b" HTTP/1.1\r\nHost: x\r\n\r\n")
                self.assertEqual(read_response(sock), OPTIONS_200)

    def test_other_methods_get_405_and_close(self):
        for method in (b"DELETE", b"GET", b"HEAD", b"PATCH", b"PUT"):
            with self.subTest(method=method):
                self.assertEqual(self.exchange(method + b" /unknown HTTP/1.1\r\nHost: x\r\n\r\n"),
                                 ANSWER_405)

    def test_stop_look_alikes_do_not_stop(self):
        for request in (b"GET /stop?now", b"GET /stop/", b"POST /stop", b"get /stop",
                        b"GET /STOP", b"GET /ntal/api/version", b"GET /x/sse"):
            with self.subTest(request=request):
                self.assertEqual(self.exchange(request + b" HTTP/1.1\r\nHost: x\r\n\r\n"),
                                 ANSWER_405)
        self.assertIsNone(self.server.process.poll())
        with self.server.connect() as sock:
            sock.sendall(b"OPTIONS / HTTP/1.1\r\nHost: x\r\n\r\n")
            self.assertEqual(read_response(sock), OPTIONS_200)

    def test_body_sent_in_pieces_is_read_before_the_answer(self):
        with self.server.connect() as sock:
            sock.sendall(b"POST /x HTTP/1.1\r\nHost: x\r\nCONTENT-LENGTH: 10\r\n\r\nabc")
            time.sleep(0.2)
            sock.sendall(b"defg")
            sock.settimeout(0.3)
            with self.assertRaises(socket.timeout):
                sock.recv(1)
            sock.settimeout(10)
            sock.sendall(b"hij")
            self.assertEqual(read_to_end(sock), ANSWER_405)

    def test_post_without_length_is_answered_at_once(self):
        self.assertEqual(self.exchange(b"POST /x HTTP/1.1\r\nHost: x\r\n\r\n"), ANSWER_405)
        self.assertEqual(self.exchange(b"PUT /x HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"),
                         ANSWER_405)

    def test_malformed_lengths_are_refused(self):
        for value in (b"12abc", b"-5", b"+5", b"0x10", b"99999999999999999999999", b"1 2"):
            with self.subTest(value=value):
                self.assertEqual(
                    self.exchange(b"POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: " + value +
                                  b"\r\n\r\nGET / HTTP/1.1\r\n\r\n"),
                    refused(b"400 Bad Request"))

    def test_oversized_body_is_refused_before_it_is_sent(self):
        with self.server.connect() as sock:
            sock.sendall(b"PUT /x HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n"
                         % (64 * 1024 * 1024 + 1))
            self.assertEqual(read_to_end(sock), refused(b"413 Payload Too Large"))

    def test_large_body_within_the_limit(self):
        body = os.urandom(3 * 1024 * 1024)
        # Generous: sanitizer builds on a small, busy machine read slowly.
        with self.server.connect(timeout=120) as sock:
            sock.sendall(b"POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % len(body))
            sock.sendall(body)
            self.assertEqual(read_to_end(sock), ANSWER_405)

    def test_http_client_reuses_the_connection(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=10)
        try:
            for _ in range(3):
                connection.request("OPTIONS", "/api/v1/system")
                response = connection.getresponse()
                self.assertEqual(response.status, 200)
                self.assertEqual(response.read(), b"")
                self.assertEqual([name for name, _ in response.getheaders()], [
                    "Access-Control-Allow-Origin", "Access-Control-Allow-Methods",
                    "Access-Control-Allow-Headers", "Access-Control-Expose-Headers",
                    "Content-Length"])
            connection.request("POST", "/x", body=b"{}", headers={"Content-Type": "application/json"})
            response = connection.getresponse()
            self.assertEqual((response.status, response.read()), (405, b"Unable to serve request."))
        finally:
            connection.close()

    def test_curl(self):
        url = "http://127.0.0.1:%d/a" % self.server.port
        result = subprocess.run(["curl", "-sv", "-X", "OPTIONS", url, url],
                                capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"Re-using existing connection", result.stderr)
        self.assertEqual(result.stderr.count(b"< HTTP/1.1 200 OK"), 2)
        result = subprocess.run(["curl", "-s", "-i", "-X", "DELETE", url],
                                capture_output=True, timeout=30)
        self.assertEqual(result.stdout.replace(b"\r\n", b"\n"), ANSWER_405.replace(b"\r\n", b"\n"))
        # An upload that asks to continue first.
        result = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{time_total}",
                                 "-H", "Expect: 100-continue", "--data-binary", "x" * 5000, url],
                                capture_output=True, timeout=30)
        code, seconds = result.stdout.split()
        self.assertEqual(code, b"405")
        self.assertLess(float(seconds), 0.9)


class DescriptorLimitTest(unittest.TestCase):
    """More idle connections than the program's descriptors allow: the ones
    idle longest make room, so a new client is still served."""

    LIMIT = 1024

    def setUp(self):
        self.saved = resource.getrlimit(resource.RLIMIT_NOFILE)
        soft, hard = self.saved
        wanted = 2 * self.LIMIT + 256
        if hard != resource.RLIM_INFINITY and hard < wanted:
            self.skipTest("descriptor hard limit %d below %d" % (hard, wanted))
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, wanted), hard))
        self.home = tempfile.TemporaryDirectory()
        self.server = Server(self.home.name, descriptors=self.LIMIT)
        self.idle = []

    def tearDown(self):
        for sock in self.idle:
            sock.close()
        self.server.close()
        self.home.cleanup()
        resource.setrlimit(resource.RLIMIT_NOFILE, self.saved)

    def accept_backlog(self):
        """Connections the kernel holds for the server's listener that it has
        not accepted yet (the listener's receive queue in /proc/net/tcp)."""
        with open("/proc/net/tcp") as table:
            for line in list(table)[1:]:
                fields = line.split()
                local, state, queues = fields[1], fields[3], fields[4]
                if state == "0A" and int(local.split(":")[1], 16) == self.server.port:
                    return int(queues.split(":")[1], 16)
        return 0

    def test_a_new_client_is_answered_past_the_limit(self):
        for _ in range(self.LIMIT + 100):
            self.idle.append(self.server.connect())
        # The new client comes after the server has taken every idle
        # connection, not behind them in the listener's queue.
        deadline = time.monotonic() + 30
        while self.accept_backlog() and time.monotonic() < deadline:
            time.sleep(0.01)
        start = time.monotonic()
        with self.server.connect(timeout=5) as sock:
            sock.sendall(b"OPTIONS / HTTP/1.1\r\nHost: x\r\n\r\n")
            self.assertEqual(read_response(sock), OPTIONS_200)
        self.assertLess(time.monotonic() - start, 1.0)
        # The oldest idle connection made room.
        self.idle[0].settimeout(5)
        self.assertEqual(self.idle[0].recv(1), b"")


class ProcessTest(unittest.TestCase):
    def test_port_in_use(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            result = subprocess.run([BIN, "127.0.0.1", str(port), "-x", TEMPLATE], capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.startswith(b"HttpService-ERROR: "), result.stderr)
        self.assertNotIn(b"HTTP Service started", result.stdout)

    def test_unreadable_template(self):
        # A template that cannot be opened or read ends the start with its
        # path and the reason, before any service starts.
        with tempfile.TemporaryDirectory() as folder:
            cases = [
                (os.path.join(folder, "missing.xml"), "No such file or directory"),
                (folder, "Is a directory"),
            ]
            for path, reason in cases:
                with self.subTest(reason=reason):
                    result = subprocess.run([BIN, "127.0.0.1", "-x", path], capture_output=True, timeout=30,
                                            env=dict(os.environ, HOME=folder))
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stderr.decode(),
                                     "Backend-ERROR: Unable to read project template '%s': %s.\n" % (path, reason))
                    self.assertNotIn(b"HTTP Service started", result.stdout)

    def test_stop(self):
        with tempfile.TemporaryDirectory() as home:
            server = Server(home)
            try:
                self.assertTrue(server.lines[0].startswith("Tolvo Backend Service - "))
                with server.connect() as sock:
                    sock.sendall(b"GET /stop HTTP/1.1\r\nHost: x\r\n\r\n")
                    self.assertEqual(read_to_end(sock), b"")
                self.assertEqual(server.process.wait(timeout=30), 0)
                self.assertEqual(server.process.stderr.read(), b"")
            finally:
                server.close()
            logs = sorted(glob.glob(os.path.join(home, ".Nesk", "logs", "*.log")))
            self.assertTrue(logs)
            with open(logs[-1]) as log:
                text = log.read()
            self.assertIn("Run HTTP Service.", text)
            self.assertTrue(text.rstrip().endswith("--- Stop ---"), text[-200:])


if __name__ == "__main__":
    unittest.main(verbosity=2)
