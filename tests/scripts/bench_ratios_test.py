#!/usr/bin/env python3
"""scripts/lib/bench_ratios.py: which benchmarks are set against a floor, the
ratios it prints for them, and the runs that reported an error.

Usage: bench_ratios_test.py SOURCE_DIR
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None


def run(name, time, counters=None, run_type="iteration"):
    result = {"name": name, "run_type": run_type, "iterations": 300, "real_time": time, "cpu_time": 1.0,
              "time_unit": "us"}
    result.update(counters or {})
    return result


class BenchRatios(unittest.TestCase):
    def report(self, benchmarks):
        """The helper's lines and exit status for these runs."""
        with tempfile.NamedTemporaryFile("w", suffix=".json") as file:
            json.dump({"context": {}, "benchmarks": benchmarks}, file)
            file.flush()
            done = subprocess.run([sys.executable, SCRIPT, file.name], capture_output=True, timeout=60, check=False)
        return done.stdout.decode().splitlines(), done.returncode

    def ratios(self, benchmarks):
        lines, status = self.report(benchmarks)
        self.assertEqual(status, 0)
        return lines

    def test_each_benchmark_against_the_floor_of_the_same_arguments(self):
        lines = self.ratios([
            run("FanOut/1/manual_time", 30.0, {"p50_us": 20.0, "p99_us": 60.0}),
            run("FanOut/1000/manual_time", 2100.0, {"p50_us": 2000.0, "p99_us": 3300.0}),
            run("FanOutFloor/1/manual_time", 30.0, {"p50_us": 20.0, "p99_us": 40.0}),
            run("FanOutFloor/1000/manual_time", 1000.0, {"p50_us": 1000.0, "p99_us": 2000.0}),
            # No floor of its own, an aggregate of a floored one, a floor
            # without its benchmark: none gives a line.
            run("Encode/64", 5.0),
            run("FanOut/1000/manual_time_mean", 2100.0, run_type="aggregate"),
            run("ParseFloor/1", 1.0),
        ])
        self.assertEqual(lines, [
            "FanOut/1/manual_time against its floor: time 1.00, p50_us 1.00, p99_us 1.50",
            "FanOut/1000/manual_time against its floor: time 2.10, p50_us 2.00, p99_us 1.65",
            "  target p50_us 2.00 (target <= 1.20) MISSED",
            "  target p99_us 1.65 (target <= 1.20) MISSED",
        ])

    def test_a_target_is_met_at_its_bound(self):
        lines = self.ratios([
            run("FanOut/100/manual_time", 120.0, {"p50_us": 120.0, "p99_us": 300.0}),
            run("FanOutFloor/100/manual_time", 100.0, {"p50_us": 100.0, "p99_us": 200.0}),
        ])
        self.assertEqual(lines[1:], [
            "  target p50_us 1.20 (target <= 1.20) met",
            "  target p99_us 1.50 (target <= 1.20) MISSED",
        ])

    def test_counters_only_one_side_reports_are_left_out(self):
        lines = self.ratios([
            run("Send/8", 4.0, {"p99_us": 9.0, "bytes": 3.0}),
            run("SendFloor/8", 2.0, {"p99_us": 3.0}),
        ])
        self.assertEqual(lines, ["Send/8 against its floor: time 2.00, p99_us 3.00"])

    def test_a_run_that_reported_an_error_is_named_and_fails(self):
        lost = run("RequestWithImmediateReply", 0.0)
        lost.update({"error_occurred": True, "error_message": "a reply was lost"})
        lines, status = self.report([
            lost,
            run("FanOut/1", 3.0),
            run("FanOutFloor/1", 2.0),
        ])
        self.assertEqual(lines, [
            "RequestWithImmediateReply failed: a reply was lost",
            "FanOut/1 against its floor: time 1.50",
        ])
        self.assertEqual(status, 1)


if __name__ == "__main__":
    SCRIPT = os.path.join(sys.argv[1], "scripts", "lib", "bench_ratios.py")
    unittest.main(argv=sys.argv[:1], verbosity=2)
