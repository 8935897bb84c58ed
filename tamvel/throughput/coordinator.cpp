// The throughput coordinator: for each stream count it runs the phases in
// their fixed order, each time starting N streams, holding them at the
// barrier, releasing them together, waiting for all of them and reporting
// what they did alone and together.
//
// A stream that ends before it is ready, or fails after the go, never leaves
// the run looking like a success: the coordinator reaps its children while
// it waits at the barrier and checks every exit status, and then ends the
// run through the abort path with the stream's status.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tamvel/cluster/cluster.h"
#include "tamvel/measure/clocks.h"
#include "tamvel/results/run_document.h"
#include "tamvel/result_store/store.h"
#include "tamvel/ground/config.h"
#include "tamvel/ground/hooks.h"
#include "tamvel/ground/long_options.h"
#include "tamvel/platform/file_guard.h"
#include "tamvel/single_stream/pass_common.h"
#include "tamvel/test_data/test_data.h"
#include "tamvel/progress/progress.h"
#include "tamvel/throughput/throughput.h"
#include "tamvel/throughput/interval_sampler.h"

double total_time;   // wall seconds of the current phase
double total_kilos;  // sum of the streams' rates of the current phase

namespace {

#define SAY(...)                          \
    do {                                  \
        if (!silent) printf(__VA_ARGS__); \
    } while (0)

enum phase_id { WRITE, REWRITE, READ, REREAD, REVERSE, STRIDE, RANDREAD, MIXED, RANDWRITE, CLEANUP };

struct phase {
    int title;            // row title in throughput_tests (-1: none)
    const char *monitor;  // name passed to the monitor hooks
    int code;             // test code of a cluster stream
    stream_worker worker;
    int fork_exit, thread_exit;
    const char *children, *parent;  // result line formats
};

const phase phases[] = {
    {0, "Write", 1, thread_write_test, EXIT_FORK_WRITE, EXIT_THREAD_WRITE,
     "\tChildren see throughput for %2lld initial writers \t= %10.2f %s/sec\n",
     "\tParent sees throughput for %2lld initial writers \t= %10.2f %s/sec\n"},
    {1, "Rewrite", 2, thread_rwrite_test, EXIT_FORK_REWRITE, EXIT_THREAD_REWRITE,
     "\tChildren see throughput for %2lld rewriters \t= %10.2f %s/sec\n",
     "\tParent sees throughput for %2lld rewriters \t= %10.2f %s/sec\n"},
    {2, "Read", 3, thread_read_test, EXIT_FORK_READ, EXIT_THREAD_READ,
     "\tChildren see throughput for %2lld readers \t\t= %10.2f %s/sec\n",
     "\tParent sees throughput for %2lld readers \t\t= %10.2f %s/sec\n"},
    {3, "Reread", 4, thread_rread_test, EXIT_FORK_REREAD, EXIT_THREAD_REREAD,
     "\tChildren see throughput for %lld re-readers \t= %10.2f %s/sec\n",
     "\tParent sees throughput for %lld re-readers \t= %10.2f %s/sec\n"},
    {4, "Revread", 8, thread_reverse_read_test, EXIT_FORK_REVERSE, EXIT_THREAD_REVERSE,
     "\tChildren see throughput for %lld reverse readers \t= %10.2f %s/sec\n",
     "\tParent sees throughput for %lld reverse readers \t= %10.2f %s/sec\n"},
    {5, "Strideread", 5, thread_stride_read_test, EXIT_FORK_STRIDE, EXIT_THREAD_STRIDE,
     "\tChildren see throughput for %lld stride readers \t= %10.2f %s/sec\n",
     "\tParent sees throughput for %lld stride readers \t= %10.2f %s/sec\n"},
    {6, "Randread", 6, thread_ranread_test, EXIT_FORK_RANDOM, EXIT_THREAD_RANDOM,
     "\tChildren see throughput for %lld random readers \t= %10.2f %s/sec\n",
     "\tParent sees throughput for %lld random readers \t= %10.2f %s/sec\n"},
    {7, "Mixed", 9, thread_mix_test, EXIT_FORK_RANDOM, EXIT_THREAD_RANDOM,
     "\tChildren see throughput for %lld mixed workload \t= %10.2f %s/sec\n",
     "\tParent sees throughput for %lld mixed workload \t= %10.2f %s/sec\n"},
    {8, "Randwrite", 7, thread_ranwrite_test, EXIT_FORK_RANDOM, EXIT_THREAD_RANDOM,
     "\tChildren see throughput for %lld random writers \t= %10.2f %s/sec\n",
     "\tParent sees throughput for %lld random writers \t= %10.2f %s/sec\n"},
    {-1, "", 12, thread_cleanup_test, EXIT_FORK_REWRITE, EXIT_THREAD_REWRITE, "", ""},
};

// The results document's names of the phases, as the live lines name them,
// their tests, and the latency file each stream writes with -Q.
const char *const phase_names[] = {"initial writers", "rewriters",       "readers",
                                   "re-readers",      "reverse readers", "stride readers",
                                   "random readers",  "mixed workload",  "random writers"};
const char *const phase_tests[] = {"write",       "rewrite",     "read",  "reread",      "reverse_read",
                                   "stride_read", "random_read", "mixed", "random_write"};

}  // namespace

const char *const phase_latency[9] = {
    "Child_%d_wol.dat",    "Child_%d_rwol.dat",  "Child_%d_rol.dat",     "Child_%d_rrol.dat",
    "Child_%d_revol.dat",  "Child_%d_strol.dat", "Child_%d_randrol.dat", nullptr,
    "Child_%d_randwol.dat"};

namespace {

void not_measured(phase_id id, const char *status) {
    results_phase_not_measured(phase_names[id], phase_tests[id], status);
}

// Per stream of the current phase: reaped already, and how it ended.
bool reaped[MAXSTREAMS];
int exit_status[MAXSTREAMS];
// The allocations behind barray, kept so the buffers stay owned.
char *barray_base[MAXSTREAMS];

bool cluster_master() { return distributed && master_tamvel; }
bool cluster_client() { return distributed && !master_tamvel; }
const char *stream_word() { return use_thread ? "thread" : "process"; }
const char *unit_word() { return OPS_flag ? "ops" : "KB"; }
bool selected(long long bit) { return !include_tflag || (include_mask & bit) != 0; }

void set_title(int title) {
    snprintf(toutput[toutputindex], sizeof toutput[toutputindex], "%s", throughput_tests[title]);
}

// The status a failed stream passes on as the program's own: its exit
// status, or 128 plus the signal that ended it.
int status_code(int st) {
    if (WIFEXITED(st)) return WEXITSTATUS(st) ? WEXITSTATUS(st) : 1;
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return 1;
}

// Ends the run for a stream that failed: one that exited with a status of
// its own passes on the single-stream status of the same meaning.
[[noreturn]] void end_for_stream(int st) {
    if (WIFEXITED(st) && WEXITSTATUS(st)) abort_with_stream_status(WEXITSTATUS(st));
    abort_with_status(status_code(st));
}

void say_how_it_ended(long long i, int st, const char *when) {
    if (WIFSIGNALED(st))
        printf("\nThroughput test stopped: %s %lld was ended by signal %d%s\n", stream_word(), i, WTERMSIG(st), when);
    else
        printf("\nThroughput test stopped: %s %lld ended with status %d%s\n", stream_word(), i,
               WIFEXITED(st) ? WEXITSTATUS(st) : st, when);
}

// Records one ended child; false when the pid is none of this phase's.
bool record_child(pid_t pid, int st) {
    for (long long i = 0; i < num_child; i++) {
        if (childids[i] == pid && !reaped[i]) {
            reaped[i] = true;
            exit_status[i] = st;
            // The pid may be reused now: nobody signals it any more.
            childids[i] = 0;
            return true;
        }
    }
    return false;
}

// A stream ended while the others wait at the barrier: the run cannot go
// on, and would otherwise wait for its ready without end.
[[noreturn]] void ended_before_ready(long long i, int st) {
    say_how_it_ended(i, st, " before it was ready");
    end_for_stream(st);
}

// Between two checks of the barrier: reap any stream that has ended.
void check_streams() {
    if (cluster_master()) return;
    if (use_thread) {
        for (long long i = 0; i < num_child; i++)
            if (!stream_thread_alive(i) && slot_flag(slot(i)) == SLOT_IDLE) ended_before_ready(i, 0);
        return;
    }
    int st = 0;
    pid_t pid;
    hold_abort_park();
    while ((pid = waitpid(-1, &st, WNOHANG)) > 0)
        for (long long i = 0; i < num_child; i++)
            if (childids[i] == pid) {
                record_child(pid, st);
                release_abort_park();
                ended_before_ready(i, st);
            }
    release_abort_park();
}

// Starts stream i of phase p; returns what childids records, -1 on failure.
long long start_stream(const phase &p, long long i) {
    if (use_thread) return mythread_create(p.worker, i);
    chid = i;
    if (cluster_master()) return start_child_proc(p.code, numrecs64, reclen);
    // An interrupt cannot stop the coordinator between the fork and the
    // record of the child's pid, so the abort path always finds it.
    hold_abort_park();
    pid_t pid = fork();
    if (pid == 0) {
        child_signal_handling();
        p.worker(i);
        exit(0);
    }
    if (pid > 0) childids[i] = pid;
    release_abort_park();
    return pid;
}

[[noreturn]] void failed_start(phase_id id, long long started) {
    const phase &p = phases[id];
    if (use_thread) {
        printf(id == WRITE ? "Thread create failed\n" : "\nThread create failed\n");
        abort_with_status(p.thread_exit);
    }
    printf("\nFork failed\n");
    for (long long j = 0; j < started; j++) {
        if (id == WRITE)
            kill(static_cast<pid_t>(childids[j]), SIGTERM);
        else
            Kill(childids[j], SIGTERM);
    }
    abort_with_status(p.fork_exit);
}

void start_streams(phase_id id) {
    const phase &p = phases[id];
    for (long long i = 0; i < num_child; i++) {
        reaped[i] = false;
        exit_status[i] = 0;
    }
    for (long long i = 0; i < num_child; i++) {
        // A thread stream's buffer is made the first time it is needed,
        // whichever phase that is (a run may start with the reads).
        if (use_thread && !barray[i]) {
            char *p0 = alloc_mem(static_cast<long long>(cache_size) + MAXBUFFERSIZE, 0);
            if (!p0) {
                perror("Memory allocation failed:");
                abort_with_status(EXIT_THREAD_BUFFER);
            }
            barray_base[i] = p0;
            uintptr_t a = reinterpret_cast<uintptr_t>(p0) + cache_size;
            barray[i] = reinterpret_cast<char *>(a & ~(static_cast<uintptr_t>(cache_size) - 1));
        }
        long long id_of = start_stream(p, i);
        if (id_of == -1) {
            childids[i] = 0;
            failed_start(id, i);
        }
        childids[i] = id_of;
        if (id == WRITE && !use_thread && debug1) printf("Parent starting slot %lld\n", i);
    }
}

// Every stream has reported ready: release them in one pass.
void barrier_and_go(phase_id id) {
    if (id == WRITE) prepage(buffer, reclen);
    if (cluster_master()) start_master_listen_loop(static_cast<int>(num_child));
    for (long long i = 0; i < num_child; i++)
        while (slot_flag(slot(i)) == SLOT_IDLE) {
            check_streams();
            Poll(1);
        }
    for (long long i = 0; i < num_child; i++) {
        if (id == WRITE) {
            if (delay_start != 0) Poll(delay_start);
            set_slot_flag(slot(i), SLOT_GO);
        } else {
            set_slot_flag(slot(i), SLOT_GO);
            if (delay_start != 0) Poll(delay_start);
        }
        if (cluster_master()) tell_children_begin(i);
    }
}

// Waits for every stream of the phase; a process stream that did not end
// with status 0 ends the run, after all of them have ended.
void wait_for_streams(const char *cluster_message) {
    if (cluster_master()) {
        printf("%s", cluster_message);
        wait_dist_join();
        return;
    }
    if (use_thread) {
        for (long long i = 0; i < num_child; i++) thread_join(i, nullptr);
        return;
    }
    long long left = 0;
    for (long long i = 0; i < num_child; i++)
        if (!reaped[i]) left++;
    while (left > 0) {
        // Look first, then reap and record with the abort path held off, so
        // an interrupt never finds a reaped pid still recorded.
        siginfo_t info{};
        if (waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            break;  // no child left
        }
        hold_abort_park();
        int st = 0;
        pid_t pid = waitpid(info.si_pid, &st, 0);
        if (pid > 0 && record_child(pid, st)) left--;
        release_abort_park();
    }
    int first_bad = -1;
    for (long long i = 0; i < num_child; i++) {
        if (!reaped[i] || exit_status[i] == 0) continue;
        say_how_it_ended(i, exit_status[i], "");
        if (first_bad < 0) first_bad = static_cast<int>(i);
    }
    if (first_bad >= 0) end_for_stream(exit_status[first_bad]);
}

void clear_slots() {
    for (long long i = 0; i < num_child; i++) set_slot_flag(slot(i), SLOT_IDLE);
}

void report(phase_id id) {
    const phase &p = phases[id];
    const char *unit = unit_word();
    double actual_sum = 0, min_xfer = 0, min_tp = 0, max_tp = 0, cpu_sum = 0, max_wall = 0;
    total_kilos = 0;
    SAY("\n");
    for (long long i = 0; i < num_child; i++) {
        child_status *s = slot(i);
        slot_flag_acquire(s);
        total_kilos += s->throughput;
        actual_sum += s->actual;
        if (min_xfer == 0) min_xfer = s->actual;
        if (s->actual < min_xfer) min_xfer = s->actual;
        if (min_tp == 0) min_tp = s->throughput;
        if (s->throughput < min_tp) min_tp = s->throughput;
        if (s->throughput > max_tp) max_tp = s->throughput;
        cpu_sum += s->cputime;
        if (s->cputime > s->walltime) s->walltime = s->cputime;
        if (s->walltime > max_wall) max_wall = s->walltime;
    }
    double avg = total_kilos / static_cast<double>(num_child);
    if (cpuutilflag && cpu_sum < cputime_res) cpu_sum = 0;
    clear_slots();
    if (cpuutilflag) store_times(max_wall, cpu_sum);
    store_dvalue(total_kilos);
    if (!silent) {
        printf(p.children, num_child, total_kilos, unit);
        if (!distributed) printf(p.parent, num_child, actual_sum / total_time, unit);
        printf("\tMin throughput per %s \t\t\t= %10.2f %s/sec \n", stream_word(), min_tp, unit);
        printf("\tMax throughput per %s \t\t\t= %10.2f %s/sec\n", stream_word(), max_tp, unit);
        printf("\tAvg throughput per %s \t\t\t= %10.2f %s/sec\n", stream_word(), avg, unit);
        printf("\tMin xfer \t\t\t\t\t= %10.2f %s\n", min_xfer, unit);
    }
    if (cpuutilflag && !silent) {
        const char *fmt = id == WRITE
                              ? "\tCPU Utilization: Wall time %8.3f    CPU time %8.3f    CPU utilization %6.2f %%\n\n"
                              : "\tCPU utilization: Wall time %8.3f    CPU time %8.3f    CPU utilization %6.2f %%\n\n";
        if (max_wall == 0)
            printf(fmt, 0.0, cpu_sum, 0.0);
        else
            printf(fmt, max_wall, cpu_sum, 100.0 * cpu_sum / max_wall);
    }
    if (Cflag && !silent) {
        for (long long i = 0; i < num_child; i++) {
            child_status *s = slot(i);
            if (cpuutilflag)
                printf(
                    "\tChild[%ld] xfer count = %10.2f %s, Throughput = %10.2f %s/sec, wall=%6.3f, "
                    "cpu=%6.3f, %%=%6.2f\n",
                    static_cast<long>(i), s->actual, unit, s->throughput, unit, s->walltime, s->cputime,
                    cpu_util(s->cputime, s->walltime));
            else
                printf("\tChild[%ld] xfer count = %10.2f %s, Throughput = %10.2f %s/sec\n", static_cast<long>(i),
                       s->actual, unit, s->throughput, unit);
        }
    }
    if (async_flag && Q_flag && !distributed) {
        double p50, p99, p99_9;
        if (phase_latency_end(p50, p99, p99_9) && !silent)
            printf("\tLatency of every record, submission to completion \t= p50 %.1f us, p99 %.1f us, p99.9 %.1f us\n",
                   p50, p99, p99_9);
    }
    results_phase_done({total_kilos, actual_sum / total_time, min_tp, max_tp, avg, min_xfer, max_wall, cpu_sum});
}

// The worker of the phase a cluster client is told to run, by its test code.
stream_worker worker_for_code(int code) {
    for (const phase &p : phases)
        if (p.code == code) return p.worker;
    return nullptr;
}

// Start of every phase with streams: the cluster's channels.
void cluster_setup() {
    if (!distributed) return;
    use_thread = 0;
    if (master_tamvel)
        master_listen_socket = start_master_listen();
    else
        become_client(worker_for_code);
}

// The kilobytes the phase's streams have counted so far, for the progress
// line.
long long counted_kb() {
    long long kb = 0;
    for (long long i = 0; i < num_child && i < MAXSTREAMS; i++)
        kb += stream_counters[i].kb.load(std::memory_order_relaxed);
    return kb;
}

// Every stream's counter back to nothing before a phase's streams start.
void reset_counters() {
    if (!stream_counters) return;
    for (long long i = 0; i < MAXSTREAMS; i++) stream_counters[i].kb.store(0, std::memory_order_relaxed);
}

// A phase bounded by --runtime: where its window lies after the release,
// and every stream's counter at the window's two ends, from which its
// figures are made (the streams' own go on past the end).
struct timed_window {
    bool on = false;
    double opens = 0.0;
    double length = 0.0;
    long long base[MAXSTREAMS] = {};
    long long end[MAXSTREAMS] = {};
};
timed_window window_of_phase;

void read_stream_counters(long long *kb) {
    for (long long i = 0; i < num_child && i < MAXSTREAMS; i++)
        kb[i] = stream_counters[i].kb.load(std::memory_order_relaxed);
}

// Sleeps until the clock reads until; false as soon as a process stream
// has ended before it (it failed: its status ends the run after the wait),
// or a cluster's listener has (a client failed, or went silent).
bool sleep_until(double until) {
    for (;;) {
        const double left = until - time_so_far();
        if (left <= 0) return true;
        siginfo_t info{};
        if (!use_thread && !distributed) {
            if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) return false;
        } else if (cluster_master() && master_listen_pid > 0) {
            if (waitid(P_PID, static_cast<id_t>(master_listen_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid != 0)
                return false;
        }
        usleep(static_cast<useconds_t>((left < 0.01 ? left : 0.01) * 1e6) + 1);
    }
}

// The figures of a timed phase, per stream: what it moved in the window,
// over the window.
void window_figures(const timed_window &w) {
    for (long long i = 0; i < num_child && i < MAXSTREAMS; i++)
        put_window_figures(i, w.end[i] - w.base[i], w.length, reclen);
    results_phase_window(w.opens, w.length);
}

bool reads_files(phase_id id) { return id >= READ && id <= MIXED; }

// --shift-reads: before a reading phase, every stream's neighbour's file
// must be there to read, or the run ends naming the one that is not.
void check_neighbour_files() {
    if (share_file || distributed) return;
    for (long long i = 0; i < num_child; i++) {
        char name[NAME_LEN];
        const long long k = (i + 1) % num_child;
        stream_file_name(name, k);
        // The guarded open: a FIFO or a device there never blocks the run.
        const int fd = open_regular_file(name, O_RDONLY, 0, false);
        if (fd >= 0) {
            close(fd);
            continue;
        }
        printf(SHIFT_READS_FAILED_TEXT, stream_word(), i, name, stream_word(), k, strerror(errno));
        abort_with_status(EXIT_SHIFT_READS);
    }
}

// One measured phase, from the start of its streams to the end-of-phase rest.
void measured_phase(phase_id id) {
    const phase &p = phases[id];
    if (shift_reads && reads_files(id)) check_neighbour_files();
    results_phase_begin(phase_names[id], phase_tests[id], phase_latency[id]);
    // The ring's records, timed from submission to completion, read as one
    // distribution over every stream.
    if (async_flag && Q_flag && !distributed) phase_latency_begin(phase_latency[id], num_child);
    clear_stop();
    cluster_setup();
    reset_counters();
    start_streams(id);
    barrier_and_go(id);
    double start = time_so_far();
    // Under --runtime the streams go round their files while the window
    // lasts, after the untimed ramp; the coordinator ends it for all of them
    // at once with the stop flag.
    timed_window &tw = window_of_phase;
    tw.on = runtime_seconds > 0 && !distributed && stream_counters;
    bool stream_ended = false;
    if (tw.on) {
        if (ramp_seconds > 0) stream_ended = !sleep_until(start + ramp_seconds);
        read_stream_counters(tw.base);
        tw.opens = time_so_far() - start;
    }
    interval_sampler sampler(tw.on ? tw.base : nullptr);
    if (stream_counters && !distributed) {
        progress_phase_begin(phase_names[id], num_child, num_child * kilobytes64, counted_kb);
        if (tw.on) progress_phase_timed(tw.base, num_child, runtime_seconds);
    }
    if (tw.on) {
        if (!stream_ended) sleep_until(start + tw.opens + runtime_seconds);
        read_stream_counters(tw.end);
        tw.length = time_so_far() - start - tw.opens;
        set_stop();
    }
    // A cluster's clients measure their own windows (the master tells them
    // its length); the master ends every one of them at the same moment.
    const bool cluster_window = runtime_seconds > 0 && cluster_master();
    // A cluster's status lines: the clients' counts, summed as they come.
    if (status_interval_s > 0 && cluster_master() && stream_counters) {
        if (cluster_window && ramp_seconds > 0) sleep_until(start + ramp_seconds);
        progress_phase_begin(phase_names[id], num_child, num_child * kilobytes64, counted_kb);
        if (cluster_window) {
            read_stream_counters(tw.base);
            progress_phase_timed(tw.base, num_child, runtime_seconds);
        }
    }
    if (cluster_window) {
        // A failed client cuts the window short: the wait below ends the run.
        sleep_until(start + ramp_seconds + runtime_seconds);
        sent_stop = 0;  // this process's own record of the stop, phase by phase
        distribute_stop();
        results_phase_window(ramp_seconds, time_so_far() - start - ramp_seconds);
    }
    wait_for_streams("\n\tTest running:");
    // One reading of the clock ends the window for the series and for the
    // phase's figures alike.
    const double window = tw.on ? tw.length : time_so_far() - start;
    sampler.finish(window, tw.on ? tw.end : nullptr);
    progress_pass_end();
    total_time = tw.on ? window : window - time_res;
    if (total_time < 0.000001) {
        total_time = time_res;
        note_resolution_problem(reclen);
    }
    if (tw.on) window_figures(tw);
    report(id);
    if (id == REWRITE) clear_stop();
    if (!cluster_client()) stop_monitor(p.monitor);
    sync();
    sleep(2);
    if (restf) sleep(static_cast<unsigned>(rest_val));
    if (id == WRITE) clear_stop();
    if (cluster_master()) {
        stop_master_listen(master_listen_socket);
        cleanup_comm();
    }
}

void monitor(phase_id id) {
    if (!cluster_client()) start_monitor(phases[id].monitor);
}

// A later phase: its title first, then the monitor and, for the reading
// phases that follow the rereads, a flush and a rest.
void later_phase(phase_id id, bool rest) {
    toutputindex++;
    set_title(phases[id].title);
    monitor(id);
    if (rest) {
        sync();
        sleep(2);
    }
    measured_phase(id);
}

void cleanup_pass() {
    sleep(2);
    if (!no_unlink) {
        clear_stop();
        cluster_setup();
        start_streams(CLEANUP);
        if (cluster_master()) start_master_listen_loop(static_cast<int>(num_child));
        for (long long i = 0; i < num_child; i++)
            while (slot_flag(slot(i)) == SLOT_IDLE) {
                check_streams();
                Poll(1);
            }
        for (long long i = 0; i < num_child; i++) {
            set_slot_flag(slot(i), SLOT_GO);
            if (delay_start != 0) Poll(delay_start);
            if (cluster_master()) tell_children_begin(i);
        }
        wait_for_streams("\n\tTest cleanup:");
    }
    clear_slots();
    sync();
    sleep(2);
    if (cluster_master()) {
        stop_master_listen(master_listen_socket);
        sleep(1);
        cleanup_comm();
    }
}

// The file each of streams streams works on, in KB.
long long stream_file_kb(long long streams) {
    if (aggflag) return orig_size / streams;
    // A telemetry file has already given the size its entries span.
    const bool traj_sized = (w_traj_flag && w_traj_fsize != 0) || (r_traj_flag && r_traj_fsize != 0);
    return !sflag && !traj_sized ? 512 : kilobytes64;
}

void run_setup() {
    toutputindex = 0;
    set_title(0);
    if (!haveshm) {
        haveshm = alloc_mem(SHM_SIZE, 1);
        if (!haveshm) {
            printf("\nShared memory not working\n");
            exit(EXIT_SHM_NOT_WORKING);
        }
    }
    shmaddr = haveshm;
    stop_flag = use_thread ? &stoptime : shmaddr + STOP_BYTE;
    // The counters of the rate over time; a master's, for its clients'
    // counts in the status lines.
    if (!cluster_master() || status_interval_s > 0) share_stream_counters();
    for (long long i = 0; i < num_child; i++) {
        child_status *s = slot(i);
        set_slot_flag(s, SLOT_IDLE);
        s->walltime = s->cputime = s->throughput = s->actual = 0;
    }
    clear_stop();
    kilobytes64 = stream_file_kb(num_child);
    if (!rflag) reclen = 4096;
    numrecs64 = mul64(kilobytes64, 1024) / reclen;
    buffer = mainbuffer;
    if (w_traj_flag)
        SAY("\tEach %s writes a %lld Kbyte file in telemetry controlled records\n", stream_word(), kilobytes64);
    else
        SAY("\tEach %s writes a %lld Kbyte file in %lld Kbyte records\n", stream_word(), kilobytes64, reclen / 1024);
    if (fflag)
        for (long long i = 0; i < MAXSTREAMS; i++) filearray[i] = filename;
    // Every phase's files are known from the start, so an interrupt removes
    // them whichever phase created them.
    for (long long i = 0; i < num_child; i++) stream_file_name(dummyfile[i], share_file ? 0 : i);
    myid = getpid();
}

}  // namespace

namespace {

// What each phase of a run is to do, in the order the run takes them.
void phase_plan(const char *what[9]) {
    auto plan = [](long long bit) { return selected(bit) ? "run" : "not_run"; };
    auto second = [&](long long bit) { return !selected(bit) ? "not_run" : noretest ? "skipped" : "run"; };
    const char *const w[] = {plan(0x1),  second(0x1), plan(0x2),   second(0x2), plan(0x8),
                             plan(0x20), plan(0x4),   plan(0x100), plan(0x4)};
    for (int i = 0; i < 9; i++) what[i] = w[i];
}

}  // namespace

void plan_phases() {
    const char *what[9];
    phase_plan(what);
    results_phases_planned(phase_names, phase_tests, what, 9);
}

void throughput_plan(long long first, long long last, long long &total_kb, long long &phase_count) {
    const char *what[9];
    phase_plan(what);
    int per_count = 0;
    for (const char *w : what) per_count += strcmp(w, "run") == 0;
    total_kb = phase_count = 0;
    for (long long n = first; n <= last; n++) {
        total_kb += n * stream_file_kb(n) * per_count;
        phase_count += per_count;
    }
}

void throughput_test() {
    run_setup();
    results_streams_begin(num_child, kilobytes64, reclen / 1024);
    plan_phases();
    if (selected(0x1)) {
        monitor(WRITE);
        measured_phase(WRITE);
        toutputindex = 1;
        set_title(1);
        if (!noretest) {
            monitor(REWRITE);
            measured_phase(REWRITE);
        } else {
            store_dvalue(0);
            not_measured(REWRITE, "skipped");
        }
    } else {
        store_dvalue(0);
        store_dvalue(0);
        toutputindex = 1;
        not_measured(WRITE, "not_run");
        not_measured(REWRITE, "not_run");
    }
    if (selected(0x2)) {
        toutputindex++;
        monitor(READ);
        set_title(phases[READ].title);
        measured_phase(READ);
        toutputindex++;
        set_title(phases[REREAD].title);
        if (!noretest) {
            monitor(REREAD);
            measured_phase(REREAD);
        } else {
            store_dvalue(0);
            not_measured(REREAD, "skipped");
        }
    } else {
        not_measured(READ, "not_run");
        not_measured(REREAD, "not_run");
    }
    if (selected(0x8)) {
        sync();
        sleep(2);
        later_phase(REVERSE, false);
    } else {
        not_measured(REVERSE, "not_run");
    }
    if (selected(0x20))
        later_phase(STRIDE, true);
    else
        not_measured(STRIDE, "not_run");
    if (selected(0x4))
        later_phase(RANDREAD, true);
    else
        not_measured(RANDREAD, "not_run");
    if (selected(0x100))
        later_phase(MIXED, true);
    else
        not_measured(MIXED, "not_run");
    if (selected(0x4))
        later_phase(RANDWRITE, true);
    else
        not_measured(RANDWRITE, "not_run");
    cleanup_pass();
    sync();
    SAY("\n\n");
}

void multi_throughput_test(long long first, long long last) {
    for (long long n = first; n <= last; n++) {
        num_child = n;
        current_client_number = 0;
        throughput_test();
        current_x = 0;
        current_y++;
    }
    if (Rflag) dump_throughput();
}
