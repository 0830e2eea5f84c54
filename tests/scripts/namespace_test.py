#!/usr/bin/env python3
"""The private network namespace of scripts/lib/common.sh (tolvo_run_isolated),
which scripts/test and scripts/bench run everything in.

With fake id, unshare and ip programs first on PATH: which unshare option is
used for root and for other users, and that nothing runs when no namespace can
be made. Then for real, as the user nobody where setpriv allows it: the
command runs in a namespace other than the caller's, or not at all.

Usage: namespace_test.py SOURCE_DIR
"""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import textwrap
import unittest

COMMON = None

# unshare: logs its option; succeeds only for the options listed in
# FAKE_UNSHARE_WORKS, then runs the rest of its arguments (the fake ip keeps
# the host's loopback untouched).
FAKES = {
    "id": """\
        #!/bin/sh
        [ "$1" = "-u" ] && echo "$FAKE_UID"
        """,
    "unshare": """\
        #!/bin/sh
        printf "%s\\n" "$1" >>"$FAKE_LOG"
        case " $FAKE_UNSHARE_WORKS " in *" $1 "*) ;; *) exit 1 ;; esac
        shift
        exec "$@"
        """,
    "ip": """\
        #!/bin/sh
        echo "ip $*" >>"$FAKE_LOG"
        """,
}


def run_isolated(command, env):
    """Runs tolvo_run_isolated with the command; returns the finished process."""
    script = 'source "$1"; shift; tolvo_run_isolated "$@"'
    return subprocess.run(["bash", "-c", script, "bash", COMMON] + command, env=env, capture_output=True,
                          timeout=60, check=False)


class FakeNamespace(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        for name, text in FAKES.items():
            path = os.path.join(self.folder, name)
            with open(path, "w") as file:
                file.write(textwrap.dedent(text))
            os.chmod(path, stat.S_IRWXU)
        self.log = os.path.join(self.folder, "log")

    def tearDown(self):
        shutil.rmtree(self.folder)

    def test_option_by_user(self):
        cases = [
            # uid, options that work, options tried, option used (None: refused)
            ("0", "-n -rn", ["-n"], "-n"),
            ("0", "-rn", ["-n", "-rn"], "-rn"),
            ("1000", "-n -rn", ["-rn"], "-rn"),
            ("1000", "-n", ["-rn"], None),
            ("0", "", ["-n", "-rn"], None),
        ]
        for uid, works, tried, used in cases:
            with self.subTest(uid=uid, works=works):
                if os.path.exists(self.log):
                    os.remove(self.log)
                env = dict(os.environ, PATH=self.folder + ":" + os.environ["PATH"], FAKE_UID=uid,
                           FAKE_UNSHARE_WORKS=works, FAKE_LOG=self.log)
                done = run_isolated(["echo", "ran"], env)
                with open(self.log) as file:
                    calls = file.read().split("\n")[:-1]
                options = [call for call in calls if not call.startswith("ip ")]
                if used is None:
                    self.assertEqual(done.returncode, 1)
                    self.assertEqual(done.stdout, b"")
                    self.assertIn(b"cannot make a private network namespace", done.stderr)
                    self.assertEqual(options, tried)
                else:
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertEqual(done.stdout, b"ran\n")
                    # Probed, then used; loopback brought up each time.
                    self.assertEqual(options, tried + [used])
                    self.assertEqual(calls[-1], "ip link set lo up")


class RealNamespace(unittest.TestCase):
    def test_nobody_never_runs_in_the_callers_namespace(self):
        setpriv = shutil.which("setpriv")
        if os.geteuid() != 0 or not setpriv:
            self.skipTest("needs root and setpriv to become nobody")
        ours = os.readlink("/proc/self/ns/net")
        # The checkout may sit in a directory only its owner can enter: nobody
        # sources a copy it can read.
        with tempfile.TemporaryDirectory() as readable:
            os.chmod(readable, 0o755)
            lib = os.path.join(readable, "scripts", "lib")
            os.makedirs(lib, mode=0o755)
            common = shutil.copy(COMMON, lib)
            os.chmod(common, 0o644)
            done = subprocess.run(
                [setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", "bash", "-c",
                 'source "$1"; tolvo_run_isolated readlink /proc/self/ns/net', "bash", common],
                capture_output=True, timeout=60, check=False, cwd="/")
        if done.returncode == 0:
            namespace = done.stdout.decode().strip()
            self.assertTrue(namespace.startswith("net:["), done.stdout)
            self.assertNotEqual(namespace, ours)
        else:
            # This kernel gives nobody no user namespace: refused, not run.
            self.assertEqual(done.returncode, 1)
            self.assertEqual(done.stdout, b"")
            self.assertIn(b"cannot make a private network namespace", done.stderr)


if __name__ == "__main__":
    COMMON = os.path.join(sys.argv[1], "scripts", "lib", "common.sh")
    unittest.main(argv=sys.argv[:1], verbosity=2)
