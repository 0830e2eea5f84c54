#!/usr/bin/env python3
"""The command line of TolvoBackendService, run as a real process.

Usage: command_line_test.py PROGRAM VERSION_TEXT
Each run gets a fresh HOME folder of its own; exact standard output, standard
error and exit status are compared.
"""

import os
import subprocess
import sys
import tempfile
import unittest

PROGRAM = None
VERSION = None

USAGE = (
    "\n"
    "Usage: TolvoBackendService httpnetwork httpport [options]\n"
    "\n"
    "Examples:\n"
    "       TolvoBackendService 192.168.1.1 8080\n"
    "\n"
    "Options:\n"
    "  -h [ --help ]              Print help.\n"
    "  -b [ --httpnetwork ] arg   Http service interface address\n"
    "  -p [ --httpport ] arg      Http service port.\n"
    "  -d [ --devicenetwork ] arg Device Network interface address.\n"
    "                             * If not set, value from --httpnetwork is used.\n"
    "  -v [ --version ]           Print version information and exit.\n"
    "  -x [ --file ] arg          Template Project file to recall from start. \n"
    "                             Default is to omit.\n"
    "\n"
)


def run(arguments):
    """Runs the program with a fresh HOME; returns (stdout, stderr, status, home files)."""
    with tempfile.TemporaryDirectory(dir=os.environ.get("HOME")) as home:
        environment = dict(os.environ, HOME=home)
        done = subprocess.run(
            [PROGRAM] + arguments,
            env=environment,
            capture_output=True,
            timeout=60,
            check=False,
        )
        files = sorted(
            os.path.relpath(os.path.join(folder, name), home)
            for folder, _, names in os.walk(home)
            for name in names
        )
        return done.stdout.decode(), done.stderr.decode(), done.returncode, files


class CommandLine(unittest.TestCase):
    def test_cases(self):
        error = "CommandLine-ERROR: "
        cases = [
            # arguments, stdout, stderr, exit status
            ([], USAGE, error + "No http network specified.\n", 1),
            (["-h"], USAGE, "", 0),
            (["--help", "127.0.0.1", "8080"], USAGE, "", 0),
            (["-v"], VERSION + "\n", "", 0),
            (["127.0.0.1", "--version"], VERSION + "\n", "", 0),
            # help comes before version
            (["-v", "-h"], USAGE, "", 0),
            (["127.0.0.1", "8080", "9090"], USAGE,
             error + "option '--httpport' cannot be specified more than once\n", 1),
            (["--bogus"], USAGE, error + "unrecognised option '--bogus'\n", 1),
            (["127.0.0.1", "-p"], USAGE,
             error + "the required argument for option '--httpport' is missing\n", 1),
            (["-d", "127.0.0.1"], USAGE, error + "No http network specified.\n", 1),
            # A run without a port serves on a free one: the HTTP service's
            # end-to-end test starts the program that way.
        ]
        for arguments, stdout, stderr, status in cases:
            with self.subTest(arguments=arguments):
                out, err, code, files = run(arguments)
                self.assertEqual(out, stdout)
                self.assertEqual(err, stderr)
                self.assertEqual(code, status)
                # Nothing here writes a log record, so no log file appears.
                self.assertEqual(files, [])

    def test_version_is_a_release_text(self):
        self.assertRegex(VERSION, r"^v\d+\.\d+\.\d+")


if __name__ == "__main__":
    PROGRAM, VERSION = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
