#!/usr/bin/python3
"""Reads an --xlsx workbook back and checks it against the -R text tables of
the same run, cell by cell, and checks that each chart's series point at the
cells of their table.

    check_xlsx.py single WORKBOOK REPORT_TEXT
    check_xlsx.py throughput WORKBOOK REPORT_TEXT STREAM_COUNTS (e.g. 1,2)

Prints one line per status comment found ("comment SHEET!CELL TEXT") and
"ok" at the end; exits 1 with the differences otherwise.
"""
import re
import sys

import openpyxl
from openpyxl.utils import get_column_letter

SINGLE_TITLES = [
    "Writer report", "Re-writer report", "Reader report", "Re-Reader report",
    "Random read report", "Random write report", "Backward read report",
    "Record rewrite report", "Stride read report", "Fwrite report",
    "Re-Fwrite report", "Fread report", "Re-Fread report",
]
CPU_SUFFIX = " CPU utilization report (Zero values should be ignored)"
PHASE_TITLES = [
    "Initial write", "Rewrite", "Read", "Re-read", "Reverse Read", "Stride read",
    "Random read", "Mixed workload", "Random write", "Pwrite", "Pread",
]

problems = []


def fail(text):
    problems.append(text)


def quoted(line):
    m = re.fullmatch(r'"(.*)"', line.strip())
    return m.group(1) if m else None


# ---- The -R text ----

def parse_single(text):
    """{title: (record lengths, [(file size, [values])])} of every table."""
    tables = {}
    lines = text.split("\n")
    known = set(SINGLE_TITLES) | {t.replace(" report", "") + CPU_SUFFIX for t in SINGLE_TITLES}
    i = 0
    while i < len(lines):
        title = quoted(lines[i])
        if title in known and i + 1 < len(lines):
            heading = [int(x) for x in re.findall(r'"(\d+)"', lines[i + 1])]
            rows = []
            i += 2
            while i < len(lines) and lines[i].startswith('"'):
                m = re.match(r'"(\d+)"(.*)', lines[i])
                rows.append((int(m.group(1)), [float(v) for v in m.group(2).split()]))
                i += 1
            tables[title] = (heading, rows)
            continue
        i += 1
    return tables


def parse_throughput(text):
    """{'rates'|'cpu': (axis word, record KB, unit, [(title, [values])])}."""
    tables = {}
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        m = re.fullmatch(r'"(Throughput|CPU utilization) report Y-axis is type of test '
                         r'X-axis is number of (\w+)"', lines[i])
        if not m:
            i += 1
            continue
        kind = "rates" if m.group(1) == "Throughput" else "cpu"
        record = int(re.search(r"Record size = (\d+) Kbytes", lines[i + 1]).group(1))
        unit = re.search(r'"Output is in (.*)"', lines[i + 2]).group(1)
        rows = []
        i += 3
        while i < len(lines):
            r = re.match(r'"\s*([^"]*?) "(.*)', lines[i])
            if r and r.group(1) in PHASE_TITLES:
                rows.append((r.group(1), [float(v) for v in r.group(2).split()]))
            elif lines[i].strip() and not r:
                break
            elif r and r.group(1) not in PHASE_TITLES:
                break
            i += 1
        tables[kind] = (m.group(2), record, unit, rows)
    return tables


# ---- The workbook ----

def find_row(ws, text, column=1):
    for row in ws.iter_rows(min_col=column, max_col=column):
        if row[0].value == text:
            return row[0].row
    return None


def header_map(ws, row):
    """{number in the header line: column}."""
    out = {}
    for cell in ws[row][1:]:
        if isinstance(cell.value, (int, float)):
            out[int(cell.value)] = cell.column
    return out


def row_map(ws, first):
    """{label of column A: row} from first down to the first empty label."""
    out = {}
    r = first
    while ws.cell(r, 1).value is not None:
        v = ws.cell(r, 1).value
        out[int(v) if isinstance(v, (int, float)) else v] = r
        r += 1
    return out


def compare_cell(ws, row, col, expected, exact, where):
    cell = ws.cell(row, col)
    got = cell.value
    if cell.comment is not None:
        print("comment %s!%s%d %s" % (ws.title, get_column_letter(col), row,
                                       cell.comment.text.strip()))
    if expected == 0 and got is None:
        return
    if not isinstance(got, (int, float)) or isinstance(got, bool):
        fail("%s: text %s, workbook %r" % (where, expected, got))
        return
    # Figures carry thousands separators.
    if cell.number_format not in ("#,##0", "#,##0.00", "General"):
        fail("%s: number format %r, not grouped" % (where, cell.number_format))
    if exact and got != expected:
        fail("%s: text %s, workbook %r" % (where, expected, got))
    if not exact and abs(got - expected) > 0.0051:
        fail("%s: text %s, workbook %r" % (where, expected, got))


def check_table(ws, header_row, heading_by_position, rows, exact, title):
    """rows: [(row label, [values])]; heading_by_position: the text's column
    headings (None: the workbook's header in order)."""
    headers = header_map(ws, header_row)
    labels = row_map(ws, header_row + 1)
    columns = sorted(headers.values())
    seen = set()
    for label, values in rows:
        if label not in labels:
            fail("%s: no line for %s" % (title, label))
            continue
        for pos, v in enumerate(values):
            if heading_by_position is None:
                col = columns[pos] if pos < len(columns) else None
            else:
                col = headers.get(heading_by_position[pos])
            if col is None:
                fail("%s: no column for value %d of %s" % (title, pos, label))
                continue
            seen.add((labels[label], col))
            compare_cell(ws, labels[label], col, v, exact, "%s %s/%d" % (title, label, pos))
    # Nothing in the workbook that the text does not have.
    for r in labels.values():
        for c in columns:
            if (r, c) not in seen and ws.cell(r, c).value is not None:
                fail("%s: %s%d holds %r, the text has nothing there" %
                     (title, get_column_letter(c), r, ws.cell(r, c).value))
    return headers, labels


def ref(sheet, c1, r1, c2, r2):
    return "'%s'!$%s$%d:$%s$%d" % (sheet, get_column_letter(c1), r1, get_column_letter(c2), r2)


def check_chart(ws, header_row, labels, columns, names):
    """One line chart on ws: a series per labelled row, its categories the
    header line, its values that row, across the same columns."""
    charts = ws._charts
    if len(charts) != 1:
        fail("%s: %d charts" % (ws.title, len(charts)))
        return
    chart = charts[0]
    if chart.tagname != "lineChart":
        fail("%s: a %s" % (ws.title, chart.tagname))
    c1, c2 = min(columns), max(columns)
    series = list(chart.series)
    if len(series) != len(labels):
        fail("%s: %d series for %d lines" % (ws.title, len(series), len(labels)))
    for s, (label, row) in zip(series, sorted(labels.items(), key=lambda kv: kv[1])):
        cat = s.cat.numRef.f if s.cat.numRef is not None else s.cat.strRef.f
        if cat != ref(ws.title, c1, header_row, c2, header_row):
            fail("%s: categories %s" % (ws.title, cat))
        if s.val.numRef.f != ref(ws.title, c1, row, c2, row):
            fail("%s: values of %s are %s" % (ws.title, label, s.val.numRef.f))
        name = s.tx.v if s.tx is not None else None
        if name != names(label):
            fail("%s: series of %s is named %r" % (ws.title, label, name))
    for axis in (chart.x_axis, chart.y_axis):
        if axis.title is None:
            fail("%s: an axis without a title" % ws.title)
    if chart.legend is None:
        fail("%s: no legend" % ws.title)


def axis_text(axis):
    return "".join(r.t for p in axis.title.tx.rich.p for r in (p.r or []))


def check_single(wb, text):
    tables = parse_single(text)
    rate_titles = [t for t in SINGLE_TITLES if t in tables]
    if not rate_titles:
        fail("no -R tables in the text")
    sheets = set(wb.sheetnames)
    for t in SINGLE_TITLES:
        if (t in tables) != (t in sheets):
            fail("table %s: in the text %s, in the workbook %s" % (t, t in tables, t in sheets))
    for t in rate_titles:
        if t not in sheets:
            continue
        ws = wb[t]
        if ws["A1"].value != t:
            fail("%s: A1 is %r" % (t, ws["A1"].value))
        heading, rows = tables[t]
        header_row = 3
        headers, labels = check_table(ws, header_row, heading, rows, True, t)
        check_chart(ws, header_row, labels, headers.values(), lambda f: "%d KB file" % f)
        chart = ws._charts[0] if ws._charts else None
        if chart is not None and chart.x_axis.title is not None:
            if axis_text(chart.x_axis) != "Record length (KB)":
                fail("%s: x axis %r" % (t, axis_text(chart.x_axis)))
    cpu_titles = [t for t in tables if t.endswith(CPU_SUFFIX)]
    if cpu_titles:
        if "CPU utilization" not in sheets:
            fail("CPU tables in the text, no CPU sheet")
            return
        ws = wb["CPU utilization"]
        for t in cpu_titles:
            top = find_row(ws, t)
            if top is None:
                fail("CPU sheet: no table %s" % t)
                continue
            heading, rows = tables[t]
            check_table(ws, top + 1, heading, rows, False, t)
    elif "CPU utilization" in sheets:
        fail("a CPU sheet without CPU tables in the text")


LIVE_PHASES = {"initial writers": "Initial write", "rewriters": "Rewrite", "readers": "Read",
               "re-readers": "Re-read", "reverse readers": "Reverse Read",
               "stride readers": "Stride read", "random readers": "Random read",
               "mixed workload": "Mixed workload", "random writers": "Random write"}
LIVE_BLOCK = re.compile(
    r"\tChildren see throughput for *(\d+) (.+?) \t+= *([\d.]+) \S+/sec\n"
    r"(?:\tParent sees throughput for *\d+ .+? \t+= *([\d.]+) \S+/sec\n)?"
    r"\tMin throughput per (\w+) \t+= *([\d.]+) \S+/sec \n"
    r"\tMax throughput per \w+ \t+= *([\d.]+) \S+/sec\n"
    r"\tAvg throughput per \w+ \t+= *([\d.]+) \S+/sec\n"
    r"\tMin xfer \t+= *([\d.]+) \S+\n")


def check_live_figures(ws, text):
    """The phases' figures printed as they ran: each in its table of the
    throughput sheet, below the chart."""
    tables = {}  # title: {(phase title, streams): value}
    for m in LIVE_BLOCK.finditer(text.replace("\r", "")):
        n, phase, one = int(m.group(1)), LIVE_PHASES.get(m.group(2)), m.group(5)
        if phase is None:
            fail("a live block of an unknown phase %r" % m.group(2))
            continue
        for title, value in (("Parent sees throughput", m.group(4)),
                             ("Min throughput per " + one, m.group(6)),
                             ("Max throughput per " + one, m.group(7)),
                             ("Avg throughput per " + one, m.group(8)),
                             ("Min xfer", m.group(9))):
            if value is not None:
                tables.setdefault(title, {})[(phase, n)] = float(value)
    for title, cells in tables.items():
        top = find_row(ws, title)
        if top is None:
            fail("no table %r on the throughput sheet" % title)
            continue
        header = top + 4
        headers, labels = header_map(ws, header), row_map(ws, header + 1)
        for (phase, n), value in cells.items():
            if phase not in labels or n not in headers:
                fail("%s: no cell for %s with %d" % (title, phase, n))
                continue
            compare_cell(ws, labels[phase], headers[n], value, False, "%s %s/%d" % (title, phase, n))
    return len(tables)


def check_throughput(wb, text, streams):
    tables = parse_throughput(text)
    if "rates" not in tables:
        fail("no throughput report in the text")
        return
    word, record, unit, rows = tables["rates"]
    ws = wb["Throughput report"]
    title = "Throughput report Y-axis is type of test X-axis is number of %s" % word
    if ws["A1"].value != title:
        fail("A1 is %r" % ws["A1"].value)
    if ws["A2"].value != "Record size = %d Kbytes" % record:
        fail("A2 is %r" % ws["A2"].value)
    units = {"Kbytes/sec": "KB/s", "ops/sec": "ops/s"}
    if ws["A3"].value != "Output is in %s" % units.get(unit, unit):
        fail("A3 is %r" % ws["A3"].value)
    header_row = 5
    headers, labels = check_table(ws, header_row, None, rows, False, "Throughput report")
    if sorted(headers) != sorted(streams) or [ws.cell(header_row, c).value
                                              for c in sorted(headers.values())] != streams:
        fail("stream counts across are %r, not %r" % (sorted(headers), streams))
    if list(labels) != [r[0] for r in rows]:
        fail("phases down are %r, not %r" % (list(labels), [r[0] for r in rows]))
    check_chart(ws, header_row, labels, headers.values(), lambda p: p)
    chart = ws._charts[0] if ws._charts else None
    if chart is not None and chart.x_axis.title is not None:
        if axis_text(chart.x_axis) != "Number of %s" % word:
            fail("x axis %r" % axis_text(chart.x_axis))
    live = check_live_figures(ws, text)
    if live:
        print("live figures checked: %d tables" % live)
    if "cpu" in tables:
        if "CPU utilization" not in wb.sheetnames:
            fail("a CPU report in the text, no CPU sheet")
            return
        cpu = wb["CPU utilization"]
        _, _, _, cpu_rows = tables["cpu"]
        top = find_row(cpu, "CPU utilization report Y-axis is type of test X-axis is number of %s"
                       % word)
        if top is None:
            fail("CPU sheet without its title")
            return
        check_table(cpu, top + 4, None, cpu_rows, False, "CPU utilization")
    elif "CPU utilization" in wb.sheetnames:
        fail("a CPU sheet without a CPU report in the text")


def main():
    mode, book, report = sys.argv[1:4]
    wb = openpyxl.load_workbook(book)
    if wb.sheetnames[0] != "Run":
        fail("the first sheet is %r" % wb.sheetnames[0])
    run = wb["Run"]
    status = find_row(run, "Status")
    if status is None or run.cell(status, 2).value != "complete":
        fail("the Run sheet does not say the run was complete")
    text = open(report).read()
    if mode == "single":
        check_single(wb, text)
    else:
        check_throughput(wb, text, [int(n) for n in sys.argv[4].split(",")])
    if problems:
        print("\n".join(problems))
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
