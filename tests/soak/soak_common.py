"""What the soaks share: running a program in its own session, and the
checks that nothing of it is left behind."""

import os
import signal
import subprocess
import time

SIGNAL_NAMES = {signal.SIGINT: "SIGINT", signal.SIGTERM: "SIGTERM", signal.SIGHUP: "SIGHUP"}


def status_of(returncode):
    """The status a shell would show: the exit code, or 128 + the signal."""
    return 128 - returncode if returncode < 0 else returncode


def session_processes(sid):
    """Processes still alive in the session a run was started in (the run
    leads its own session, so whatever it forked stays in it)."""
    left = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read().decode("ascii", "replace")
        except OSError:
            continue
        # The command name is in parentheses and may hold blanks.
        fields = stat[stat.rfind(")") + 2:].split()
        state, pgrp, session = fields[0], int(fields[2]), int(fields[3])
        if state != "Z" and (session == sid or pgrp == sid):
            left.append(f"{entry} {stat[:stat.rfind(')') + 1]}")
    return left


def kill_session(sid):
    try:
        os.killpg(sid, signal.SIGKILL)
    except OSError:
        pass


# Sessions of the runs started and not yet reaped, for kill_all.
running = set()


def start(argv, cwd, env=None):
    proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, start_new_session=True, env=env)
    running.add(proc.pid)
    return proc


def kill_all():
    """Ends every run still going: the soak itself is being stopped."""
    for sid in list(running):
        kill_session(sid)


def finish(proc, timeout):
    """Waits for a run; returns (stdout, stderr, timed_out). A run that
    outlives the timeout is killed with all of its session."""
    try:
        out, err = proc.communicate(timeout=timeout)
        timed_out = False
    except subprocess.TimeoutExpired:
        kill_session(proc.pid)
        out, err = proc.communicate()
        timed_out = True
    running.discard(proc.pid)
    return out, err, timed_out


def leftover_processes(sid, grace=2.0):
    """Processes of the run's session that do not go away within a grace
    period (a child that is still exiting is given the time to)."""
    deadline = time.monotonic() + grace
    while True:
        left = session_processes(sid)
        if not left or time.monotonic() > deadline:
            return left
        time.sleep(0.02)


def tail(text, n=1500):
    return text if len(text) <= n else "..." + text[-n:]
