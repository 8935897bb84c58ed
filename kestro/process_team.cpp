// kestro -P N: N worker processes on this host. The process that starts
// them runs no phase itself: it releases the workers together before every
// phase, gathers their figures after it, prints, writes the results files,
// and removes every worker's tree when the run stops early.
//
// The workers wait on a futex in memory shared with it: one wake releases
// every waiting worker at once, and nobody spins.
#include "kestro/workers.h"

#include "kestro/results_document.h"
#include "kestro/shape.h"
#include "kestro/tree.h"
#include "kestro/repetitions.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace kestro_internal {

namespace {

// What one worker hands over. The entries and the end time are written
// before the worker counts itself done and read after the coordinator has
// seen every worker done: the counter's release and acquire order them.
struct worker_slot {
    stat_entry entry[num_ops];
    std::atomic<double> end_time;
    std::atomic<int> failed_op;
    std::atomic<int> failed;       // set once its message and operation are written
    std::atomic<int> stop_signal;  // the signal that stopped the worker, 0 for none
    std::atomic<int> cut;          // --time-limit stopped its last phase
    std::atomic<long long> files_made;
    char message[256];  // written before the worker exits
};

struct team_area {
    std::atomic<uint32_t> release;     // the number of phases released so far
    std::atomic<uint32_t> ready;       // workers' arrivals before a phase
    std::atomic<uint32_t> done;        // workers' arrivals after a phase
    std::atomic<double> release_time;  // the coordinator's clock at the last release
    worker_slot slot[1];
};

static_assert(std::atomic<uint32_t>::is_always_lock_free, "a futex word must be a plain word");

team_area *area = nullptr;
std::vector<pid_t> worker_pids;  // 0 once reaped
pid_t coordinator_pid = 0;
int reached_force = 0;  // the largest force factor begun
bool stopping = false;

uint32_t *word(std::atomic<uint32_t> &a) { return reinterpret_cast<uint32_t *>(&a); }

void futex_wait(std::atomic<uint32_t> &a, uint32_t seen, long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000};
    syscall(SYS_futex, word(a), FUTEX_WAIT, seen, &ts, nullptr, 0);
}

void futex_wake(std::atomic<uint32_t> &a, int n) { syscall(SYS_futex, word(a), FUTEX_WAKE, n, nullptr, nullptr, 0); }

// ---- The worker's side ----

uint32_t phases_seen = 0;  // in a worker: the phases it has begun

void worker_begin(const phase_def &, int) {
    const uint32_t gen = area->release.load(std::memory_order_acquire);
    area->ready.fetch_add(1, std::memory_order_acq_rel);
    futex_wake(area->ready, 1);
    phases_seen++;
    while (area->release.load(std::memory_order_acquire) < phases_seen) {
        futex_wait(area->release, gen, 200);
        check_signal();
        // A coordinator that is gone cannot release anyone.
        if (getppid() != coordinator_pid) _exit(kestro_fail_exit);
    }
}

void worker_end(const phase_def &p, int) {
    worker_slot &s = area->slot[worker_number];
    // A cut phase's window ends at the cut, whatever was removed after it.
    const double end = phase_cut ? phase_cut_at : now();
    for (int k = 0; k < p.num_ops; k++) s.entry[p.ops[k]] = stats[p.ops[k]];
    s.end_time.store(end, std::memory_order_relaxed);
    s.cut.store(phase_cut ? 1 : 0, std::memory_order_relaxed);
    s.files_made.store(files_made, std::memory_order_relaxed);
    area->done.fetch_add(1, std::memory_order_acq_rel);
    futex_wake(area->done, 1);
}

// Written before the neighbour counted itself done after the create
// phase, and read after the release of a later phase.
long long worker_files_made(int k) { return area->slot[k].files_made.load(std::memory_order_relaxed); }

double worker_release_time() { return area->release_time.load(std::memory_order_relaxed); }

void worker_note_message(const char *msg) {
    worker_slot &s = area->slot[worker_number];
    snprintf(s.message, sizeof s.message, "%s", msg);
}

// The coordinator removes every tree; a worker only stops.
void worker_give_up(int code, int op) {
    area->slot[worker_number].failed_op.store(op);
    area->slot[worker_number].failed.store(1);
    _exit(code);
}

void worker_stopped(int sig) {
    area->slot[worker_number].stop_signal.store(sig);
    _exit(128 + sig);
}

// When the run may use no core beyond one for each worker (and one for
// the coordinator), each worker keeps a core of its own: left to the
// scheduler, two workers share a core now and then while another stands
// idle, and the one that waits for its turn is measured waiting (a third
// off every rate on 3 cores for 3 workers). MPI launchers bind their ranks
// the same way. With cores to spare the scheduler does as well, and is
// left to it.
void pin_worker(int k) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    const int cores = CPU_COUNT(&allowed);
    if (cores < workers || cores > workers + 1) return;
    int seen = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        if (seen++ != k) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
        return;
    }
}

[[noreturn]] void run_worker(int k, const std::string &dir) {
    worker_number = k;
    pin_worker(k);
    prints_table = false;
    results_forget();
    team_phase_begin = worker_begin;
    team_phase_end = worker_end;
    team_give_up = worker_give_up;
    team_stop_on_signal = worker_stopped;
    team_note_message = worker_note_message;
    files_made_by = worker_files_made;
    team_release_time = worker_release_time;
#if defined(PR_SET_PDEATHSIG)
    prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
    if (getppid() != coordinator_pid) _exit(kestro_fail_exit);
    if (!shared_dirs) {
        // The worker's own directory is its test directory: its tree is a
        // plain run's tree.
        static std::string own;
        const std::string thedir_before = thedir;
        own = dir;
        thedir = own.c_str();
        // Kept to reach the other workers' directories (--shift).
        worker_base_fd = test_dir_fd;
        worker_base_dir = thedir_before;
        test_dir_fd = -1;
    }
    for (int r = 1; r <= repeat_count; r++)
        for (long long n = lower; n <= upper; n++) run_pass(static_cast<int>(n));
    _exit(0);
}

// ---- The coordinator's side ----

const char *signal_text(int sig) {
    const char *s = strsignal(sig);
    return s ? s : "unknown signal";
}

// Ends every worker still running and waits for it.
void stop_workers() {
    for (pid_t pid : worker_pids)
        if (pid > 0) kill(pid, SIGTERM);
    const double give_up_at = now() + 10;
    bool killed = false;
    for (;;) {
        bool left = false;
        for (pid_t &pid : worker_pids) {
            if (pid <= 0) continue;
            int st;
            pid_t r = waitpid(pid, &st, WNOHANG);
            if (r == pid || (r < 0 && errno == ECHILD))
                pid = 0;
            else
                left = true;
        }
        if (!left) return;
        if (!killed && now() > give_up_at) {
            for (pid_t pid : worker_pids)
                if (pid > 0) kill(pid, SIGKILL);
            killed = true;
        }
        usleep(2000);
    }
}

// The coordinator's end of a failed or interrupted run: no worker left,
// no tree left; the caller writes the results files and exits.
void coordinator_cleanup() {
    if (stopping) return;
    stopping = true;
    stop_workers();
    remove_every_tree(reached_force);
}

void coordinator_give_up(int, int) { coordinator_cleanup(); }
void coordinator_stopped(int) { coordinator_cleanup(); }

// A worker that ended before the run did stops the run.
void check_workers() {
    for (size_t k = 0; k < worker_pids.size(); k++) {
        pid_t pid = worker_pids[k];
        if (pid <= 0) continue;
        int st;
        if (waitpid(pid, &st, WNOHANG) != pid) continue;
        worker_pids[k] = 0;
        // A worker ends on its own, with 0, once its last phase is done.
        if (WIFEXITED(st) && WEXITSTATUS(st) == 0) continue;
        const worker_slot &s = area->slot[k];
        const int sig = s.stop_signal.load();
        if (sig) {
            // The worker was sent a signal that stops a run: the run stops
            // on it, as if it had been sent here.
            if (!pending_signal) pending_signal = sig;
            stop_on_signal();
        }
        if (s.message[0]) results_note_message(s.message);
        results_note_failed_worker(static_cast<int>(k), s.failed_op.load());
        results_note_worker_failure(static_cast<int>(k), s.message, s.failed_op.load(),
                                    WIFSIGNALED(st) ? WTERMSIG(st) : 0);
        // Others that failed at the same time say so in the results too:
        // each has its message written before it marks its operation.
        for (size_t j = 0; j < worker_pids.size(); j++) {
            const worker_slot &o = area->slot[j];
            if (j != k && o.failed.load())
                results_note_worker_failure(static_cast<int>(j), o.message, o.failed_op.load());
        }
        if (WIFSIGNALED(st)) {
            fprintf(stderr, "kestro: worker %zu was killed by signal %d (%s)\n", k, WTERMSIG(st),
                    signal_text(WTERMSIG(st)));
            give_up(kestro_fail_exit, -1);
        }
        const int code = WIFEXITED(st) ? WEXITSTATUS(st) : kestro_fail_exit;
        fprintf(stderr, "kestro: worker %zu stopped with status %d\n", k, code);
        give_up(code ? code : kestro_fail_exit, s.failed_op.load());
    }
}

// Waits until counter reaches target, watching the workers and signals.
void wait_for(std::atomic<uint32_t> &counter, uint32_t target) {
    for (;;) {
        const uint32_t seen = counter.load(std::memory_order_acquire);
        if (seen >= target) return;
        futex_wait(counter, seen, 50);
        check_signal();
        check_workers();
    }
}

void start_workers() {
    const size_t bytes = sizeof(team_area) + static_cast<size_t>(workers) * sizeof(worker_slot);
    void *mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) {
        say_failure("Cannot make the memory the workers share");
        give_up(kestro_fail_exit);
    }
    area = new (mem) team_area();
    for (int k = 0; k < workers; k++) {
        new (&area->slot[k]) worker_slot();
        area->slot[k].failed_op.store(-1);
    }
    coordinator_pid = getpid();
    std::vector<std::string> dirs(static_cast<size_t>(workers));
    if (!shared_dirs) {
        char name[name_len];
        for (int k = 0; k < workers; k++) {
            worker_dir_name(name, sizeof name, k);
            dirs[k] = std::string(thedir) + "/" + name;
            if (mkdirat(test_dir_fd, name, 0777) != 0) {
                char msg[path_len + 64];
                snprintf(msg, sizeof msg, "Cannot make the worker directory %s: %s", dirs[k].c_str(), strerror(errno));
                say_failure(msg);
                give_up(kestro_fail_exit);
            }
            worker_dirs_made = k + 1;
        }
    }
    worker_pids.assign(static_cast<size_t>(workers), 0);
    for (int k = 0; k < workers; k++) {
        pid_t pid = fork();
        if (pid < 0) {
            char msg[96];
            snprintf(msg, sizeof msg, "Cannot start worker %d: %s", k, strerror(errno));
            say_failure(msg);
            give_up(kestro_fail_exit);
        }
        if (pid == 0) run_worker(k, dirs[k]);
        worker_pids[k] = pid;
    }
}

void coordinate_pass(int n, uint32_t &released) {
    begin_pass(n);
    if (n > reached_force) reached_force = n;
    const size_t last = sizeof pass_phases / sizeof pass_phases[0] - 1;
    std::vector<stat_entry> entries(static_cast<size_t>(workers));
    const uint32_t all = static_cast<uint32_t>(workers);
    for (size_t k = 0; k <= last; k++) {
        const phase_def &p = pass_phases[k];
        wait_for(area->ready, all * (released + 1));
        if (shared_dirs && makes_shared_tree(p)) make_shared_dirs(n);
        const double start = now();
        area->release_time.store(start, std::memory_order_relaxed);
        area->release.store(++released, std::memory_order_release);
        futex_wake(area->release, INT_MAX);
        wait_for(area->done, all * released);
        double end = start;
        phase_cut = false;
        for (int w = 0; w < workers; w++) {
            end = std::max(end, area->slot[w].end_time.load());
            phase_cut = phase_cut || area->slot[w].cut.load(std::memory_order_relaxed);
        }
        for (int o = 0; o < p.num_ops; o++) {
            const int op = p.ops[o];
            for (int w = 0; w < workers; w++) entries[w] = area->slot[w].entry[op];
            gather_figures(op, entries, end - start);
        }
        if (shared_dirs && ends_shared_tree(p)) remove_shared_dirs(n);
        after_phase(p);
        if (k < last) check_signal();
    }
    end_pass(n);
    check_signal();
}

}  // namespace

void run_with_workers() {
    team_give_up = coordinator_give_up;
    team_stop_on_signal = coordinator_stopped;
    test_dir_fd = open(thedir, test_dir_open_flags);
    if (test_dir_fd < 0) cannot_enter_test_dir(errno);
    start_workers();
    uint32_t released = 0;
    for (int r = 1; r <= repeat_count; r++) {
        begin_repetition(r);
        for (long long n = lower; n <= upper; n++) coordinate_pass(static_cast<int>(n), released);
    }
    // Every worker ends on its own once its last phase is done.
    for (;;) {
        bool left = false;
        for (pid_t pid : worker_pids) left = left || pid > 0;
        if (!left) break;
        int st;
        pid_t r = waitpid(-1, &st, 0);
        if (r < 0 && errno == EINTR) {
            check_signal();
            continue;
        }
        if (r < 0) break;
        for (size_t k = 0; k < worker_pids.size(); k++) {
            if (worker_pids[k] != r) continue;
            worker_pids[k] = 0;
            if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
                fprintf(stderr, "kestro: worker %zu did not end cleanly\n", k);
                give_up(kestro_fail_exit, -1);
            }
        }
    }
    check_signal();
    // The trees are gone with the delete phase; what is left is the
    // workers' directories.
    remove_every_tree(reached_force);
    print_repetitions_summary();
    if (!results_finish_complete()) exit(1);
    exit(0);
}

}  // namespace kestro_internal
