#!/usr/bin/env python3
"""End-to-end test of TolvoBackendService's peak resident memory while it
recalls what costs its XML readers most per byte: an older project file, and
a package whose configuration, are nothing but empty elements (1 900 000 of
them, 7.6 MB, once took about 2 GB). Each upload goes to a program of its
own, from the template with the adaptation layer and "vell" offline; the
program's peak resident memory (VmHWM, reset through /proc/<pid>/clear_refs
before the upload) may grow by a bounded number of bytes per uploaded byte
over the whole recall: the reader, the components' recall of what it read,
and the store of the recalled project as the history snapshot.

The optimised program takes the 7.6 MB files and keeps to 32 bytes a byte.
The sanitized one takes files of a quarter of that size, so that it reads
them in time under load, and a bound of its own: its allocator adds red zones
to every block, and a recall makes millions of small ones. Real sockets on
127.0.0.1."""

import http.client
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from http_service_test import Server  # noqa: E402
from ntal_face_test import Face, package  # noqa: E402

OPTIMISED = os.environ.get("TOLVO_BUILD_TYPE") == "Release"
ELEMENTS = 1900000 if OPTIMISED else 500000
# The sanitized program's quarantine of freed blocks is kept small here, so
# that resident memory follows the heap.
BYTES_PER_BYTE = 32 if OPTIMISED else 100
os.environ["ASAN_OPTIONS"] = ":".join(option for option in (os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=16")
                                      if option)


def older_project(elements):
    """An older project file of one virtual frame whose configuration part
    holds a list of `elements` empty items, 4 bytes each."""
    return (b"<configuration><frames><frame><frame_type>nesk</frame_type><device_id>0001:00A5</device_id>"
            b"<channels>1</channels><model>6</model><model_name>RUNA 7:2V</model_name></frame></frames>"
            b"<channels><channel><id>1</id></channel></channels><many>" + b"<a/>" * elements +
            b"</many></configuration>")


def configuration(elements):
    return ('<?xml version="1.0" encoding="utf-8"?>\n<configuration><many>%s</many></configuration>'
            % ("<a/>" * elements))


def post(server, target, body):
    """A POST given the time a sanitized program under load may need."""
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=240)
    try:
        connection.request("POST", "/ntal/" + target, body=body)
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


def status_kib(pid, field):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError("no %s in /proc/%d/status" % (field, pid))


class ReaderMemoryTest(unittest.TestCase):
    def setUp(self):
        self.template = tempfile.NamedTemporaryFile(suffix=".xml")
        self.addCleanup(self.template.close)
        self.template.write(package())
        self.template.flush()

    def peak_growth(self, target, body):
        """The answer to POST /ntal/<target> with `body` from a fresh program,
        and how far its peak resident memory rose meanwhile (bytes)."""
        server = Server(arguments=["-x", self.template.name])
        self.addCleanup(server.close)
        face = Face(server)
        self.assertEqual(face.request("GET", "api/version")[0], 200)
        pid = server.process.pid
        with open("/proc/%d/clear_refs" % pid, "w") as clear:
            clear.write("5")  # the peak starts again from what is resident now
        before = status_kib(pid, "VmHWM")
        answer = post(server, target, body)
        growth = (status_kib(pid, "VmHWM") - before) * 1024
        self.assertEqual(face.request("GET", "api/version")[0], 200)
        return answer, growth

    def test_peak_memory_stays_bounded_per_uploaded_byte(self):
        cases = [
            ("older project under the cap", "api/system?format=legacy",
             older_project(ELEMENTS), (200, b"")),
            ("package configuration", "api/system",
             package(configuration=configuration(ELEMENTS)), (200, b"")),
        ]
        for name, target, body, expected in cases:
            with self.subTest(name):
                (status, data), growth = self.peak_growth(target, body)
                self.assertEqual((status, data[:len(expected[1])]), expected)
                self.assertLessEqual(growth, BYTES_PER_BYTE * len(body),
                                     "%.1f bytes a byte of %d" % (growth / len(body), len(body)))


if __name__ == "__main__":
    unittest.main()
