#!/usr/bin/env python3
"""End-to-end tests of TolvoBackendService against hostile input: packages
built to get past the reader's limits and bodies nesting past the JSON bound.
The sizes stay small enough for a sanitized program; the reader's and the
JSON parser's own tests take the multi-MiB cases.
An upload is answered 400 while the running project stays and the program
serves on; the same package as the start-up template ends the program with
"Backend-ERROR: " and the reader's text, exit status 1. Real sockets on
127.0.0.1."""

import os
import subprocess
import tempfile
import unittest

from http_service_test import BIN, Server

HEADER = (b"<Header><Name>Hostile</Name><Description>d</Description><Version>1</Version><Owner>o</Owner>"
          b"<Timestamp>2024-03-05T14:07:09+0000</Timestamp></Header>")


def package(body=b"", header=HEADER):
    return b"<Package>" + header + b"<Body>" + body + b"</Body></Package>"


def nested(levels, open_tag=b"<a>"):
    return package(open_tag * levels + b"</a>" * levels)


def laughs():
    entities = b'<!ENTITY lol0 "lol">'
    for level in range(1, 10):
        entities += b"<!ENTITY lol%d \"%s\">" % (level, b"&lol%d;" % (level - 1) * 10)
    return b"<!DOCTYPE Package [" + entities + b"]>" + package(header=HEADER.replace(b"Hostile", b"&lol9;"))


NOT_WELL_FORMED = b"not well-formed (invalid token) at line 1, column "
# name, package, the start of the reader's text
HOSTILE = [
    ("deep nesting", nested(50000), b"XML nesting deeper than 64 levels.\n"),
    ("deep nesting, quotes in element names", nested(50000, b'<a">'), NOT_WELL_FORMED),
    ("deep nesting, quotes in attribute names", nested(50000, b"<a x\"=''>"), NOT_WELL_FORMED),
    ("deep nesting behind a DOCTYPE with a form feed", b"<!DOCTYPE p\f[ ]>" + nested(50000), NOT_WELL_FORMED),
    ("deep nesting behind an internal subset", b"<!DOCTYPE p [ <!ENTITY a '<a>'> ]>" + nested(50000),
     b"DOCTYPE declarations are not allowed.\n"),
    ("billion laughs", laughs(), b"DOCTYPE declarations are not allowed.\n"),
    ("external entity",
     b'<!DOCTYPE Package [<!ENTITY f SYSTEM "/etc/passwd">]>' + package(header=HEADER.replace(b"Hostile", b"&f;")),
     b"DOCTYPE declarations are not allowed.\n"),
    ("siblings past the element limit", package(b"<a/>" * 150000), b"XML with more than 100000 elements.\n"),
    ("invalid UTF-8", package(header=HEADER.replace(b"Hostile", b"\xff\xfe")), NOT_WELL_FORMED),
]


class HostileUploads(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def request(self, method, target, body=None):
        return self.server.request(method, target, body)

    def assert_serving(self, project):
        self.assertEqual(self.request("GET", "/api/version")[0], 200)
        self.assertEqual(self.request("GET", "/api/v1/system"), (200, project))
        self.assertIsNone(self.server.process.poll())

    def test_packages_are_refused_and_the_project_stays(self):
        status, project = self.request("GET", "/api/v1/system")
        self.assertEqual(status, 200)
        for name, text, _ in HOSTILE:
            with self.subTest(name=name):
                self.assertEqual(self.request("POST", "/api/v1/system", text), (400, b""))
                self.assert_serving(project)

    def test_bodies_nesting_past_the_bound_are_refused(self):
        status, project = self.request("GET", "/api/v1/system")
        self.assertEqual(status, 200)
        brackets = b"[" * (1024 * 1024)
        past = b'{"x":' + b"[" * 100 + b"]" * 100 + b"}"
        cases = [
            ("POST", "/api/v1/system/devices", brackets),
            ("PUT", "/api/v1/components/DeviceLayerImpl/settings", brackets),
            ("PUT", "/api/v1/components/DeviceLayerImpl/settings", past),
        ]
        for method, target, body in cases:
            with self.subTest(target=target, size=len(body)):
                self.assertEqual(self.request(method, target, body), (400, b""))
                self.assert_serving(project)
        at_bound = b'{"x":' + b"[" * 99 + b"]" * 99 + b"}"
        self.assertEqual(self.request("PUT", "/api/v1/components/DeviceLayerImpl/settings", at_bound), (200, b""))


class HostileTemplates(unittest.TestCase):
    def test_start_up_refuses_them(self):
        with tempfile.TemporaryDirectory() as home:
            env = dict(os.environ, HOME=home)
            template = os.path.join(home, "template.xml")
            for name, text, message in HOSTILE:
                with self.subTest(name=name):
                    with open(template, "wb") as file:
                        file.write(text)
                    result = subprocess.run([BIN, "127.0.0.1", "-x", template], capture_output=True, timeout=60,
                                            env=env)
                    self.assertEqual(result.returncode, 1)
                    self.assertTrue(result.stderr.startswith(b"Backend-ERROR: " + message), result.stderr)
                    self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)
                    self.assertNotIn(b"HTTP Service started", result.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
