#!/usr/bin/env python3
"""What filtered log statements cost: one benchmark of two builds, the one
with its log statements in and filtered (as the server runs) and the one with
them compiled out, run in turn ROUNDS times each, so that a change of the
machine's load hits both alike. Prints the median over the rounds of each
build's p50 and p99 (the benchmark's counters p50_us and p99_us) and the
ratios of the filtered build to the other, the p50 ratio beside its target.
Exit status 1 when a run fails; a target missed is printed, not failed.

Usage: log_filter_ratio.py FILTERED_PROGRAM COMPILED_OUT_PROGRAM BENCHMARK
  BENCHMARK is the exact name of one Google Benchmark of both programs
  (BM_ItemRead, say).
"""

import json
import os
import statistics
import subprocess
import sys
import tempfile

ROUNDS = 5
TARGET = 1.05
COUNTERS = ("p50_us", "p99_us")


def run(program, benchmark, work):
    """The benchmark's counters from one run of the program."""
    out = os.path.join(work, "result.json")
    subprocess.run([program, "--benchmark_filter=^%s(/|$)" % benchmark, "--benchmark_out=%s" % out, "--benchmark_out_format=json", "--benchmark_color=false"],
                   check=True, stdout=subprocess.DEVNULL)
    with open(out) as file:
        runs = [entry for entry in json.load(file)["benchmarks"] if entry.get("run_type") == "iteration"]
    if len(runs) != 1 or runs[0].get("error_occurred"):
        raise RuntimeError("%s %s: %s" % (program, benchmark, runs))
    return {counter: runs[0][counter] for counter in COUNTERS}


def main(filtered, compiled_out, benchmark):
    samples = {"filtered": [], "compiled out": []}
    with tempfile.TemporaryDirectory() as work:
        for _ in range(ROUNDS):
            samples["filtered"].append(run(filtered, benchmark, work))
            samples["compiled out"].append(run(compiled_out, benchmark, work))
    medians = {build: {counter: statistics.median(run[counter] for run in runs) for counter in COUNTERS}
               for build, runs in samples.items()}
    print("%s, median of %d alternating runs each, microseconds:" % (benchmark, ROUNDS))
    for build, figures in medians.items():
        print("  log statements %-13s p50 %8.2f  p99 %8.2f" % (build, figures["p50_us"], figures["p99_us"]))
    ratios = {counter: medians["filtered"][counter] / medians["compiled out"][counter] for counter in COUNTERS}
    verdict = "met" if ratios["p50_us"] <= TARGET else "MISSED"
    print("target filtered / compiled out p50 %.3f <= %.2f %s (p99 %.3f)" % (
        ratios["p50_us"], TARGET, verdict, ratios["p99_us"]))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    try:
        sys.exit(main(*sys.argv[1:]))
    except (subprocess.CalledProcessError, RuntimeError, OSError, ValueError, KeyError) as error:
        print("log filter comparison failed: %s" % error)
        sys.exit(1)
