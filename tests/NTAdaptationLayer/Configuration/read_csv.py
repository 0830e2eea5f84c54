"""Reads a CSV report as Python's csv module does: prints one JSON object with
the first line ("sep") as it stands and the rows after it ("rows"), each a
list of fields.

Usage: read_csv.py REPORT.csv
"""

import csv
import json
import sys

with open(sys.argv[1], newline="", encoding="utf-8") as report:
    separator = report.readline()
    rows = list(csv.reader(report, delimiter=",", quotechar='"', strict=True))
print(json.dumps({"sep": separator, "rows": rows}))
