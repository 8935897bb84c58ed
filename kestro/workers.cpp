// What kestro's workers share, however they run (processes or MPI ranks):
// the names of their entries, the shared directories, the removal of every
// worker's tree, and the figures gathered from all of them.
#include "kestro/workers.h"

#include "kestro/shape.h"
#include "kestro/tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

int workers = 0;
int worker_number = 0;
int shared_dirs = 0;

namespace kestro_internal {

team_figure team_figures[num_ops];

void (*team_phase_begin)(const phase_def &, int) = nullptr;
void (*team_phase_end)(const phase_def &, int) = nullptr;
void (*team_give_up)(int, int) = nullptr;
void (*team_stop_on_signal)(int) = nullptr;
void (*team_note_message)(const char *) = nullptr;
int worker_dirs_made = 0;
bool prints_table = true;
const char *worker_kind = "processes";
std::vector<std::string> worker_hosts;

void worker_dir_name(char *buf, size_t len, int k) { snprintf(buf, len, "kestro.%d", k); }

int worker_base_fd = -1;
std::string worker_base_dir;
long long (*files_made_by)(int k) = nullptr;
double (*team_release_time)() = nullptr;

// The caller owns the descriptor that comes back. It is never negative, because give_up does not
// return.
int open_neighbour_dir(int k) {
    char name[name_len];
    worker_dir_name(name, sizeof name, k);
    const int fd = worker_base_fd >= 0 ? openat(worker_base_fd, name, tree_dir_open_flags) : -1;
    if (fd < 0) {
        // With no base directory openat is not called and errno would be stale, so EBADF stands in
        // for it.
        const int err = worker_base_fd >= 0 ? errno : EBADF;
        char msg[path_len + 96];
        snprintf(msg, sizeof msg, "--shift: cannot enter the directory %s of worker %d: %s", name, k, strerror(err));
        say_failure(msg);
        give_up(kestro_fail_exit);
    }
    return fd;
}

// With --shared, worker 3 gets the file tag ".3" in each phase, but the directory tag only in
// directory phases: the file phases walk directories common to all workers, so a tag left over
// from mkdir has to be cleared. Without --shared both tags stay as they are.
void set_name_tags(bool dir_phase) {
    if (!shared_dirs) return;
    snprintf(file_tag, sizeof file_tag, ".%d", worker_number);
    if (dir_phase)
        snprintf(dir_tag, sizeof dir_tag, ".%d", worker_number);
    else
        dir_tag[0] = '\0';
}

// The position in entries is the worker's number. Two workers with 100 calls each, taking 2 and 4
// seconds of call time in a window of 5 seconds, have rates of 50 and 25: the sum is 75, the
// aggregate 200 / 5 = 40, and the slowest is worker 1.
void gather_figures(int op, const std::vector<stat_entry> &entries, double window) {
    team_figure &t = team_figures[op];
    // Starting from a fresh figure also empties counts and rates, which would otherwise grow with
    // each pass.
    t = team_figure{};
    t.known = true;
    t.window = window;
    stat_entry merged{};
    // The minimum starts from a real entry, since a start of 0 would beat every measured time.
    merged.best_time = entries.empty() ? 0 : entries[0].best_time;
    for (size_t w = 0; w < entries.size(); w++) {
        const stat_entry &e = entries[w];
        const double rate = static_cast<double>(e.count) / e.total_time;
        t.counts.push_back(e.count);
        t.rates.push_back(rate);
        t.sum += rate;
        // The first worker sets both extremes; the strict comparisons then leave a tie with the
        // lower number.
        if (w == 0 || rate < t.slowest) {
            t.slowest = rate;
            t.slowest_worker = static_cast<int>(w);
        }
        if (w == 0 || rate > t.fastest) {
            t.fastest = rate;
            t.fastest_worker = static_cast<int>(w);
        }
        merged.count += e.count;
        merged.total_time += e.total_time;
        if (e.best_time < merged.best_time) merged.best_time = e.best_time;
        if (e.worst_time > merged.worst_time) merged.worst_time = e.worst_time;
    }
    t.aggregate = static_cast<double>(merged.count) / window;
    stats[op] = merged;
}

namespace {

// The member pointer picks the figure, and values are laid out in column order, not in the order
// of the stats entries.
void put_team_row(char letter, double team_figure::*figure) {
    double values[num_ops];
    for (int c = 0; c < num_ops; c++) {
        const team_figure &t = team_figures[column_order[c]];
        // A shaped tree can leave an operation without calls; its column shows 0 instead of a
        // quotient of nothing.
        values[c] = shape.on && stats[column_order[c]].count == 0 ? 0 : t.*figure;
    }
    // tree_files counts one worker's tree: 64 files and 4 workers give 256.
    const long long files = tree_files() * workers;
    put_row(stdout, letter, x, values, files);
}

}  // namespace

void print_team_heading() {
    printf("Workers: %d, %s (G=Aggregate, S=Sum of the workers' rates, L=Slowest worker, F=Fastest worker)\n", workers,
           shared_dirs ? "shared directories" : "unique directories");
}

void print_team_rows() {
    put_team_row('G', &team_figure::aggregate);
    put_team_row('S', &team_figure::sum);
    put_team_row('L', &team_figure::slowest);
    put_team_row('F', &team_figure::fastest);
    fflush(stdout);
}

void print_team_section(int op) {
    const team_figure &t = team_figures[op];
    printf("         %-21s= %12.2f ops/sec (%d workers, %.9f seconds from the release to the last end)\n", "Aggregate",
           t.aggregate, workers, t.window);
    printf("         %-21s= %12.2f ops/sec\n", "Sum of workers' rates", t.sum);
    printf("         %-21s= %12.2f ops/sec (worker %d)\n", "Slowest worker", t.slowest, t.slowest_worker);
    printf("         %-21s= %12.2f ops/sec (worker %d)\n\n", "Fastest worker", t.fastest, t.fastest_worker);
}

// Makes n + n * n directories, 12 for n = 3, working through descriptors so that the working
// directory stays put. One that already exists is a failure too.
void make_shared_dirs(int n) {
    if (shape.on) {
        make_shared_shape();
        return;
    }
    char l1[name_len], l2[name_len];
    for (int i = 0; i < n; i++) {
        snprintf(l1, sizeof l1, "tamvel_L1_%d", i);
        if (mkdirat(test_dir_fd, l1, 0777) != 0) fail_at("Mkdir failed", "mkdir", strerror(errno), i);
        int fd = openat(test_dir_fd, l1, tree_dir_open_flags);
        if (fd < 0) fail_at("Mkdir failed", "open", reason(l1, errno), i);
        for (int j = 0; j < n; j++) {
            snprintf(l2, sizeof l2, "tamvel_L1_%d_L2_%d", i, j);
            if (mkdirat(fd, l2, 0777) != 0) {
                // close may overwrite errno, so the reason is kept first.
                int err = errno;
                close(fd);
                fail_at("Mkdir failed", "mkdir", strerror(err), i, j);
            }
        }
        close(fd);
    }
}

bool makes_shared_tree(const phase_def &p) { return p.makes_files || (shape.on && p.ops[0] == op_mkdir); }
bool ends_shared_tree(const phase_def &p) { return p.ends_files || (shape.on && p.ops[0] == op_rmdir); }

void remove_shared_dirs(int n) { remove_entries_under(test_dir_fd, thedir, n, -1); }

// Works through failures: a directory that cannot be opened or removed does not keep the later
// ones from being tried.
void remove_every_tree(int upto) {
    if (test_dir_fd < 0) return;
    if (shared_dirs) {
        remove_entries_under(test_dir_fd, thedir, upto, -1);
        return;
    }
    char name[name_len], path[path_len];
    for (int k = 0; k < worker_dirs_made; k++) {
        worker_dir_name(name, sizeof name, k);
        snprintf(path, sizeof path, "%s/%s", thedir, name);
        // Opened for reading, unlike tree_dir_open_flags, whose descriptor may permit only
        // searching; a link is still refused.
        int fd = openat(test_dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        remove_entries_under(fd, path, upto, -1);
        close(fd);
        // Only an empty directory can be removed, so its contents go first. One that is already
        // gone counts as removed.
        if (unlinkat(test_dir_fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
            fprintf(stderr, "kestro: cannot remove %s: %s\n", path, strerror(errno));
    }
}

}  // namespace kestro_internal
