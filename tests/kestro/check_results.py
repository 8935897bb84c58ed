#!/usr/bin/env python3
"""Checks kestro's results files: the JSON document against the results
schema, and, when given, that the CSV holds exactly the document's figures.

    check_results.py SCHEMA DOCUMENT [CSV]

Prints what is wrong and exits 1; exits 0 when both are right.
"""
import csv
import json
import math
import sys

import jsonschema

HEADER = ["program", "mode", "file_kb", "reclen_kb", "streams", "phase", "stream",
          "host", "force", "test", "figure", "status", "value", "unit", "repetition", "start_s"]
UNITS = {"average": "ops/s", "best": "ops/s", "worst": "ops/s", "count": "", "total_seconds": "s"}


def expected_rows(doc):
    for run in doc["metadata"]["runs"]:
        for op in run["operations"]:
            for fig in ("average", "best", "worst", "count", "total_seconds"):
                v = op.get(fig)
                if isinstance(v, dict):
                    v = v["value"]
                yield (str(run["force"]), op["operation"], fig, op["status"], v, UNITS[fig])


def check_csv(doc, path, problems):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    if not rows or rows[0] != HEADER:
        problems.append("CSV header is %r" % (rows[0] if rows else None))
        return
    want = list(expected_rows(doc))
    got = rows[1:]
    if len(got) != len(want):
        problems.append("CSV has %d rows, the document %d figures" % (len(got), len(want)))
        return
    for n, (row, w) in enumerate(zip(got, want), start=2):
        if len(row) != len(HEADER):
            problems.append("CSV line %d has %d fields" % (n, len(row)))
            continue
        fields = dict(zip(HEADER, row))
        if fields["program"] != "kestro" or fields["mode"] != "metadata":
            problems.append("CSV line %d: program %r mode %r" % (n, fields["program"], fields["mode"]))
        force, test, fig, status, value, unit = w
        if (fields["force"], fields["test"], fields["figure"], fields["status"], fields["unit"]) != (
                force, test, fig, status, unit):
            problems.append("CSV line %d is %r, the document says %r" % (n, row, w))
        if value is None:
            if fields["value"] != "":
                problems.append("CSV line %d has a value the document does not" % n)
        elif fields["value"] == "" or not math.isclose(float(fields["value"]), value,
                                                        rel_tol=1e-15, abs_tol=0):
            problems.append("CSV line %d value %r, the document %r" % (n, fields["value"], value))


def main():
    schema_path, doc_path = sys.argv[1], sys.argv[2]
    with open(schema_path) as f:
        schema = json.load(f)
    with open(doc_path) as f:
        doc = json.load(f)
    problems = ["schema: %s at %s" % (e.message, "/".join(map(str, e.absolute_path)))
                for e in jsonschema.Draft202012Validator(schema).iter_errors(doc)]
    if not problems and len(sys.argv) > 3:
        check_csv(doc, sys.argv[3], problems)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
