// Up-calls. At a few points a lower layer must reach a higher one while the
// program runs: a test that cannot go on ends the run through the abort
// path; a failing thread stream tells the coordinator; a cluster client's
// stream tells its master. Each goes through a hook here, which start-up
// installs; the condition that decides to call it stays with the caller.
// Without a hook (a test harness that calls the routines alone) each falls
// back to ending the process with the status it was given.
#pragma once

#include <sys/types.h>

#include <csignal>

struct up_calls {
    void (*abort_run)(int sig);                                 // the abort path of signal_handler
    void (*abort_with_status)(int code, const char *line);      // the abort path with a stream's status
    void (*abort_stream)(int stream_status, const char *line);  // the same with a stream's own exit status
    void (*stream_failed)(long long index, int status);         // a stream of a throughput run failed
    void (*tell_master_failed)(long long index, int status);    // a cluster client's stream failed
};
extern up_calls hooks;

// The abort path with a stream's status (signal_handler is declared with
// the settings): runs once; a second caller waits for the first to end the
// program. The line, when given, is printed by the caller that ends the run
// and by no other, so of several streams failing at once the one that ends
// the run is the one named.
[[noreturn]] void abort_with_status(int code, const char *line = nullptr);
// The same for a stream that ended with an exit status of its own: the run
// ends with the single-stream status of the same meaning (a lost write is
// a run that lost data), so a script reads one set of statuses.
[[noreturn]] void abort_with_stream_status(int stream_status, const char *line = nullptr);
// A stream of a throughput run cannot go on: the coordinator's layer ends
// it (a process exits, a thread ends the run with its status).
[[noreturn]] void stream_failed(long long index, int status);
// A cluster client's stream failed: its master must hear of it, or it would
// count a dead stream or wait for its figures.
void tell_master_failed(long long index, int status);

// The interrupt, termination and hang-up signals the abort path takes.
sigset_t abort_signal_set();
// While held, the abort path cannot stop the calling thread: a stream is
// being started and recorded, so an interrupt finds it in the tables. A
// thread or process started meanwhile inherits the hold and releases it.
void hold_abort_park();
void release_abort_park();
// A forked process (a stream, a command the run starts) restores the
// default signal handling it inherits.
void child_signal_handling();
// The signal that parks the other threads while the run ends.
constexpr int PARK_SIGNAL = SIGUSR2;

// The helper program the run waits for now (scontrol, umount, mount), so
// that the abort path ends it with the run: 0 when none.
void note_helper(pid_t pid);
void end_helper();
