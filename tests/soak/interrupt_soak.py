#!/usr/bin/env python3
"""Interrupt soak: starts tamvel and kestro over and over, sends each run an
interrupt, a termination or a hang-up signal at a random moment, and checks
how the run ended.

    interrupt_soak.py --tamvel PATH --kestro PATH [--count N] [--seed S]

Each run must end within a few seconds of its signal, and:
  tamvel  exits 128 + the signal's number through its abort path ("tamvel: interrupted" ...
          "exiting tamvel"), with -R after the tables gathered so far (the
          rows of the live table that were finished must be in them, and
          with -b in the spreadsheet too); a throughput run's streams and
          their files go with it (a build without throughput runs says so
          and exits 2);
  kestro  exits 128 + the signal's number;
  both    print only whole, well-formed lines (the preamble as an
          uninterrupted run prints it, table rows cut only between columns)
          and nothing on standard error, leave no test file, stream file or
          tree entry behind (with -w tamvel keeps its test file, as asked;
          with -Q the latency files stay and hold whole lines), and leave
          no process.
A quarter of the runs get a second signal shortly after the first.
A run that finished before its signal arrived must have finished normally;
one killed before it could install its handlers must have printed nothing.

The runs are seeded: the same seed sends the same signals at the same
moments to the same commands. Exit status 0 when every run passed, 1
otherwise; the figures (signals sent by kind, how the runs ended, the
failures) are printed at the end.
"""

import argparse
import os
import random
import re
import shutil
import signal
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soak_common as sc  # noqa: E402

SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]

# Faults that are known and not mended yet: a case listed here is run and
# reported, but its failure does not fail the soak. Keep it empty once the
# mends are in.
EXPECTED_TO_FAIL_UNTIL_MENDED = set()  # of (program, signal name)

# name, program, arguments, span in seconds over which the moment is drawn
# (a little longer than the run takes, so some runs finish first), and a
# directory the run is given with -d (kestro).
CASES = [
    ("single", "tamvel", "-s 96m -r 4 -i 0 -i 1", 1.0),
    ("single-R", "tamvel", "-s 96m -r 16 -R", 1.2),
    ("single-w", "tamvel", "-s 64m -r 4 -i 0 -i 1 -i 2 -w", 1.0),
    ("single-B", "tamvel", "-s 128m -r 4 -B -i 0 -i 1", 1.0),
    ("single-BRw", "tamvel", "-s 64m -r 8 -B -R -w", 1.2),
    ("auto", "tamvel", "-a -g 8m -i 0 -i 1", 1.0),
    ("auto-Rb", "tamvel", "-a -g 4m -R -b out.xls", 1.0),
    ("auto-BR", "tamvel", "-a -B -R -i 0 -i 1 -i 2 -g 8m", 2.0),
    ("auto-wR", "tamvel", "-a -w -i 0 -i 1 -R -g 16m", 1.6),
    ("auto-Q", "tamvel", "-a -Q -i 0 -i 1 -g 4m", 0.8),
    ("sync", "tamvel", "-s 4m -r 4 -o -i 0 -i 1", 0.6),
    ("direct", "tamvel", "-s 64m -r 64 -I -i 0 -i 1", 0.8),
    ("auto-n", "tamvel", "-a -+n -g 4m", 1.0),
    ("mmap-sync", "tamvel", "-s 8m -r 4 -B -G -i 0", 2.0),
    ("buffers", "tamvel", "-s 32m -r 4 -m -p -i 0 -i 1 -i 2", 0.8),
    ("tp-proc", "tamvel", "-t 3 -s 48m -r 4 -i 0 -i 1", 4.0),
    ("tp-thread", "tamvel", "-t 3 -T -s 48m -r 4 -i 0 -i 1", 4.0),
    ("tp-range", "tamvel", "-l 1 -u 3 -s 16m -r 8 -i 0", 4.0),
    ("tp-w", "tamvel", "-t 2 -s 32m -r 4 -i 0 -w", 4.0),
    ("tp-R", "tamvel", "-t 2 -T -s 32m -r 4 -i 0 -i 1 -R", 4.0),
    ("kestro", "kestro", "-f 12", 1.0),
    ("kestro-range", "kestro", "-l 4 -u 12 -b -w", 2.5),
    ("kestro-dir", "kestro", "-f 10 -t -s 4k -d sub", 1.0),
]

QUICK = ["single", "single-R", "single-B", "auto-Rb", "auto-wR", "tp-proc", "kestro", "kestro-dir"]

# Columns each tamvel test prints (width; a "+" adds the blank its format
# starts with) and the padding printed for a test that is left out.
TEST_COLUMNS = {0: [8, 8], 1: [9, 9], 2: [8, 8], 3: [8], 4: ["+8"], 5: ["+8"], 6: [9, 9],
                7: [8, 9], 8: []}
TEST_PADDING = {0: 16, 1: 18, 2: 16, 3: 8, 4: 8, 5: 8, 6: 18, 7: 16, 8: 0}

LATENCY_FILES = {"wol.dat", "rwol.dat", "rol.dat", "rrol.dat"}


def number_field(width):
    """A right-aligned number of a column whose format (%<width>lld) has no
    blank of its own: one that fills or overflows the column still gets a
    blank before it."""
    alts = [f" {{{s}}}[0-9]{{{width - s}}}" for s in range(1, width)]
    alts.append(f" [0-9]{{{width},}}")
    return "(" + "|".join(alts) + ")"


def padded_field(width):
    """The number of a format that starts with its own blank (" %<width>lld"):
    the format's blank comes first, then the number right-aligned, wider
    numbers taking the room they need."""
    alts = [f" {{{s}}}[0-9]{{{width - s}}}" for s in range(width)]
    alts.append(f"[0-9]{{{width + 1},}}")
    return " (" + "|".join(alts) + ")"


class TamvelShape:
    """What a tamvel command line makes the program print and leave."""

    def __init__(self, args):
        words = args.split()
        self.rflag = "-R" in words
        self.keep = "-w" in words
        # Throughput runs print result lines instead of a table.
        self.throughput = any(w in ("-t", "-l", "-u") for w in words)
        self.header = THROUGHPUT_HEADER if self.throughput else TABLE_HEADER
        self.mmap = "-B" in words
        self.results = set()
        self.spreadsheet = None
        if "-b" in words:
            self.spreadsheet = words[words.index("-b") + 1]
            self.results.add(self.spreadsheet)
        if "-Q" in words:
            self.results |= LATENCY_FILES
        chosen = [int(words[i + 1]) for i, w in enumerate(words) if w == "-i"]
        tests = 7 if self.mmap else 9
        # One printf per piece: the row can be cut only between pieces.
        pieces = []   # (regex, is a column)
        self.columns = []  # test number of each column, in row order
        for n in range(tests):
            if not chosen or n in chosen:
                cols = [] if (n == 6 and self.mmap) else TEST_COLUMNS[n]
                for c in cols:
                    if isinstance(c, str):
                        pieces.append(padded_field(int(c[1:])))
                    else:
                        pieces.append(number_field(c))
                    self.columns.append(n)
            elif TEST_PADDING[n]:
                pieces.append(" " * TEST_PADDING[n])
        head = number_field(16) + number_field(8)
        self.full_row = re.compile("^" + head + "".join(pieces) + "$")
        cut = ""
        for p in reversed(pieces):
            cut = "(?:" + p + cut + ")?"
        self.cut_row = re.compile("^" + head + cut + "$")

    def row_values(self, line):
        """The numbers of a whole row: size, record length and the columns."""
        return [int(v) for v in self.full_row.match(line).groups()]


def normalise(line):
    if line.startswith("\tRun began: "):
        return "\tRun began: *"
    if line.startswith("\tTime Resolution = "):
        return "\tTime Resolution = *"
    return line


TABLE_HEADER = re.compile(r"^ +KB +reclen ")
THROUGHPUT_HEADER = re.compile(r"^\tEach (process|thread) writes a [0-9]+ Kbyte file in [0-9]+ Kbyte records$")
THROUGHPUT_LINES = [
    re.compile(r"^$"),
    THROUGHPUT_HEADER,
    re.compile(r"^\t(Children see|Parent sees) throughput for +[0-9]+ [a-z -]+ \t+= +[0-9.]+ \S+/sec$"),
    re.compile(r"^\t(Min|Max|Avg) throughput per (process|thread) \t+= +[0-9.]+ \S+/sec ?$"),
    re.compile(r"^\tMin xfer \t+= +[0-9.]+ \S+$"),
]
THROUGHPUT_REPORT_LINES = [
    re.compile(r"^$"),
    re.compile(r'^"Throughput report Y-axis is type of test X-axis is number of '
               r'(processes|threads)"$'),
    re.compile(r'^"Record size = [0-9]+ Kbytes "$'),
    re.compile(r'^"Output is in \S+"$'),
    re.compile(r'^" *[A-Za-z][A-Za-z -]* " +(?:[0-9]+\.[0-9]+ +)*$'),
]
UNAVAILABLE = "Throughput tests are not available in this build of tamvel."


def reference_preamble(tamvel, args, base):
    """What an uninterrupted run prints up to the end of its table header
    (of a throughput run: up to the line that says what each stream writes)."""
    header = TamvelShape(args).header
    d = tempfile.mkdtemp(prefix="ref-", dir=base)
    proc = sc.start([tamvel] + args.split(), d)
    lines = []
    try:
        for raw in proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            lines.append(normalise(line))
            if header.match(line) or UNAVAILABLE in line:
                break
    finally:
        sc.kill_session(proc.pid)
        proc.communicate()
        sc.running.discard(proc.pid)
        shutil.rmtree(d, ignore_errors=True)
    if not lines or not (header.match(lines[-1]) or UNAVAILABLE in lines[-1]):
        raise RuntimeError(f"no table header from tamvel {args}")
    return lines


REPORT_TITLE = re.compile(r'^"[A-Za-z -]+ report"$')
REPORT_HEADING = re.compile(r'^      (  "[0-9]+")*$')
REPORT_ROW = re.compile(r'^"([0-9]+)"  ((?: [0-9]+ )*)$')


def parse_report(lines, problems):
    """The tables of the end-of-run report: {title: {size: [values]}}."""
    tables = {}
    if not lines or lines[0] != "Excel output is below:":
        problems.append(f"report does not start with its heading line: {lines[:1]}")
        return tables
    current = None
    expect = "title"
    for line in lines[1:]:
        if line == "":
            expect = "title" if expect in ("title", "rows") else expect
            continue
        if expect == "title" and REPORT_TITLE.match(line):
            current = tables.setdefault(line.strip('"'), {})
            expect = "heading"
        elif expect == "heading" and REPORT_HEADING.match(line):
            expect = "rows"
        elif expect == "rows" and REPORT_ROW.match(line):
            m = REPORT_ROW.match(line)
            current.setdefault(int(m.group(1)), []).extend(int(v) for v in m.group(2).split())
        else:
            problems.append(f"unexpected report line (wanted a {expect}): {line!r}")
            return tables
    return tables


TIMER_WARNING = ["Timer resolution is poor. Some small transfers may have ",
                 "reported inaccurate results. Sizes [0-9]+ Kbytes and below."]


def strip_timer_warning(lines):
    if (len(lines) >= 2 and lines[-2] == TIMER_WARNING[0]
            and re.match("^" + TIMER_WARNING[1] + "$", lines[-1])):
        return lines[:-2]
    return lines


def check_tamvel_output(out, shape, preamble, problems, seen, workdir):
    """Checks what a tamvel run printed; returns how it ended: "interrupted",
    "finished" or "silent" (nothing printed). Notes in seen whether the test
    file must exist by then (a write column printed, and the run not cut
    where the write test is between removing and creating its file)."""
    seen["file_written"] = False
    if out == "":
        return "silent"
    if UNAVAILABLE in out:
        return "not in this build"
    if not out.endswith("\n"):
        problems.append("output does not end with a newline")
    lines = out.split("\n")[:-1] if out.endswith("\n") else out.split("\n")
    if lines.count("tamvel: interrupted") > 1:
        problems.append("the interrupted line is printed more than once")
    if "tamvel: interrupted" in lines:
        how = "interrupted"
        at = lines.index("tamvel: interrupted")
        before, after = lines[:at], lines[at + 1:]
        if before and before[-1] == "":
            before, cut = before[:-1], False
        else:
            cut = True  # the interrupted line ended a row part-way
        if after[:1] != [""]:
            problems.append("no blank line after the interrupted line")
        after = strip_timer_warning(after[1:])
        if after[-2:] != ["exiting tamvel", ""]:
            problems.append(f"the output does not end with the exiting line: {after[-3:]}")
        report = after[:-2]
        if "tamvel test complete." in lines:
            problems.append("both the interrupted and the completion line are printed")
    elif "tamvel test complete." in lines:
        how = "finished"
        at = lines.index("tamvel test complete.")
        before, cut = lines[:at], False
        if before[-1:] != [""]:
            problems.append("no blank line before the completion line")
        before = before[:-1]
        report = lines[at + 1:]
        if report[:1] == [TIMER_WARNING[0]]:
            report = report[2:]
    else:
        problems.append("neither the interrupted nor the completion line is printed")
        return "garbled"

    # Preamble: the reference's lines, in order, as far as they got.
    n = min(len(before), len(preamble))
    for i in range(n):
        if normalise(before[i]) != preamble[i]:
            problems.append(f"preamble line {i + 1} is {before[i]!r}, wanted {preamble[i]!r}")
            return how
    rows = before[len(preamble):]
    if rows and len(before) < len(preamble):
        rows = []
    complete = []
    if shape.throughput:
        # A finished run prints its -R report before the completion line.
        allowed = THROUGHPUT_LINES + (THROUGHPUT_REPORT_LINES if how == "finished" else [])
        for line in rows:
            if not any(p.match(line) for p in allowed):
                problems.append(f"torn or unknown line: {line!r}")
        if cut:
            problems.append(f"a line cut short: {rows[-1:]!r}")
        rows = []
    for i, line in enumerate(rows):
        last = i == len(rows) - 1
        if shape.full_row.match(line):
            if not (last and cut):
                complete.append(shape.row_values(line))
        elif last and cut and shape.cut_row.match(line):
            if len(line.split()) == 2:
                # The write test may be between removing and creating its file.
                seen["file_written"] = False
                continue
        else:
            problems.append(f"torn or unknown row: {line!r}")
            continue
        if len(line.split()) > 2:
            seen["file_written"] = True
    if how == "finished" and (cut or not (complete or shape.throughput)):
        problems.append("a finished run whose table is not whole")

    if shape.rflag and shape.throughput:
        for line in report:
            if not any(p.match(line) for p in THROUGHPUT_REPORT_LINES):
                problems.append(f"unexpected throughput report line: {line!r}")
                break
    elif shape.rflag and (report or before):
        # Once anything is printed the options are read and -R is in force.
        tables = parse_report(report, problems)
        check_report_values(tables, complete, shape, problems)
        if shape.spreadsheet and report:
            check_spreadsheet(os.path.join(workdir, shape.spreadsheet), tables, problems)
    elif [line for line in report if line]:
        problems.append(f"unexpected lines at the end: {report[:3]}")
    return how


def check_report_values(tables, complete, shape, problems):
    """The rows of the live table that were finished are the first rows of
    the report, value for value."""
    want = {}
    for t, title in ((0, "Writer report"), (1, "Reader report")):
        if t not in shape.columns:
            continue
        col = 2 + shape.columns.index(t)
        per_size = {}
        for row in complete:
            per_size.setdefault(row[0], []).append(row[col])
        want[title] = per_size
    for title, per_size in want.items():
        got = tables.get(title)
        if got is None:
            problems.append(f"-R: no {title!r} table")
            continue
        for size, values in per_size.items():
            have = got.get(size, [])
            if have[:len(values)] != values:
                problems.append(f"-R: {title} for {size} KB is {have}, the live rows say {values}")


KESTRO_ROW = re.compile(r"^[ABW] [ 0-9]{3}[0-9]+ (?: *(?:-?[0-9]+|-?nan|-?inf) ){12} *[0-9]+ $")
KESTRO_SECTION = [
    re.compile(r"^[a-z]+: +(Dirs|Files) = +[0-9]+ Total Time = +[0-9.]+ seconds$"),
    re.compile(r"^         (Avg|Best|Worst) [a-z]+\(s\)/sec +=  *(-?[0-9.]+|-?nan|-?inf) "
               r"\( *(-?[0-9.]+|-?nan|-?inf) seconds/op\)$"),
]
KESTRO_HEADER = (" .      mkdir  rmdir create   open   read  write  close   stat access  chmod"
                 " readdir delete  Total_files")


def check_kestro_output(out, problems):
    if out == "":
        return
    if not out.endswith("\n"):
        problems.append("output does not end with a newline")
    for line in out.split("\n")[:-1]:
        if line in ("", KESTRO_HEADER) or line.startswith("Kestro:  File size is "):
            continue
        if KESTRO_ROW.match(line) or any(p.match(line) for p in KESTRO_SECTION):
            continue
        problems.append(f"torn or unknown line: {line!r}")


try:
    import xlrd  # noqa: E402
except ImportError:  # the spreadsheet is then not read back
    xlrd = None


def check_spreadsheet(path, tables, problems):
    """The -b spreadsheet holds the tables the run printed, cell for cell."""
    if xlrd is None:
        return
    if not os.path.exists(path):
        problems.append(f"-b: the report was printed but {os.path.basename(path)} is missing")
        return
    try:
        with open(os.devnull, "w") as quiet:
            sheet = xlrd.open_workbook(path, logfile=quiet).sheet_by_index(0)
    except Exception as e:  # a torn file is what this looks for
        problems.append(f"-b: {os.path.basename(path)} cannot be read: {e}")
        return
    got, current = {}, None
    for r in range(sheet.nrows):
        row = [sheet.cell_value(r, c) for c in range(sheet.ncols)]
        if isinstance(row[0], str) and row[0].lower().endswith(" report"):
            current = got.setdefault(row[0].lower(), {})
        elif current is not None and isinstance(row[0], float):
            current[int(row[0])] = [int(v) for v in row[1:] if isinstance(v, float)]
    for title, per_size in tables.items():
        have = got.get(title.lower())
        if have is None:
            problems.append(f"-b: no {title!r} in the spreadsheet")
        elif {k: v for k, v in per_size.items()} != have:
            problems.append(f"-b: {title} in the spreadsheet is {have}, printed {per_size}")


LATENCY_LINE = re.compile(
    r"^( *[0-9]+ +[0-9]+ +[0-9]+|"
    r"Offset in Kbytes   Latency in microseconds  Transfer size in bytes|"
    r"System time +[0-9.]+ User time +[0-9.]+ Real +[0-9.]+  \(seconds\)|)$")


def check_latency_files(d, names, problems):
    """Latency files left by an interrupted run hold whole lines only."""
    for name in sorted(names & LATENCY_FILES):
        path = os.path.join(d, name)
        if not os.path.exists(path):
            continue
        with open(path, "rb") as f:
            data = f.read().decode("ascii", "replace")
        if data and not data.endswith("\n"):
            problems.append(f"{name} ends part-way through a line: {data[-60:]!r}")
        for line in data.split("\n")[:-1]:
            if not LATENCY_LINE.match(line):
                problems.append(f"{name}: torn or unknown line {line!r}")
                break


def entries(d):
    found = []
    for root, dirs, files in os.walk(d):
        for name in dirs + files:
            found.append(os.path.relpath(os.path.join(root, name), d))
    return sorted(found)


def one_run(opts, case, sig, delay, preamble, second=None):
    name, prog, args, _span = case
    program = opts.tamvel if prog == "tamvel" else opts.kestro
    words = args.split()
    d = tempfile.mkdtemp(prefix="run-", dir=opts.workdir)
    problems = []
    if "-d" in words:
        os.mkdir(os.path.join(d, words[words.index("-d") + 1]))
    before = entries(d)
    proc = sc.start([program] + words, d)
    sent = {}

    def send():
        if proc.poll() is None:
            proc.send_signal(sig)
            sent["at"] = time.monotonic()
            if second:
                # A second signal while the first is being handled (Ctrl-C
                # pressed twice, a supervisor that loses patience).
                time.sleep(second[1])
                if proc.poll() is None:
                    proc.send_signal(second[0])
                    sent["second"] = second[0]

    timer = threading.Timer(delay, send)
    timer.start()
    out, err, timed_out = sc.finish(proc, delay + opts.grace)
    timer.cancel()
    timer.join()
    ended = time.monotonic()
    # The status may tell of either signal.
    statuses = {128 + sig} | ({128 + sent["second"]} if "second" in sent else set())
    out = out.decode("utf-8", "replace")
    err = err.decode("utf-8", "replace")
    status = sc.status_of(proc.returncode)
    left_procs = sc.leftover_processes(proc.pid)
    if timed_out:
        problems.append(f"still running {opts.grace:.0f} s after the signal: killed")
    if left_procs:
        problems.append(f"processes left: {left_procs}")
        sc.kill_session(proc.pid)
    if "at" in sent and ended - sent["at"] > opts.prompt:
        problems.append(f"ended {ended - sent['at']:.2f} s after the signal")

    # The page-cache warning is the one line a run prints there before its
    # first test; nothing else, and nothing on the way out.
    err = "".join(l for l in err.splitlines(True) if not l.startswith("tamvel: warning: "))
    if err:
        # Nothing fails on the way out of an interrupted run.
        problems.append(f"standard error: {sc.tail(err, 300)!r}")
    left = [e for e in entries(d) if e not in before]
    if prog == "tamvel":
        shape = TamvelShape(args)
        seen = {}
        how = check_tamvel_output(out, shape, preamble, problems, seen, d)
        allowed = set(shape.results) | ({"tamvel.tmp"} if shape.keep else set())
        check_latency_files(d, set(left), problems)
        stray = [e for e in left if e not in allowed
                 and not (shape.keep and re.match(r"^tamvel\.DUMMY\.[0-9]+$", e))]
        if stray:
            problems.append(f"left behind: {stray}")
        if how == "interrupted" and status not in statuses:
            problems.append(f"exit status {status} after the abort path, wanted {sorted(statuses)}")
        elif how == "finished" and status != 0:
            problems.append(f"exit status {status} after a finished run, wanted 0")
        elif how == "not in this build":
            if status != 2:
                problems.append(f"exit status {status} for a mode this build lacks, wanted 2")
        elif how == "silent":
            if status not in statuses:
                problems.append(f"nothing printed and exit status {status}")
            else:
                how = "before start-up"
        if shape.keep and seen["file_written"] and "tamvel.tmp" not in left:
            problems.append("-w: the test file is gone")
    else:
        check_kestro_output(out, problems)
        if left:
            problems.append(f"left behind: {left[:5]}{' ...' if len(left) > 5 else ''}"
                            f" ({len(left)} entries)")
        if status == 0:
            how = "finished"
            last = r"\ndelete: " if "-t" in words else r"\nA "
            if not re.search(last, out):
                problems.append("exit status 0 but the report is not whole")
        elif status in statuses:
            how = "interrupted" if out else "before start-up"
        else:
            how = "other"
            problems.append(f"exit status {status}, wanted {sorted(statuses)}")
    shutil.rmtree(d, ignore_errors=True)
    return how, problems, out, err, status, sent.get("second")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--tamvel", required=True)
    ap.add_argument("--kestro", required=True)
    ap.add_argument("--count", type=int, default=100, help="interrupts to send (default 100)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--quick", action="store_true", help="only the short cases")
    ap.add_argument("--only", help="comma-separated case names")
    ap.add_argument("--grace", type=float, default=15.0,
                    help="seconds after the signal before a run is killed as hung")
    ap.add_argument("--prompt", type=float, default=5.0,
                    help="seconds after the signal within which a run must end")
    ap.add_argument("--workdir", help="where the runs happen (default: a new directory in TMPDIR)")
    ap.add_argument("-v", "--verbose", action="store_true")
    opts = ap.parse_args()
    opts.tamvel = os.path.abspath(opts.tamvel)
    opts.kestro = os.path.abspath(opts.kestro)

    def stop(sig, _frame):
        raise KeyboardInterrupt(f"signal {sig}")

    # Stopped from outside, the soak still ends its runs and removes its files.
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGHUP, stop)
    own_workdir = opts.workdir is None
    opts.workdir = tempfile.mkdtemp(prefix="interrupt-soak-") if own_workdir else opts.workdir
    rng = random.Random(opts.seed)
    cases = [c for c in CASES if (not opts.quick or c[0] in QUICK)
             and (not opts.only or c[0] in opts.only.split(","))]
    sent = {s: 0 for s in SIGNALS}
    seconds = {s: 0 for s in SIGNALS}
    programs = {}
    by_case = {}
    endings = {}
    failures = []
    tolerated = []
    preambles = {}
    started = time.monotonic()
    try:
        order = []
        first_signal = rng.randrange(len(SIGNALS))
        for i in range(opts.count):
            if not order:
                order = cases[:]
                rng.shuffle(order)
            case = order.pop()
            sig = SIGNALS[(first_signal + i) % len(SIGNALS)]
            span = case[3]
            delay = rng.uniform(0, 0.02) if rng.random() < 0.1 else rng.uniform(0, span)
            if case[1] == "tamvel" and case[2] not in preambles:
                preambles[case[2]] = reference_preamble(opts.tamvel, case[2], opts.workdir)
            second = None
            if rng.random() < 0.25:
                second = (rng.choice(SIGNALS), rng.uniform(0.001, 0.1))
            how, problems, out, err, status, sig2 = one_run(opts, case, sig, delay,
                                                            preambles.get(case[2]), second)
            sent[sig] += 1
            programs[case[1]] = programs.get(case[1], 0) + 1
            by_case[case[0]] = by_case.get(case[0], 0) + 1
            if sig2:
                seconds[sig2] += 1
            endings[how] = endings.get(how, 0) + 1
            signame = sc.SIGNAL_NAMES[sig]
            line = (f"[{i + 1}/{opts.count}] {case[1]} {case[2]}: {signame} after "
                    f"{delay * 1000:.0f} ms"
                    + (f", {sc.SIGNAL_NAMES[sig2]} {second[1] * 1000:.0f} ms later" if sig2 else "")
                    + f": {how}, status {status}")
            if problems:
                report = (line + "\n    " + "\n    ".join(problems)
                          + "\n    --- stdout (tail) ---\n" + sc.tail(out))
                if (case[1], signame) in EXPECTED_TO_FAIL_UNTIL_MENDED:
                    tolerated.append(report)
                    print(line + "  (known, not mended yet)")
                else:
                    failures.append(report)
                    print(line + "  FAILED")
                if opts.verbose:
                    print(report)
            elif opts.verbose:
                print(line)
    finally:
        sc.kill_all()
        if own_workdir:
            shutil.rmtree(opts.workdir, ignore_errors=True)

    print(f"\nseed {opts.seed}: {opts.count} interrupts in {time.monotonic() - started:.0f} s: "
          + ", ".join(f"{sc.SIGNAL_NAMES[s]} {n}" for s, n in sent.items())
          + "; a second signal to " + str(sum(seconds.values())) + " runs: "
          + ", ".join(f"{sc.SIGNAL_NAMES[s]} {n}" for s, n in seconds.items()))
    print("runs: " + ", ".join(f"{k} {v}" for k, v in sorted(programs.items()))
          + "; " + ", ".join(f"{k} {v}" for k, v in sorted(endings.items())))
    print("cases: " + ", ".join(f"{k} {v}" for k, v in by_case.items()))
    for r in tolerated:
        print("\nknown, not mended yet:\n" + r)
    for r in failures:
        print("\nFAILED:\n" + r)
    print(f"\n{opts.count - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
