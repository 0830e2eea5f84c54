#!/usr/bin/env python3
"""Prints where a run of scripts/test spent its time: the wall times of the
configure, build and test steps, the compile units the build ran (count, their
summed time, the 10 slowest) from ninja's log, and the tests (count, their
summed time, the 10 slowest) from ctest's JUnit report.

ninja appends one line per command to .ninja_log ("start end mtime output
hash", milliseconds since the build began); --from-line names the first line
this run wrote, so units of earlier builds are left out.

Usage: build_times.py --ninja-log FILE --from-line N --junit FILE
                      --marks STARTED CONFIGURED BUILT TESTED
(the marks in seconds since the epoch)
"""

import argparse
import os
import xml.etree.ElementTree as ElementTree

SLOWEST = 10


def compile_units(path, from_line):
    """(seconds, output) of every object file the run built; a later line of the
    same output replaces an earlier one, as it does for ninja."""
    units = {}
    try:
        with open(path) as file:
            lines = file.read().splitlines()
    except OSError:
        return []
    # ninja rewrites (recompacts) its log now and then: it is then shorter than
    # where this run began, and every line is taken.
    if from_line > len(lines):
        from_line = 0
    for line in lines[from_line:]:
        fields = line.split("\t")
        if line.startswith("#") or len(fields) < 4:
            continue
        start, end, output = int(fields[0]), int(fields[1]), fields[3]
        if output.endswith(".o") or output.endswith(".gch"):
            units[output] = (end - start) / 1000.0
    return sorted(((seconds, output) for output, seconds in units.items()), reverse=True)


def tests(path):
    """(seconds, name, outcome) of every test ctest ran."""
    try:
        root = ElementTree.parse(path).getroot()
    except (OSError, ElementTree.ParseError):
        return []
    found = []
    for case in root.iter("testcase"):
        outcome = case.get("status", "run")
        if case.find("failure") is not None:
            outcome = "failed"
        elif case.find("skipped") is not None:
            outcome = "skipped"
        found.append((float(case.get("time", 0.0)), case.get("name", "?"), outcome))
    return sorted(found, reverse=True)


def minutes(seconds):
    return "%7.1f s (%d:%02d)" % (seconds, int(seconds) // 60, int(seconds) % 60)


def report(arguments):
    lines = ["", "== Times (%d cores, load average %s)" % (
        len(os.sched_getaffinity(0)), " ".join("%.2f" % load for load in os.getloadavg()))]
    started, configured, built, tested = arguments.marks
    lines.append("configure %s" % minutes(configured - started))
    lines.append("build     %s" % minutes(built - configured))
    lines.append("test      %s" % minutes(tested - built))
    lines.append("total     %s" % minutes(tested - started))

    units = compile_units(arguments.ninja_log, arguments.from_line)
    header_checks = [unit for unit in units if "/header-units/" in unit[1]]
    lines.append("")
    lines.append("== Compile units: %d built, %.1f s summed (header checks: %d, %.1f s)" % (
        len(units), sum(seconds for seconds, _ in units),
        len(header_checks), sum(seconds for seconds, _ in header_checks)))
    for seconds, output in units[:SLOWEST]:
        lines.append("%7.1f s  %s" % (seconds, output))

    ran = tests(arguments.junit)
    outcomes = {}
    for _, _, outcome in ran:
        outcomes[outcome] = outcomes.get(outcome, 0) + 1
    lines.append("")
    lines.append("== Tests: %d run (%s), %.1f s summed" % (
        len(ran), ", ".join("%s %d" % item for item in sorted(outcomes.items())),
        sum(seconds for seconds, _, _ in ran)))
    for seconds, name, outcome in ran[:SLOWEST]:
        lines.append("%7.1f s  %s%s" % (seconds, name, "" if outcome in ("run", "passed") else "  (%s)" % outcome))
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--ninja-log", required=True)
    parser.add_argument("--from-line", type=int, default=0)
    parser.add_argument("--junit", required=True)
    parser.add_argument("--marks", type=float, nargs=4, required=True)
    print(report(parser.parse_args()))


if __name__ == "__main__":
    main()
