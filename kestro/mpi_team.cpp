// kestro-mpi: one worker per MPI rank, on as many hosts as the launcher
// (mpirun, srun) gives. Every rank runs the passes; rank 0 also prints the
// table and writes the results files. Barriers and the gathering of the
// figures go through MPI.
//
// The barriers are polled rather than blocked in, so that a rank waiting
// for the others still sees a signal and removes its tree; between polls it
// sleeps, so that it does not take a core from a rank still working.
#include "kestro/mpi_team.h"

#include "kestro/results_document.h"
#include "kestro/shape.h"
#include "kestro/tree.h"
#include "kestro/repetitions.h"
#include "kestro/workers.h"

#include <fcntl.h>
#include <mpi.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace kestro_internal {

namespace {

int base_dir_fd = -1;       // the test directory as given
bool own_dir_made = false;  // kestro.R, in unique mode
std::string own_dir;
int reached_force = 0;
double phase_start = 0;                   // rank 0: the end of the barrier before the phase
double local_start = 0;                   // this rank's clock at the same moment
std::vector<long long> ranks_files_made;  // --shift: each rank's files, after each phase

long long rank_files_made(int k) { return ranks_files_made.empty() ? files_made : ranks_files_made[k]; }
bool finishing = false;

// Each rank marks what it makes with a file of its own in the test
// directory, kestro.R.running ("rank R host H process P"), made before its
// tree and removed after it: a rank killed outright (SIGKILL) leaves it,
// and the next run's rank R says so instead of stumbling on the tree.
bool marker_made = false;

void marker_name(char *buf, size_t len, int rank) { snprintf(buf, len, "kestro.%d.running", rank); }

// What a marker says, or "" when there is none.
std::string marker_text(int rank) {
    char name[name_len];
    marker_name(name, sizeof name, rank);
    const int fd = openat(base_dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return "";
    char buf[200] = {};
    const ssize_t got = read(fd, buf, sizeof buf - 1);
    close(fd);
    std::string t(buf, got > 0 ? static_cast<size_t>(got) : 0);
    while (!t.empty() && (t.back() == '\n' || t.back() == '\0')) t.pop_back();
    return t.empty() ? "rank " + std::to_string(rank) : t;
}

void make_marker(const char *host) {
    const std::string left = marker_text(worker_number);
    if (!left.empty()) {
        char name[name_len];
        worker_dir_name(name, sizeof name, worker_number);
        char msg[path_len + 320];
        snprintf(msg, sizeof msg,
                 "An earlier run's %s ended without removing what it made (%s/%s): remove it, and %s/%s.running, "
                 "before running again",
                 left.c_str(), thedir, name, thedir, name);
        say_failure(msg);
        give_up(kestro_fail_exit);
    }
    char name[name_len];
    marker_name(name, sizeof name, worker_number);
    const int fd = openat(base_dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;  // unmarked, as before: the run goes on
    char text[160];
    const int n =
        snprintf(text, sizeof text, "rank %d host %s process %ld\n", worker_number, host, static_cast<long>(getpid()));
    const bool ok = n > 0 && write(fd, text, static_cast<size_t>(n)) == n;
    close(fd);
    if (ok)
        marker_made = true;
    else
        unlinkat(base_dir_fd, name, 0);
}

void remove_marker() {
    if (!marker_made || base_dir_fd < 0) return;
    char name[name_len];
    marker_name(name, sizeof name, worker_number);
    unlinkat(base_dir_fd, name, 0);
    marker_made = false;
}

// Rank 0, stopped by a signal: the ranks the launcher stopped remove what
// they made and their markers within moments; a marker whose process on
// this host is gone, or one of another host still there after that, is a
// rank killed outright, its tree perhaps left. Only ranks whose test
// directory this rank sees are found. The wait is short: the launcher ends
// a rank that takes long to stop.
bool note_lost_ranks(const char *my_host) {
    if (base_dir_fd < 0) return false;
    const double until = now() + 0.5;
    std::vector<std::pair<int, std::string>> lost;
    for (;;) {
        lost.clear();
        bool working = false;
        for (int r = 1; r < workers; r++) {
            const std::string t = marker_text(r);
            if (t.empty()) continue;
            char host[100] = {};
            long pid = 0;
            const bool mine =
                sscanf(t.c_str(), "rank %*d host %99s process %ld", host, &pid) == 2 && strcmp(host, my_host) == 0;
            if (mine && pid > 0 && kill(static_cast<pid_t>(pid), 0) == 0)
                working = true;  // still removing its tree
            else if (mine || now() > until)
                lost.push_back({r, t});
            else
                working = true;
        }
        if (!working || now() > until) break;
        timespec ts{0, 20000000};
        nanosleep(&ts, nullptr);
    }
    for (const auto &[r, t] : lost) {
        const std::string host = r < static_cast<int>(worker_hosts.size()) ? worker_hosts[r] : "";
        results_note_lost_worker(r, host, t);
        // Killed outright: only its launcher knows by which signal.
        results_note_worker_failure(r, "", -1, -1, host);
        fprintf(stderr, "kestro: %s ended without removing what it made; its tree may remain\n", t.c_str());
        fprintf(stderr, "kestro: rank %d was killed (its launcher's status says by which signal)\n", r);
    }
    if (!lost.empty()) {
        results_note_failed_worker(lost.front().first, -1);
        char msg[96];
        snprintf(msg, sizeof msg, "rank %d was killed", lost.front().first);
        results_note_message(msg);
    }
    return !lost.empty();
}

void poll_barrier() {
    MPI_Request req;
    MPI_Ibarrier(MPI_COMM_WORLD, &req);
    for (int polls = 0;; polls++) {
        int done = 0;
        MPI_Test(&req, &done, MPI_STATUS_IGNORE);
        if (done) return;
        check_signal();
        if (polls > 2000) {
            timespec ts{0, 100000};
            nanosleep(&ts, nullptr);
        }
    }
}

// What this rank made, as far as it is its own to remove.
void remove_own() {
    if (shared_dirs) {
        if (base_dir_fd >= 0) remove_entries_under(base_dir_fd, thedir, reached_force, worker_number);
        remove_marker();
        return;
    }
    remove_tree();
    if (own_dir_made && base_dir_fd >= 0) {
        char name[name_len];
        worker_dir_name(name, sizeof name, worker_number);
        if (unlinkat(base_dir_fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
            fprintf(stderr, "kestro: cannot remove %s: %s\n", own_dir.c_str(), strerror(errno));
        own_dir_made = false;
    }
    remove_marker();
}

// A rank that cannot go on removes what it made, rank 0 writes the results
// files, and the launcher ends every other rank (which removes its own tree
// on the signal, if the launcher gives it the time).
[[noreturn]] void abort_run(int code) {
    MPI_Abort(MPI_COMM_WORLD, code ? code : kestro_fail_exit);
    _exit(code ? code : kestro_fail_exit);
}

// A rank's failure travels to rank 0 in one message before the rank
// aborts the run: the operation, then its last message.
constexpr int failure_tag = 7701;
void send_failure(int op) {
    std::string text = std::to_string(op) + " " + last_failure_message;
    // Small enough to go eagerly: the send returns before rank 0 reads it.
    if (text.size() > 1000) text.resize(1000);
    MPI_Send(text.data(), static_cast<int>(text.size()), MPI_CHAR, 0, failure_tag, MPI_COMM_WORLD);
}

// Rank 0: the failures other ranks sent before they aborted the run, each
// into the results; the first names the run's error. Returns whether any
// came. They were sent before the abort that stops this rank, so a short
// wait finds them.
bool collect_failures(int *first_op) {
    bool any = false;
    const double until = now() + 0.3;
    while (now() < until) {
        int flag = 0;
        MPI_Status st;
        // A peer that is gone makes the probe fail: nothing more can come.
        if (MPI_Iprobe(MPI_ANY_SOURCE, failure_tag, MPI_COMM_WORLD, &flag, &st) != MPI_SUCCESS) break;
        if (!flag) {
            timespec ts{0, 5000000};
            nanosleep(&ts, nullptr);
            continue;
        }
        int len = 0;
        MPI_Get_count(&st, MPI_CHAR, &len);
        std::string text(static_cast<size_t>(len > 0 ? len : 0), '\0');
        if (MPI_Recv(text.data(), len, MPI_CHAR, st.MPI_SOURCE, failure_tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE) !=
            MPI_SUCCESS)
            break;
        const size_t blank = text.find(' ');
        const int op = atoi(text.c_str());
        const std::string msg = blank == std::string::npos ? "" : text.substr(blank + 1);
        const int r = st.MPI_SOURCE;
        results_note_worker_failure(r, msg, op, 0, r < static_cast<int>(worker_hosts.size()) ? worker_hosts[r] : "");
        if (!any) {
            results_note_failed_worker(r, op);
            if (!msg.empty()) results_note_message(msg.c_str());
            *first_op = op;
            fprintf(stderr, "kestro: rank %d failed%s%s\n", r, msg.empty() ? "" : ": ", msg.c_str());
        }
        any = true;
    }
    return any;
}

void mpi_give_up(int code, int op) {
    if (worker_number != 0) send_failure(op);
    remove_own();
    if (worker_number == 0) results_finish_failed(code, op);
    abort_run(code);
}

void mpi_stopped(int sig) {
    remove_own();
    if (worker_number == 0) {
        char host[64] = {};
        gethostname(host, sizeof host - 1);
        // The launcher stops every rank when one fails or is killed: the
        // run failed then, in that rank, and was not interrupted. The ranks
        // that are gone are found from their markers first, without MPI;
        // then the messages already sent are read, with errors returned
        // rather than ending this rank (a peer that is gone is one), so
        // that the results are written whatever MPI makes of it.
        const bool lost = note_lost_ranks(host);
        MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
        int op = -1;
        if (collect_failures(&op))
            results_finish_failed(kestro_fail_exit, op);
        else if (lost)
            results_finish_failed(kestro_fail_exit, -1);
        else
            results_finish_interrupted(sig);
    }
    abort_run(128 + sig);
}

void mpi_begin(const phase_def &p, int n) {
    if (n > reached_force) reached_force = n;
    if (shared_dirs && makes_shared_tree(p) && worker_number == 0) make_shared_dirs(n);
    poll_barrier();
    phase_start = MPI_Wtime();
    local_start = now();
}

void mpi_end(const phase_def &p, int n) {
    // A cut phase's window ends at the cut, whatever was removed after it;
    // each rank measures its own span on its own clock.
    const double mine_span = (phase_cut ? phase_cut_at : now()) - local_start;
    poll_barrier();
    double window = MPI_Wtime() - phase_start;
    if (time_limit > 0) {
        double longest = 0;
        int cut = phase_cut ? 1 : 0, any_cut = 0;
        MPI_Reduce(&mine_span, &longest, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
        MPI_Reduce(&cut, &any_cut, 1, MPI_INT, MPI_MAX, 0, MPI_COMM_WORLD);
        if (worker_number == 0) {
            window = longest;
            phase_cut = any_cut != 0;
        }
    }
    if (shift_by && p.makes_files) {
        ranks_files_made.assign(static_cast<size_t>(workers), 0);
        long long mine_made = files_made;
        MPI_Allgather(&mine_made, 1, MPI_LONG_LONG, ranks_files_made.data(), 1, MPI_LONG_LONG, MPI_COMM_WORLD);
    }
    for (int k = 0; k < p.num_ops; k++) {
        const int op = p.ops[k];
        const stat_entry &e = stats[op];
        double mine[4] = {static_cast<double>(e.count), e.total_time, e.best_time, e.worst_time};
        std::vector<double> all(worker_number == 0 ? 4 * static_cast<size_t>(workers) : 0);
        MPI_Gather(mine, 4, MPI_DOUBLE, all.data(), 4, MPI_DOUBLE, 0, MPI_COMM_WORLD);
        if (worker_number != 0) continue;
        std::vector<stat_entry> entries(static_cast<size_t>(workers));
        for (int w = 0; w < workers; w++) {
            entries[w].count = static_cast<long long>(all[4 * w]);
            entries[w].total_time = all[4 * w + 1];
            entries[w].best_time = all[4 * w + 2];
            entries[w].worst_time = all[4 * w + 3];
        }
        gather_figures(op, entries, window);
    }
    // Every rank's files are gone once all have passed the barrier.
    if (shared_dirs && ends_shared_tree(p) && worker_number == 0) remove_shared_dirs(n);
}

}  // namespace

void mpi_team_start(int *argc, char ***argv) {
    MPI_Init(argc, argv);
    MPI_Comm_rank(MPI_COMM_WORLD, &worker_number);
    MPI_Comm_size(MPI_COMM_WORLD, &workers);
    worker_kind = "mpi";
    prints_table = worker_number == 0;
    // Every rank runs the same command line: the exits it takes while it is
    // read are the same on every rank, and end MPI in step.
    atexit([] {
        int init = 0, fin = 0;
        MPI_Initialized(&init);
        MPI_Finalized(&fin);
        if (init && !fin && !finishing) MPI_Finalize();
    });
}

void mpi_team_settle() {
    if (worker_number != 0) results_forget();
    team_give_up = mpi_give_up;
    team_stop_on_signal = mpi_stopped;
    team_phase_begin = mpi_begin;
    team_phase_end = mpi_end;
    // Which rank ran where, for the results files.
    char host[64] = {};
    gethostname(host, sizeof host - 1);
    std::vector<char> hosts(worker_number == 0 ? sizeof host * static_cast<size_t>(workers) : 0);
    MPI_Gather(host, sizeof host, MPI_CHAR, hosts.data(), sizeof host, MPI_CHAR, 0, MPI_COMM_WORLD);
    for (int w = 0; worker_number == 0 && w < workers; w++)
        worker_hosts.emplace_back(hosts.data() + w * sizeof host, strnlen(hosts.data() + w * sizeof host, sizeof host));
    base_dir_fd = open(thedir, test_dir_open_flags);
    if (base_dir_fd < 0) cannot_enter_test_dir(errno);
    worker_base_fd = base_dir_fd;
    worker_base_dir = thedir;
    files_made_by = rank_files_made;
    make_marker(host);
    if (shared_dirs) {
        test_dir_fd = base_dir_fd;
        return;
    }
    char name[name_len];
    worker_dir_name(name, sizeof name, worker_number);
    own_dir = std::string(thedir) + "/" + name;
    if (mkdirat(base_dir_fd, name, 0777) != 0) {
        char msg[path_len + 64];
        snprintf(msg, sizeof msg, "Cannot make the worker directory %s: %s", own_dir.c_str(), strerror(errno));
        say_failure(msg);
        give_up(kestro_fail_exit);
    }
    own_dir_made = true;
    thedir = own_dir.c_str();
}

void mpi_team_run() {
    for (int r = 1; r <= repeat_count; r++) {
        begin_repetition(r);
        for (long long n = lower; n <= upper; n++) run_pass(static_cast<int>(n));
    }
    check_signal();
    poll_barrier();
    remove_own();
    if (worker_number == 0) print_repetitions_summary();
    bool ok = worker_number != 0 || results_finish_complete();
    finishing = true;
    MPI_Finalize();
    exit(ok ? 0 : 1);
}

}  // namespace kestro_internal
