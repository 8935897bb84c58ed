// The interrupt and abort path.
//
// Interrupt, termination and hang-up signals (a closed terminal or ssh
// connection) are not handled in signal context: they
// are blocked in every thread and taken by a thread of their own with
// sigwait, which then does the abort work as ordinary code. Before it
// touches anything it takes the lock of standard output (so the main thread
// is not in the middle of a line) and parks the main thread in a handler
// that only waits, so no test goes on writing or re-creating files while
// they are removed.
#include "tamvel/run_control/abort_path.h"

#include <pthread.h>
#include <sys/wait.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "tamvel/cluster/cluster.h"
#include "tamvel/results_files/results_files.h"
#include "tamvel/results/run_document.h"
#include "tamvel/result_store/store.h"
#include "tamvel/results/reports.h"
#include "tamvel/ground/config.h"
#include "tamvel/ground/hooks.h"
#include "tamvel/progress/progress.h"
#include "tamvel/single_stream/single_stream.h"
#include "tamvel/speed_check/speed_check.h"
#include "tamvel/test_data/test_data.h"
#include "tamvel/throughput/stream_frame.h"
#include "tamvel/throughput/throughput.h"

namespace {

std::atomic<int> ending{0};  // set once by whoever ends the run first
pthread_t main_thread;
sem_t parked;
bool have_signal_thread = false;
bool main_parked = false;  // written only by the one thread that ends the run
int abort_signal = 0;      // the signal that ends the run; 0: a failure does

void park(int) {
    sem_post(&parked);
    for (;;) pause();
}

// A buffered latency file is flushed unless its owner was stopped in the
// middle of writing it; one that cannot take what it holds is reported.
void flush_if_free(FILE *f, const char *name) {
    if (f && ftrylockfile(f) == 0) {
        if (fflush(f) != 0)
            results_file_failed(name, errno);
        else if (ferror(f))
            results_file_failed(name, -1);
        funlockfile(f);
    }
}

// Stops every other thread of the program where it is, so that no stream
// thread goes on writing or creating a file while the files are removed.
// The coordinator is stopped first: once it is parked no stream is being
// started, and every running stream's handle is recorded. A stream that has
// just ended never answers, so the wait is bounded.
void park_others() {
    const pthread_t self = pthread_self();
    int sent = 0;
    if (!main_parked && !pthread_equal(self, main_thread)) {
        main_parked = true;
        if (pthread_kill(main_thread, PARK_SIGNAL) == 0) sent++;
    }
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 1;
    for (; sent > 0; sent--)
        while (sem_timedwait(&parked, &deadline) != 0 && errno == EINTR) {
        }
    if (!(trflag && use_thread)) return;
    for (long long i = 0; i < num_child && i < MAXSTREAMS; i++)
        if (stream_thread_alive(i) && !pthread_equal(p_childids[i], self) &&
            pthread_kill(p_childids[i], PARK_SIGNAL) == 0)
            sent++;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 1;
    for (; sent > 0; sent--)
        while (sem_timedwait(&parked, &deadline) != 0 && errno == EINTR) {
        }
}

// Stream processes are ended before their files are removed: one that is
// still preparing could otherwise create its file after the removal. The
// wait is bounded; a stream stuck in the kernel is left to end on its own.
void end_stream_processes() {
    for (long long i = 0; i < num_child && i < MAXSTREAMS; i++)
        if (childids[i] > 0) kill(static_cast<pid_t>(childids[i]), SIGTERM);
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (long long i = 0; i < num_child && i < MAXSTREAMS; i++) {
        if (childids[i] <= 0) continue;
        for (;;) {
            pid_t r = waitpid(static_cast<pid_t>(childids[i]), nullptr, WNOHANG);
            if (r != 0) break;  // ended, or not ours any more
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec - start.tv_sec >= 3) return;
            usleep(1000);
        }
        childids[i] = 0;
    }
}

[[noreturn]] void abort_run(int code) {
    end_helper();
    if (distributed && master_tamvel) cleanup_children();
    if (static_cast<long long>(getpid()) == myid) {
        park_others();
        // A cluster master's streams are client numbers, not processes here.
        if (trflag && !use_thread && !distributed) end_stream_processes();
        progress_stop();
        // A failure has said what it is already: only a signal interrupts.
        if (!silent && abort_signal) printf("\ntamvel: interrupted\n\n");
        if (!no_unlink) {
            remove_test_file(filename);
            for (long long i = 1; i < num_child && i < MAXSTREAMS; i++) remove_test_file(dummyfile[i]);
            remove_test_file(dummyfile[0]);
        }
        if (Rflag) {
            if (!trflag)
                dump_excel();
            else
                dump_throughput();
        }
        if (!silent) printf("exiting tamvel\n\n");
        report_resolution_problem();
        flush_if_free(wqfd, "wol.dat");
        flush_if_free(rwqfd, "rwol.dat");
        flush_if_free(rqfd, "rol.dat");
        flush_if_free(rrqfd, "rrol.dat");
        code = results_abort(code, abort_signal);
    }
    if (sp_msfd) close(sp_msfd);
    if (sp_mrfd) close(sp_mrfd);
    // Telemetry and other descriptors close with the process.
    _exit(code);
}

// A store or load through a map that the file system cannot back (it filled
// up under the run, or the file was cut short) raises SIGBUS in the thread
// doing it. That thread is inside a plain copy of its transfer loop and holds
// no lock, so the run ends from here, as a test that lost its data does.
void bus_error(int) {
    printf(
        "\nError on the memory map of %s: the file system could not back it "
        "(it is full, or the file was cut short)\n",
        filename);
    signal_handler(-1);
}

void *signal_thread(void *) {
    sigset_t set = abort_signal_set();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    int expected = 0;
    if (!ending.compare_exchange_strong(expected, 1)) return nullptr;
    abort_signal = sig;
    flockfile(stdout);
    main_parked = true;
    pthread_kill(main_thread, PARK_SIGNAL);
    while (sem_wait(&parked) != 0) {
    }
    // As the shell reports a process the signal ended, so that a script can
    // tell an interrupted run from a finished one.
    abort_run(128 + sig);
}

// Called by a test that cannot go on (sig < 0: its data was lost, so the
// exit status says so) or with a signal number.
void abort_entry(int sig) {
    int expected = 0;
    if (!ending.compare_exchange_strong(expected, 1)) {
        // The signal thread is already ending the run.
        for (;;) pause();
    }
    flockfile(stdout);
    abort_run(sig < 0 ? EXIT_ABORT_FAILED : 0);
}

void abort_entry_with_status(int code, const char *line) {
    int expected = 0;
    if (!ending.compare_exchange_strong(expected, 1)) {
        for (;;) pause();
    }
    flockfile(stdout);
    if (line) fputs(line, stdout);
    abort_run(code);
}

// The single-stream status of the same meaning as a stream's own.
int run_status_of_stream(int status) {
    static const struct {
        int stream, run;
    } same[] = {
        {EXIT_STREAM_WRITE, EXIT_ABORT_FAILED},  // a lost write, as in every test
        {EXIT_STREAM_CREATE, EXIT_CREAT},
        {EXIT_STREAM_OPEN, EXIT_OPEN_WRITE},
        {EXIT_REWRITE_OPEN, EXIT_OPEN_WRITE},
        {EXIT_READ_OPEN, EXIT_OPEN_READ},
        {EXIT_REREAD_OPEN, EXIT_OPEN_READ},
        {EXIT_READ_READ, EXIT_READ_BLOCK},
        {EXIT_REREAD_READ, EXIT_READ_BLOCK},
        {EXIT_READ_VERIFY_NO_COPY, EXIT_VERIFY_NO_COPY},
        {EXIT_REREAD_VERIFY_NO_COPY, EXIT_VERIFY_NO_COPY},
        {EXIT_READ_VERIFY, EXIT_VERIFY_READ},
        {EXIT_REREAD_VERIFY, EXIT_VERIFY_READ},
        {EXIT_REVERSE_OPEN, EXIT_OPEN_BACKWARD},
        {EXIT_REVERSE_SEEK_END, EXIT_SEEK_BACKWARD},
        {EXIT_REVERSE_READ, EXIT_READ_BACKWARD},
        {EXIT_REVERSE_VERIFY_NO_COPY, EXIT_VERIFY_BACKWARD_NO_COPY},
        {EXIT_REVERSE_VERIFY, EXIT_VERIFY_BACKWARD},
        {EXIT_STRIDE_OPEN, EXIT_OPEN_STRIDE},
        {EXIT_STRIDE_READ, EXIT_READ_STRIDE},
        {EXIT_STRIDE_VERIFY_NO_COPY, EXIT_VERIFY_STRIDE_NO_COPY},
        {EXIT_STRIDE_VERIFY, EXIT_VERIFY_STRIDE},
        {EXIT_STRIDE_SEEK_WRAP, EXIT_SEEK_STRIDE_WRAP},
        {EXIT_STRIDE_SEEK, EXIT_SEEK_STRIDE},
        {EXIT_RANDOM_OPEN, EXIT_OPEN_RANDOM},
        {EXIT_RANDOM_SEEK, EXIT_SEEK_RANDOM},
        {EXIT_RANDOM_READ, EXIT_READ_RANDOM},
        {EXIT_RANDOM_VERIFY_NO_COPY, EXIT_VERIFY_RANDOM_NO_COPY},
        {EXIT_RANDOM_VERIFY, EXIT_VERIFY_RANDOM},
    };
    for (const auto &m : same)
        if (m.stream == status) return m.run;
    return status;
}

void abort_entry_stream(int status, const char *line) { abort_entry_with_status(run_status_of_stream(status), line); }

}  // namespace

void install_signal_handling() {
    hooks.abort_run = abort_entry;
    hooks.abort_with_status = abort_entry_with_status;
    hooks.abort_stream = abort_entry_stream;
    main_thread = pthread_self();
    sem_init(&parked, 0, 0);
    struct sigaction sa {};
    sa.sa_handler = park;
    sigemptyset(&sa.sa_mask);
    sigaction(PARK_SIGNAL, &sa, nullptr);
    struct sigaction bus {};
    bus.sa_handler = bus_error;
    sigemptyset(&bus.sa_mask);
    bus.sa_flags = SA_RESETHAND;  // a second fault ends the process as it would have
    sigaction(SIGBUS, &bus, nullptr);
    sigset_t set = abort_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_t t;
    if (pthread_create(&t, nullptr, signal_thread, nullptr) == 0) {
        pthread_detach(t);
        have_signal_thread = true;
    } else {
        // Without the thread the signals keep their default action.
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
}

void finish_run() {
    int expected = 0;
    ending.compare_exchange_strong(expected, 1);
}

void report_resolution_problem() {
    if (!res_prob) return;
    printf("Timer resolution is poor. Some small transfers may have \n");
    printf("reported inaccurate results. Sizes %ld Kbytes and below.\n", static_cast<long>(rec_prob / 1024));
}
