#!/usr/bin/env python3
"""scripts/lib/build_times.py: which compile units of ninja's log belong to
the run, which tests of ctest's JUnit report ran and how, and the wall times
it prints.

Usage: build_times_test.py SOURCE_DIR
"""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None

# Lines of .ninja_log: start and end in milliseconds, mtime, output, hash.
EARLIER_BUILD = [
    "0\t90000\t1\tCommon/CMakeFiles/Common.dir/src/Old.cpp.o\taa",
]
THIS_BUILD = [
    "0\t4000\t2\tCommon/CMakeFiles/Common.dir/src/DeviceID.cpp.o\tbb",
    "100\t2100\t2\ttests/Common/CMakeFiles/CommonHeaderUnits.dir/header-units/CommonHeaderUnits/Common_IDevice.cpp.o\tcc",
    "200\t9200\t2\ttests/Common/CMakeFiles/CommonTests.dir/DeviceIDTest.cpp.o\tdd",
    "9300\t12300\t2\ttests/Common/CommonTests\tee",
    # The same output again later in the run: the later time counts.
    "12400\t13400\t3\tCommon/CMakeFiles/Common.dir/src/DeviceID.cpp.o\tbb",
]
JUNIT = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="Linux" tests="3" failures="1" disabled="0" skipped="1" hostname="" time="0" timestamp="">
  <testcase name="DeviceIDTest.Parses" classname="DeviceIDTest.Parses" time="0.5" status="run"/>
  <testcase name="VellDeviceTreesEndToEnd" classname="VellDeviceTreesEndToEnd" time="39.25" status="fail">
    <failure message="Failed"/>
  </testcase>
  <testcase name="Skipped.One" classname="Skipped.One" time="0" status="notrun"><skipped message="Disabled"/></testcase>
</testsuite>
"""


class BuildTimes(unittest.TestCase):
    def report(self, log_lines, from_line):
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, ".ninja_log")
            with open(log, "w") as file:
                file.write("# ninja log v5\n" + "\n".join(log_lines) + "\n")
            junit = os.path.join(folder, "times.xml")
            with open(junit, "w") as file:
                file.write(JUNIT)
            done = subprocess.run(
                [sys.executable, SCRIPT, "--ninja-log", log, "--from-line", str(from_line), "--junit", junit,
                 "--marks", "1000", "1002.5", "1125", "1200"],
                capture_output=True, timeout=60, check=True)
        return done.stdout.decode().splitlines()

    def test_wall_times_of_each_step(self):
        lines = self.report(EARLIER_BUILD + THIS_BUILD, 2)
        self.assertIn("configure     2.5 s (0:02)", lines)
        self.assertIn("build       122.5 s (2:02)", lines)
        self.assertIn("test         75.0 s (1:15)", lines)
        self.assertIn("total       200.0 s (3:20)", lines)

    def test_units_of_this_run_only_slowest_first(self):
        lines = self.report(EARLIER_BUILD + THIS_BUILD, 2)
        units = lines[lines.index("== Compile units: 3 built, 12.0 s summed (header checks: 1, 2.0 s)") + 1:][:3]
        self.assertEqual(units, [
            "    9.0 s  tests/Common/CMakeFiles/CommonTests.dir/DeviceIDTest.cpp.o",
            "    2.0 s  tests/Common/CMakeFiles/CommonHeaderUnits.dir/header-units/CommonHeaderUnits/"
            "Common_IDevice.cpp.o",
            "    1.0 s  Common/CMakeFiles/Common.dir/src/DeviceID.cpp.o",
        ])

    def test_a_log_shorter_than_where_the_run_began_is_read_whole(self):
        # ninja rewrote its log during the run: every line left is the run's.
        lines = self.report(EARLIER_BUILD, 50)
        self.assertIn("== Compile units: 1 built, 90.0 s summed (header checks: 0, 0.0 s)", lines)

    def test_tests_slowest_first_with_failures_and_skips_named(self):
        lines = self.report(THIS_BUILD, 1)
        tests = lines[lines.index("== Tests: 3 run (failed 1, run 1, skipped 1), 39.8 s summed") + 1:]
        self.assertEqual(tests, [
            "   39.2 s  VellDeviceTreesEndToEnd  (failed)",
            "    0.5 s  DeviceIDTest.Parses",
            "    0.0 s  Skipped.One  (skipped)",
        ])


if __name__ == "__main__":
    SCRIPT = os.path.join(sys.argv[1], "scripts", "lib", "build_times.py")
    unittest.main(argv=sys.argv[:1], verbosity=2)
