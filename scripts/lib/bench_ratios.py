#!/usr/bin/env python3
"""Prints the ratios of each benchmark to its floor, from the JSON output of a
Google Benchmark program: "<Name>Floor/<arguments>" is the reference of
"<Name>/<arguments>". The ratios are those of the real time per iteration and
of every counter the two report (p50_us and p99_us, for example); above 1 the
benchmark is slower than its floor. A run that reported an error is named
with its message, and the exit status is then 1: the program itself ends
with 0 either way.

Usage: bench_ratios.py RESULT.json
"""

import json
import sys

# Targets as ratios to the floor: benchmark, then each figure's upper bound.
TARGETS = {
    "FanOut/100": {"p50_us": 1.2, "p99_us": 1.2},
    "FanOut/1000": {"p50_us": 1.2, "p99_us": 1.2},
}

# Members of a run that are not figures.
NOT_FIGURES = {
    "family_index", "per_family_instance_index", "repetitions", "repetition_index", "threads", "iterations",
    "cpu_time", "real_time",
}


def figures(run):
    """The run's numeric counters, by name."""
    return {key: value for key, value in run.items()
            if isinstance(value, (int, float)) and not isinstance(value, bool) and key not in NOT_FIGURES}


def main(path):
    with open(path) as file:
        runs = [run for run in json.load(file).get("benchmarks", []) if run.get("run_type") == "iteration"]
    by_name = {run["name"]: run for run in runs if not run.get("error_occurred")}
    failed = [run for run in runs if run.get("error_occurred")]
    for run in failed:
        print("%s failed: %s" % (run["name"], run.get("error_message", "")))
    for name, run in by_name.items():
        family, slash, arguments = name.partition("/")
        floor = by_name.get(family + "Floor" + slash + arguments)
        if floor is None:
            continue
        ratios = []
        if floor["real_time"] > 0:
            ratios.append("time %.2f" % (run["real_time"] / floor["real_time"]))
        ours, theirs = figures(run), figures(floor)
        for key in sorted(ours):
            if theirs.get(key):
                ratios.append("%s %.2f" % (key, ours[key] / theirs[key]))
        print("%s against its floor: %s" % (name, ", ".join(ratios)))
        targets = next((t for prefix, t in TARGETS.items() if name == prefix or name.startswith(prefix + "/")), {})
        for key, limit in targets.items():
            if theirs.get(key) and key in ours:
                ratio = ours[key] / theirs[key]
                print("  target %s %.2f (target <= %.2f) %s" % (key, ratio, limit, "met" if ratio <= limit else "MISSED"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
