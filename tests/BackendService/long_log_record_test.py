#!/usr/bin/env python3
"""End-to-end: requests whose log records would be over a megabyte long (a
PUT body the "ntal" face logs at Debug; a refused JSON token, which the 400's
Warning quotes cut after 200 characters) are answered, the program answers the
next request at once, and its log folder keeps a few files. Each case runs the program in a home
folder of its own from a template with "vell" offline (no device network) and
the adaptation layer. Real sockets on 127.0.0.1."""

import glob
import json
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from http_service_test import Server  # noqa: E402
from ntal_face_test import Face, package  # noqa: E402

LONG = int(1.1 * (1 << 20))
LONG_JSON = json.dumps({"filename": "x" * LONG}).encode()
# A string whose last character is an escape JSON does not have.
LONG_BAD_ESCAPE = b'{"name":"' + b"x" * LONG + b'\\q"}'

# name, settings of "vell" (the log level), method, target, body, a text the
# log must hold
CASES = [
    ("PUT of a long body at the default level", '{"network":"offline"}', "PUT", "settings/1", LONG_JSON,
     b"[...] <Data truncated from %d bytes>'" % len(LONG_JSON)),
    ("POST of a long bad token at level warning", '{"network":"offline","log_level":"warning"}', "POST", "zones",
     LONG_BAD_ESCAPE, b"x\xe2\x80\xa6[cut: %d characters]'" % (LONG + 3)),
]
# The program's start opens one log file; a few more would be rotations of
# real records, hundreds a runaway rotation.
MAX_LOG_FILES = 3


class LongLogRecordTest(unittest.TestCase):
    def test_long_records_neither_hang_the_program_nor_fill_its_log_folder(self):
        for name, vell, method, target, body, logged in CASES:
            with self.subTest(name):
                home = tempfile.TemporaryDirectory()
                self.addCleanup(home.cleanup)
                template = tempfile.NamedTemporaryFile(suffix=".xml")
                self.addCleanup(template.close)
                template.write(package(vell=vell))
                template.flush()
                server = Server(home.name, arguments=["-x", template.name])
                self.addCleanup(server.close)

                face = Face(server)
                status, _ = face.request(method, target, body)
                self.assertIn(status, (200, 400))
                started = time.monotonic()
                self.assertEqual(face.request("GET", "api/version")[0], 200)
                self.assertLess(time.monotonic() - started, 5)

                files = glob.glob(os.path.join(home.name, ".Nesk", "logs", "*"))
                self.assertLessEqual(len(files), MAX_LOG_FILES)
                text = b""
                for file in files:
                    with open(file, "rb") as log:
                        text += log.read()
                self.assertIn(logged, text)
                server.close()


if __name__ == "__main__":
    unittest.main()
