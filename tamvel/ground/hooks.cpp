// The up-calls and the signal masks every layer shares with the abort path.
#include "tamvel/ground/hooks.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "tamvel/ground/config.h"

// Passes failures and aborts from the lower layers to the handlers in this table. Where a slot is
// null or its handler returns, the aborting calls end the process themselves, while
// tell_master_failed just returns. A stream's abort tries its own hook first, then the general
// one.
up_calls hooks = {nullptr, nullptr, nullptr, nullptr, nullptr};

namespace {
std::atomic<pid_t> helper_pid{0};
}  // namespace

void note_helper(pid_t pid) { helper_pid.store(pid); }

// The exchange reads and clears the pid in one step, so two racing callers cannot both send the
// kill.
void end_helper() {
    const pid_t pid = helper_pid.exchange(0);
    if (pid > 0) kill(pid, SIGKILL);
}

sigset_t abort_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

void signal_handler(int sig) {
    if (hooks.abort_run) hooks.abort_run(sig);
    exit(sig < 0 ? EXIT_ABORT_FAILED : 0);
}

void abort_with_status(int code, const char *line) {
    if (hooks.abort_with_status) hooks.abort_with_status(code, line);
    if (line) fputs(line, stdout);
    exit(code);
}

void abort_with_stream_status(int stream_status, const char *line) {
    if (hooks.abort_stream) hooks.abort_stream(stream_status, line);
    abort_with_status(stream_status, line);
}

void stream_failed(long long index, int status) {
    if (hooks.stream_failed) hooks.stream_failed(index, status);
    exit(status);
}

void tell_master_failed(long long index, int status) {
    if (hooks.tell_master_failed) hooks.tell_master_failed(index, status);
}

// The mask is per thread and does not count: one release undoes several holds.
void hold_abort_park() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, PARK_SIGNAL);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void release_abort_park() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, PARK_SIGNAL);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void child_signal_handling() {
    sigset_t set = abort_signal_set();
    sigaddset(&set, PARK_SIGNAL);
    // Defaults come before the unblocking, so a signal held pending meets the default action, not
    // an inherited handler. PARK_SIGNAL keeps its inherited disposition.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}
