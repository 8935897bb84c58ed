#!/usr/bin/python3
"""Runs every line of the README's fenced shell examples that calls one of
the programs (and every "$ " line of its examples of output), as written but for smaller sizes, in a scratch directory per
example (lines of one example share it, so a report reads the documents the
lines before it wrote): tamvel, kestro and tamvel-report are the build's,
and so are the build-release/ paths. Lines that need other hosts (mpirun,
salloc, srun, a client file) are listed as left out. Fails when a line's
exit status is not 0, printing it and its output; an example stops at its
first failing line."""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

source, binary = sys.argv[1], sys.argv[2]
text = open(os.path.join(source, "README.md"), encoding="utf-8").read()
# Shell examples, and in the examples of output the lines of the command
# that made it ("$ kestro ...").
blocks = []
for kind, body in re.findall(r"^```([a-z]*)\n(.*?)^```", text, re.S | re.M):
    blocks.append(body if kind == "sh" else "\n".join(l for l in body.splitlines() if l.startswith("$ ")))
programs = {"tamvel": "tamvel", "kestro": "kestro/kestro", "tamvel-report": "report/tamvel-report"}
program = re.compile(r"^(?:build-release/|build/)?(?:report/)?(tamvel|kestro|tamvel-report)\b")
away = re.compile(r"\b(mpirun|salloc|srun|kestro-mpi)\b|-\+m")

# Smaller sizes and shorter runs: the option's value, as a whole word.
def at_most_1m(m):
    value, unit = int(m.group(2)), (m.group(3) or "k").lower()
    kb = value * {"k": 1, "m": 1024, "g": 1024 * 1024}[unit]
    return m.group(0) if kb <= 1024 else m.group(1) + " 1m"


smaller = [
    (r"(-[sg]) (\d+)([kKmMgG]?)\b", at_most_1m),
    (r"-t \d+\b", "-t 2"),
    (r"-f \d+\b", "-f 3"),
    (r"-P \d+\b", "-P 2"),
    (r"--runtime \d+", "--runtime 1"),
    (r"--ramp \d+", "--ramp 1"),
    (r"--repeat \d+", "--repeat 2"),
    (r"--status-interval \d+", "--status-interval 1"),
    (r"--items \d+", "--items 500"),
    (r"-d /\S+", "-d ."),
]

bin_dir = tempfile.mkdtemp(prefix="readme-bin-")
for name, rel in programs.items():
    os.symlink(os.path.join(binary, rel), os.path.join(bin_dir, name))
env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))

left_out = []


def run_block(block):
    """Runs the block's lines in order in a directory of their own; returns
    (lines run, a failure's text or None)."""
    ran = 0
    work = tempfile.mkdtemp(prefix="readme-example-")
    try:
        for line in block.splitlines():
            line = line.split(" #", 1)[0].strip()
            if line.startswith("$ "):
                line = line[2:]
            m = program.match(line)
            if not m:
                continue
            if away.search(line):
                left_out.append(line + " (it needs other hosts)")
                continue
            run = bin_dir + "/" + m.group(1) + line[m.end():]
            for pattern, small in smaller:
                run = re.sub(pattern, small, run)
            started = time.monotonic()
            r = subprocess.run(["/bin/sh", "-c", run], cwd=work, env=env, capture_output=True, text=True, timeout=300)
            ran += 1
            if os.environ.get("README_TIMES"):
                print("%.1f s  %s" % (time.monotonic() - started, run))
            # A kernel without io_uring refuses the asynchronous mode with its
            # own status: the example cannot run here, and is not wrong.
            if r.returncode == 19 and re.search(r"(^| )(-[kH] \d+|--iodepth)", line):
                left_out.append(line + " (no io_uring on this kernel)")
                continue
            if r.returncode != 0:
                return ran, "README example failed with status %d: %s\n(run as: %s)\n%s\n%s" % (
                    r.returncode, line, run, r.stdout[-3000:], r.stderr[-3000:])
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return ran, None


# The examples are independent of one another: a few at once, as the
# throughput mode's pauses between phases leave the cores idle.
try:
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(run_block, blocks))
finally:
    shutil.rmtree(bin_dir, ignore_errors=True)
ran = sum(n for n, _ in results)
failures = [f for _, f in results if f]
for f in failures:
    print(f)
for line in left_out:
    print("left out: " + line)
print("%d README examples ran" % ran)
sys.exit(0 if ran > 0 and not failures else 1)
