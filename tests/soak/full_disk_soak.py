#!/usr/bin/env python3
"""Full-disk soak: runs tamvel and kestro on small file systems that fill up
at a chosen moment, and checks that each run says so and cleans up.

    full_disk_soak.py --tamvel PATH --kestro PATH [--rounds N] [--seed S]

Needs root: it mounts small tmpfs file systems and loop-mounted ext4 images
of its own in a scratch directory, and unmounts and removes all of them
afterwards, also when a case fails or the soak is interrupted. Without root
it prints one line saying it is skipped and exits with 77.

The file system fills up during:
  write     the first pass of the write test (the file is larger than the disk);
  auto      automatic mode with -R, when its files outgrow the disk;
  rewrite   the second pass: in the pause after the first pass (-+q) another
            program releases the file's blocks (punches them out) and takes
            all free room, so the in-place rewrite has to allocate again
            (on tmpfs and ext4 it overwrites blocks it already has, and
            could not fail for room otherwise);
  mmap      a -B run whose file cannot fit (refused before mapping);
  mmap-fill a -B run that fits, while another writer takes the room during
            the mapped transfer (slowed down with -J so it can be caught);
  fwrite    the stream write test (-i 6 alone, so it makes the file itself);
  streams   a throughput run of two streams whose files outgrow the disk;
  xls       the -b spreadsheet, on a full file system while the test file
            is elsewhere;
  latency   the -Q latency files, likewise;
  kestro    kestro's creates, on a file system with too few inodes;
  kestro-data  kestro's file data, on a file system too small for it.
Each must end with its message, a non-zero exit status (not a crash), no
test file, tree entry or process left behind.

With --rounds N the cases run N times with file sizes and record lengths
drawn from the seed; round 1 always uses the fixed sizes. Exit status 0
when every case passed, 1 otherwise.
"""

import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soak_common as sc  # noqa: E402

NOSPACE = "No space left on device"

# Cases whose fault is known and not mended yet: run and reported, but their
# failure does not fail the soak. Keep it empty once the mends are in.
EXPECTED_TO_FAIL_UNTIL_MENDED = set()  # of case names


class Abort(Exception):
    pass


def on_signal(sig, _frame):
    raise Abort(f"stopped by signal {sig}")


def run_cmd(argv):
    r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if r.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)}: {r.stdout.decode(errors='replace').strip()}")


class Mounts:
    """File systems made for the soak; all go away with close()."""

    def __init__(self, base):
        self.base = base
        self.points = []
        self.count = 0

    def _point(self, kind):
        self.count += 1
        p = os.path.join(self.base, f"{kind}{self.count}")
        os.mkdir(p)
        return p

    def tmpfs(self, size_kb, inodes=None):
        p = self._point("tmpfs")
        opt = f"size={size_kb}k" + (f",nr_inodes={inodes}" if inodes else "")
        run_cmd(["mount", "-t", "tmpfs", "-o", opt, "soak", p])
        self.points.append((p, None))
        return p

    def ext4(self, size_kb, inodes=None):
        p = self._point("ext4")
        image = p + ".img"
        with open(image, "wb") as f:
            f.truncate(size_kb * 1024)
        argv = ["mkfs.ext4", "-q", "-F", "-m", "0"] + (["-N", str(inodes)] if inodes else []) + [image]
        self.points.append((p, image))
        run_cmd(argv)
        run_cmd(["mount", "-o", "loop", image, p])
        return p

    def release(self, p):
        for i, (q, image) in enumerate(self.points):
            if q == p:
                self._unmount(q, image)
                del self.points[i]
                return

    def _unmount(self, p, image):
        if os.path.ismount(p):
            r = subprocess.run(["umount", p], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if r.returncode != 0:
                subprocess.run(["umount", "-l", p], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        if image:
            # A loop device left attached to the image is let go too.
            r = subprocess.run(["losetup", "-j", image], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
            for line in r.stdout.decode(errors="replace").splitlines():
                subprocess.run(["losetup", "-d", line.split(":")[0]], stderr=subprocess.DEVNULL)
            try:
                os.unlink(image)
            except OSError:
                pass
        try:
            os.rmdir(p)
        except OSError:
            pass

    def close(self):
        while self.points:
            p, image = self.points.pop()
            self._unmount(p, image)


def fill(directory, name="filler"):
    """Takes all the free room of a file system: writes until it is full,
    syncs, and tops up what the sync gave back (ext4 returns the room it
    held for metadata once the data is on disk), until nothing more fits."""
    path = os.path.join(directory, name)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
    try:
        for _ in range(20):
            wrote = 0
            for chunk in (1 << 20, 1 << 16, 4096, 512, 1):
                block = b"\xa5" * chunk
                while True:
                    try:
                        n = os.write(fd, block)
                    except OSError:
                        break
                    wrote += n
                    if n < chunk:
                        break
            try:
                os.fsync(fd)
            except OSError:
                pass
            if wrote == 0:
                break
    finally:
        os.close(fd)
    return path


def entries(d):
    found = []
    for root, dirs, files in os.walk(d):
        for n in dirs + files:
            rel = os.path.relpath(os.path.join(root, n), d)
            if rel != "lost+found" and not rel.startswith("lost+found/"):
                found.append(rel)
    return sorted(found)


def open_on(pid, path):
    """Whether the process has the file open."""
    want = os.path.realpath(path)
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                if os.readlink(f"/proc/{pid}/fd/{fd}") == want:
                    return True
            except OSError:
                pass
    except OSError:
        pass
    return False


def run_watched(argv, cwd, watch=None, timeout=60):
    """Runs a program; while it runs, watch(proc) is called every
    millisecond or so until it returns True."""
    proc = sc.start(argv, cwd)
    result = {}

    def collect():
        result["out"] = sc.finish(proc, timeout)

    t = threading.Thread(target=collect)
    t.start()
    fired = watch is None
    while t.is_alive():
        if not fired and proc.poll() is None:
            fired = watch(proc)
        time.sleep(0.001)
    t.join()
    out, err, timed_out = result["out"]
    return (proc, out.decode("utf-8", "replace"), err.decode("utf-8", "replace"), timed_out,
            fired)


def check_common(problems, proc, out, err, timed_out, fs, before, wanted_status=None):
    status = sc.status_of(proc.returncode)
    if timed_out:
        problems.append("still running after its time: killed")
    if proc.returncode < 0:
        problems.append(f"killed by signal {-proc.returncode} (status {status})")
    elif status == 0:
        problems.append("exit status 0")
    elif wanted_status is not None and status != wanted_status:
        problems.append(f"exit status {status}, wanted {wanted_status}")
    left = [e for e in entries(fs) if e not in before]
    if left:
        problems.append(f"left behind on the full file system: {left[:6]}"
                        f"{' ...' if len(left) > 6 else ''} ({len(left)} entries)")
    procs = sc.leftover_processes(proc.pid)
    if procs:
        problems.append(f"processes left: {procs}")
        sc.kill_session(proc.pid)
    return status


def message(problems, text, pattern, what):
    if not re.search(pattern, text, re.M):
        problems.append(f"no {what} (wanted /{pattern}/)")


def case_write(opts, mounts, kind, sizes):
    fs_kb = sizes["fs_kb"]
    fs = getattr(mounts, kind)(fs_kb)
    before = entries(fs)
    args = ["-s", f"{fs_kb * 2}k", "-r", str(sizes["rec_kb"]), "-i", "0"]
    proc, out, err, to, _ = run_watched([opts.tamvel] + args, fs)
    problems = []
    check_common(problems, proc, out, err, to, fs, before)
    message(problems, out, r"^Error writing block [0-9]+, fd= [0-9]+$", "write error line")
    mounts.release(fs)
    return args, problems, out, err


def case_auto(opts, mounts, kind, sizes):
    """Automatic mode up to a file twice the disk: the rows that fit are
    measured, then a write fails; -R still prints what was gathered."""
    fs_kb = sizes["fs_kb"]
    fs = getattr(mounts, kind)(fs_kb)
    before = entries(fs)
    args = ["-a", "-g", f"{fs_kb * 2}k", "-i", "0", "-R"]
    proc, out, err, to, _ = run_watched([opts.tamvel] + args, fs)
    problems = []
    check_common(problems, proc, out, err, to, fs, before)
    message(problems, out, r"^Error writing block [0-9]+, fd= [0-9]+$", "write error line")
    message(problems, out, r'^"Writer report"\n.*\n"64"  ', "report of the rows measured")
    mounts.release(fs)
    return args, problems, out, err


def case_streams(opts, mounts, kind, sizes):
    """A throughput run whose stream files together outgrow the disk."""
    fs_kb = sizes["fs_kb"]
    fs = getattr(mounts, kind)(fs_kb)
    before = entries(fs)
    args = ["-t", "2", "-s", f"{fs_kb}k", "-r", str(sizes["rec_kb"]), "-i", "0"]
    proc, out, err, to, _ = run_watched([opts.tamvel] + args, fs)
    problems = []
    if "Throughput tests are not available in this build" in out:
        mounts.release(fs)
        return args, None, out, err  # nothing to check in such a build
    check_common(problems, proc, out, err, to, fs, before)
    message(problems, out, r"^Error writing block [0-9]+, fd= [0-9]+$", "write error line")
    mounts.release(fs)
    return args, problems, out, err


def case_rewrite(opts, mounts, kind, sizes):
    fs_kb = sizes["fs_kb"]
    fs = getattr(mounts, kind)(fs_kb)
    before = entries(fs)
    file_kb = fs_kb // 2
    test = os.path.join(fs, "tamvel.tmp")
    args = ["-s", f"{file_kb}k", "-r", str(sizes["rec_kb"]), "-i", "0", "-+q", "2"]
    state = {}

    def between_passes(proc):
        # The first pass has written the whole file and closed it.
        try:
            if os.stat(test).st_size != file_kb * 1024 or open_on(proc.pid, test):
                return False
        except OSError:
            return False
        run_cmd(["fallocate", "--punch-hole", "--offset", "0", "--length",
                 str(file_kb * 1024), test])
        state["filler"] = fill(fs)
        return True

    proc, out, err, to, fired = run_watched([opts.tamvel] + args, fs, between_passes)
    problems = []
    if not fired:
        problems.append("the pause between the passes was not caught")
    if "filler" in state:
        os.unlink(state["filler"])
    check_common(problems, proc, out, err, to, fs, before)
    message(problems, out, r"^Error writing block [0-9]+, fd= [0-9]+$", "write error line")
    message(problems, err, r"^write: " + NOSPACE, "system reason")
    mounts.release(fs)
    return args, problems, out, err


def case_mmap(opts, mounts, kind, sizes):
    fs_kb = sizes["fs_kb"]
    fs = getattr(mounts, kind)(fs_kb)
    before = entries(fs)
    args = ["-s", f"{fs_kb * 4}k", "-r", str(sizes["rec_kb"]), "-i", "0", "-B"]
    proc, out, err, to, _ = run_watched([opts.tamvel] + args, fs)
    problems = []
    check_common(problems, proc, out, err, to, fs, before, wanted_status=181)
    message(problems, out, r"Unable to write file$", "refusal")
    mounts.release(fs)
    return args, problems, out, err


def case_mmap_fill(opts, mounts, kind, sizes):
    fs_kb = sizes["fs_kb"]
    fs = getattr(mounts, kind)(fs_kb)
    before = entries(fs)
    file_kb = fs_kb // 2
    rec_kb = sizes["rec_kb"]
    test = os.path.join(fs, "tamvel.tmp")
    # About a second per pass, so the transfer can be caught half-way.
    delay_ms = max(1, 1000 * rec_kb // file_kb)
    args = ["-s", f"{file_kb}k", "-r", str(rec_kb), "-i", "0", "-B", "-J", str(delay_ms)]
    state = {}

    def during_transfer(proc):
        try:
            st = os.stat(test)
        except OSError:
            return False
        # Extended to its full length, but less than half of it written.
        if st.st_size != file_kb * 1024 or st.st_blocks * 512 > file_kb * 512:
            return False
        state["filler"] = fill(fs)
        return True

    proc, out, err, to, fired = run_watched([opts.tamvel] + args, fs, during_transfer)
    problems = []
    if not fired:
        problems.append("the mapped transfer was not caught")
    if "filler" in state:
        os.unlink(state["filler"])
    check_common(problems, proc, out, err, to, fs, before)
    message(problems, out + err, r"^Error .*tamvel\.tmp", "error line naming the file")
    mounts.release(fs)
    return args, problems, out, err


def case_fwrite(opts, mounts, kind, sizes):
    fs_kb = sizes["fs_kb"]
    fs = getattr(mounts, kind)(fs_kb)
    before = entries(fs)
    args = ["-s", f"{fs_kb * 2}k", "-r", str(sizes["rec_kb"]), "-i", "6"]
    proc, out, err, to, _ = run_watched([opts.tamvel] + args, fs)
    problems = []
    check_common(problems, proc, out, err, to, fs, before)
    if not (re.search(r"^Error fwriting block [0-9]+, fd= [0-9]+$", out, re.M)
            or re.search(r"^(fflush|fclose|fsync|close): " + NOSPACE, err, re.M)):
        problems.append("no stream write error (the fwriting line, or the flush or close reason)")
    mounts.release(fs)
    return args, problems, out, err


def results_case(opts, mounts, kind, sizes, extra, names):
    """A results file on a full file system; the test file elsewhere."""
    fs = getattr(mounts, kind)(sizes["fs_kb"])
    other = tempfile.mkdtemp(prefix="testfile-", dir=opts.workdir)
    filler = fill(fs)
    before = entries(fs)
    args = ["-s", "256k", "-r", "64", "-i", "0", "-f", os.path.join(other, "tamvel.tmp")] + extra
    proc, out, err, to, _ = run_watched([opts.tamvel] + args, fs)
    problems = []
    os.unlink(filler)
    # The results files asked for may stay; nothing else.
    check_common(problems, proc, out, err, to, fs, before + [n for n in names])
    if os.listdir(other):
        problems.append(f"test file left: {os.listdir(other)}")
    shutil.rmtree(other, ignore_errors=True)
    both = out + err
    if not any(n in both for n in names):
        problems.append(f"the failing file is not named (any of {names})")
    if NOSPACE not in both:
        problems.append(f"the system's reason ({NOSPACE}) is not given")
    mounts.release(fs)
    return args, problems, out, err


def case_xls(opts, mounts, kind, sizes):
    return results_case(opts, mounts, kind, sizes, ["-R", "-b", "x.xls"], ["x.xls"])


def case_latency(opts, mounts, kind, sizes):
    return results_case(opts, mounts, kind, sizes, ["-Q"], ["wol.dat", "rwol.dat"])


def case_kestro(opts, mounts, kind, sizes):
    inodes = sizes["inodes"]
    fs = getattr(mounts, kind)(sizes["fs_kb"], inodes=inodes)
    before = entries(fs)
    # Enough files that the inodes run out part-way through the build.
    free_inodes = os.statvfs(fs).f_ffree
    factor = 2
    while factor ** 3 + factor ** 2 + factor < 2 * free_inodes:
        factor += 1
    args = ["-f", str(factor), "-d", fs]
    proc, out, err, to, _ = run_watched([opts.kestro] + args, opts.workdir)
    problems = []
    check_common(problems, proc, out, err, to, fs, before, wanted_status=1)
    message(problems, out, r"^(Create|Mkdir) failed$", "create or mkdir failure line")
    message(problems, err, NOSPACE, "system reason")
    mounts.release(fs)
    return args, problems, out, err


def case_kestro_data(opts, mounts, kind, sizes):
    fs_kb = sizes["fs_kb"]
    fs = getattr(mounts, kind)(fs_kb)
    before = entries(fs)
    # Files of a quarter of the disk each: the data runs out, not the inodes.
    args = ["-f", "3", "-s", f"{fs_kb // 4}k", "-d", fs]
    proc, out, err, to, _ = run_watched([opts.kestro] + args, opts.workdir)
    problems = []
    check_common(problems, proc, out, err, to, fs, before, wanted_status=1)
    message(problems, out, r"^[A-Z][a-z]+ failed$", "failure line")
    message(problems, err, NOSPACE, "system reason")
    mounts.release(fs)
    return args, problems, out, err


CASES = [
    ("write", case_write),
    ("auto", case_auto),
    ("rewrite", case_rewrite),
    ("mmap", case_mmap),
    ("mmap-fill", case_mmap_fill),
    ("fwrite", case_fwrite),
    ("streams", case_streams),
    ("xls", case_xls),
    ("latency", case_latency),
    ("kestro", case_kestro),
    ("kestro-data", case_kestro_data),
]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--tamvel", required=True)
    ap.add_argument("--kestro", required=True)
    ap.add_argument("--rounds", type=int, default=1)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--fs", choices=["tmpfs", "ext4", "both"], default="both")
    ap.add_argument("--only", help="comma-separated case names")
    ap.add_argument("-v", "--verbose", action="store_true")
    opts = ap.parse_args()
    # The file-system tools live in the system directories.
    os.environ["PATH"] = os.environ.get("PATH", "") + ":/usr/sbin:/sbin"
    if os.geteuid() != 0:
        print("full-disk soak SKIPPED: it mounts file systems of its own and needs root")
        return 77
    for tool in ("mount", "umount", "mkfs.ext4", "losetup", "fallocate"):
        if shutil.which(tool) is None:
            print(f"full-disk soak SKIPPED: {tool} is not installed")
            return 77
    opts.tamvel = os.path.abspath(opts.tamvel)
    opts.kestro = os.path.abspath(opts.kestro)
    kinds = ["tmpfs", "ext4"] if opts.fs == "both" else [opts.fs]
    only = set(opts.only.split(",")) if opts.only else None

    for s in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(s, on_signal)
    opts.workdir = tempfile.mkdtemp(prefix="full-disk-soak-")
    mounts = Mounts(opts.workdir)
    rng = random.Random(opts.seed)
    failures, tolerated, passed, skipped, mended = [], [], 0, 0, set()
    started = time.monotonic()
    try:
        for rnd in range(opts.rounds):
            if rnd == 0:
                sizes = {"fs_kb": 8192, "rec_kb": 64, "inodes": 128}
            else:
                rec_kb = rng.choice([4, 8, 16, 64, 128, 512])
                sizes = {"fs_kb": rng.choice([4096, 8192, 12288, 16384]), "rec_kb": rec_kb,
                         "inodes": rng.choice([64, 128, 256, 512])}
            for name, fn in CASES:
                if only and name not in only:
                    continue
                for kind in kinds:
                    try:
                        args, problems, out, err = fn(opts, mounts, kind, sizes)
                    except RuntimeError as e:
                        args, problems, out, err = [], [f"could not set the case up: {e}"], "", ""
                    line = (f"[round {rnd + 1}] {name} on {kind} ({sizes['fs_kb']} KB): "
                            f"{' '.join(args)}")
                    if problems is None:
                        skipped += 1
                        print(line + ": skipped, not in this build")
                        continue
                    if not problems:
                        passed += 1
                        mended.add(name)
                        print(line + ": ok")
                        if opts.verbose:
                            print("    " + "\n    ".join((sc.tail(out, 300) + err).splitlines()))
                        continue
                    report = (line + "\n    " + "\n    ".join(problems)
                              + "\n    --- stdout (tail) ---\n" + sc.tail(out, 800)
                              + ("\n    --- stderr ---\n" + sc.tail(err, 400) if err else ""))
                    if name in EXPECTED_TO_FAIL_UNTIL_MENDED:
                        tolerated.append(report)
                        print(line + ": known, not mended yet")
                    else:
                        failures.append(report)
                        print(line + ": FAILED")
                    if opts.verbose:
                        print(report)
    except Abort as e:
        failures.append(str(e))
    finally:
        sc.kill_all()
        time.sleep(0.1)
        mounts.close()
        shutil.rmtree(opts.workdir, ignore_errors=True)
    for r in tolerated:
        print("\nknown, not mended yet:\n" + r)
    for name in sorted(EXPECTED_TO_FAIL_UNTIL_MENDED & mended):
        print(f"\n{name}: listed as not mended yet, but passed: take it off the list")
    for r in failures:
        print("\nFAILED:\n" + r)
    print(f"\nfull-disk soak: {time.monotonic() - started:.0f} s")
    print(f"{passed} passed, {len(failures)} failed" + (f", {skipped} skipped" if skipped else ""))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
