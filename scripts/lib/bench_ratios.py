#!/usr/bin/env python3
"""Prints the ratios of each benchmark to its floor, from the JSON output of a
Google Benchmark program: "<Name>Floor/<arguments>" is the reference of
"<Name>/<arguments>". The ratios are those of the real time per iteration and
of every counter the two report (p50_us and p99_us, for example); above 1 the
benchmark is slower than its floor. A benchmark run in repetitions (best
interleaved with its floor's, as --benchmark_enable_random_interleaving does)
is taken as the median of its repetitions, figure by figure, and so is its
floor: one repetition hit by a burst of machine load moves neither. A run
that reported an error is named with its message, and the exit status is
then 1: the program itself ends with 0 either way.

Usage: bench_ratios.py RESULT.json
"""

import json
import statistics
import sys

# Targets as ratios to the floor: benchmark, then each figure's upper bound.
TARGETS = {
    "FanOut/100": {"p50_us": 1.2, "p99_us": 1.2},
    "FanOut/1000": {"p50_us": 1.2, "p99_us": 1.2},
}

# Members of a run that are not figures.
NOT_FIGURES = {
    "family_index", "per_family_instance_index", "repetitions", "repetition_index", "threads", "iterations",
    "cpu_time", "real_time", "repetitions_taken",
}


def figures(run):
    """The run's numeric counters, by name."""
    return {key: value for key, value in run.items()
            if isinstance(value, (int, float)) and not isinstance(value, bool) and key not in NOT_FIGURES}


def medians(repetitions):
    """One run whose real time and figures are the medians of the
    repetitions', with their count."""
    run = dict(repetitions[0])
    run["real_time"] = statistics.median(r["real_time"] for r in repetitions)
    for key in figures(run):
        run[key] = statistics.median(r[key] for r in repetitions if key in r)
    run["repetitions_taken"] = len(repetitions)
    return run


def main(path):
    with open(path) as file:
        runs = [run for run in json.load(file).get("benchmarks", []) if run.get("run_type") == "iteration"]
    repetitions = {}
    for run in runs:
        if not run.get("error_occurred"):
            repetitions.setdefault(run["name"], []).append(run)
    by_name = {name: medians(runs_of_name) for name, runs_of_name in repetitions.items()}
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
        count = min(run["repetitions_taken"], floor["repetitions_taken"])
        taken = " (medians of %d repetitions)" % count if count > 1 else ""
        print("%s against its floor%s: %s" % (name, taken, ", ".join(ratios)))
        targets = next((t for prefix, t in TARGETS.items() if name == prefix or name.startswith(prefix + "/")), {})
        for key, limit in targets.items():
            if theirs.get(key) and key in ours:
                ratio = ours[key] / theirs[key]
                print("  target %s %.2f (target <= %.2f) %s" % (key, ratio, limit, "met" if ratio <= limit else "MISSED"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
