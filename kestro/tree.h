// kestro's tree, shared by its files: the names of the entries, the walk
// through the directories, the removal of everything the run made, and the
// ends of a run (a failure or a signal) that remove it first.
#pragma once

#include <fcntl.h>
#include <signal.h>

#include <climits>
#include <ctime>
#include <cstddef>
#include <string>

#include "kestro/kestro.h"
#include "kestro/shape.h"

namespace kestro_internal {

// The first interrupt, termination, hang-up or broken-pipe signal of the
// run, 0 while there is none.
extern volatile sig_atomic_t pending_signal;

// The level-1 directories this run made (see tree.cpp).
extern int made_l1;
extern int live_l1;
// Whether the level-2 directory the walk is in is ours and writable by us
// alone, so that no one else can put a link in the place of its files.
extern bool walk_private;
// Asks it of the level-2 directory the walk is in, once per directory.
bool walk_is_private();

// Opens the test directory only to return to it: entering a directory takes
// search permission alone, so reading it must not be asked for where the
// system can open it without.
#if defined(O_SEARCH)
constexpr int test_dir_open_flags = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_PATH)
constexpr int test_dir_open_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int test_dir_open_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// A directory of the tree is entered through a descriptor opened without
// following a link: someone who can write the test directory must not be
// able to send the walk, and what it creates, changes and removes, elsewhere.
constexpr int tree_dir_open_flags = test_dir_open_flags | O_NOFOLLOW;

// Files of the tree are always new; an entry already there under a file's
// name was planted, and is neither followed nor truncated.
constexpr int create_flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr int read_flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC;

extern const char *const link_refused;

// Large enough for any of the names below with three ints.
constexpr size_t name_len = 64;
constexpr size_t path_len = PATH_MAX + 3 * name_len;

// The names are made for every call of a walk, so by hand: snprintf costs
// more than many of the calls they name, and would be measured with them.
inline char *put_text(char *p, const char *s) {
    while (*s) *p++ = *s++;
    return p;
}

inline char *put_number(char *p, long long v) {
    unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    if (v < 0) *p++ = '-';
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    while (n) *p++ = digits[--n];
    return p;
}

void level1_name(char *buf, size_t len, int i);
void level2_name(char *buf, size_t len, int i, int j);
void file_name(char *buf, size_t len, int i, int j, int k);
// The path of a tree entry as the user sees it: the test directory, then
// level-1 directory i, level-2 directory (i, j) and file (i, j, k), as far
// as they are given (j or k below 0: not given).
void tree_path(char *buf, size_t len, int i, int j = -1, int k = -1);
bool is_link(int dirfd, const char *name);
// The system's reason for a failed call on name (in the working directory),
// said plainly when the entry is a link that was not followed.
const char *reason(const char *name, int err);

// Removes everything the run made that is still there.
void remove_tree();
// Ends a run that cannot go on: what it made goes first, and the results
// files say where it stopped (op: the operation that failed, -1 when the
// failed call is not one of them).
[[noreturn]] void give_up(int code, int op = -1);
// A message that ends the run, on standard output; the results files keep it.
void say_failure(const char *msg);
// The last message say_failure printed, for a rank to send on.
extern std::string last_failure_message;
// The operation a failed call belongs to (-1: none of them).
int op_of_call(const char *call);
// Ends the run on the signal it was sent, once the tree is gone.
[[noreturn]] void stop_on_signal();
// Looked at between calls, outside every timed window.
inline void check_signal() {
    if (pending_signal) stop_on_signal();
}
void install_signal_handlers();
// A failed call on a tree entry: the message of its phase on standard
// output, then the entry and the reason on standard error.
[[noreturn]] void fail_at(const char *msg, const char *call, const char *why, int i, int j = -1, int k = -1);
// The same with the errno of the failed call, passed by the caller.
[[noreturn]] void fail_with_errno(const char *msg, const char *call, const char *name, int err, int i, int j, int k);
[[noreturn]] void cannot_enter_test_dir(int err);

void note_made_l1(int i);
void note_removed_l1();
// A phase that builds the tree anew forgets a tree that is gone.
void start_building();
// Moves into directory name of the tree (level 0 for level 1, 1 for level
// 2); false when it could not, and the walk goes on where it is. A link in
// a directory's place ends the run.
bool enter(int level, const char *name, int i, int j = -1);
// Moves back up out of a directory entered at level.
void leave(int level, bool entered);

// The directories the last mkdir phase made, in its walk's order: every
// one unless the phase was cut (the files made are in shape.h).
extern long long dirs_made;
// The files a walk goes over: every one without --time-limit, else those
// the create phase made.
long long files_walked();
// With --shift, the walks of the stat, read, access and chmod phases go to
// worker (w + N) mod P's tree and back; they return the files it made.
long long begin_shifted_walk();
void end_shifted_walk();
// The neighbour's directory during a shifted walk, -1 otherwise.
int shifted_walk_fd();

// Runs per_file(i, j, k, name) in every level-2 directory of the tree, on
// the files made, up to a cut.
template <typename PerFile>
void walk_files(int n, PerFile per_file) {
    char l1[name_len], l2[name_len], f[name_len];
    const long long limit = begin_shifted_walk();
    long long at = 0;
    for (int i = 0; i < n && at < limit; i++) {
        level1_name(l1, sizeof l1, i);
        bool in1 = enter(0, l1, i);
        for (int j = 0; j < n && at < limit; j++) {
            level2_name(l2, sizeof l2, i, j);
            bool in2 = enter(1, l2, i, j);
            for (int k = 0; k < n && at < limit; k++, at++) {
                file_name(f, sizeof f, i, j, k);
                per_file(i, j, k, f);
                check_signal();
                if (phase_cut) at = limit;
            }
            leave(1, in2);
        }
        leave(0, in1);
    }
    end_shifted_walk();
}

// ---- The table (table.cpp) ----
// Report names, in the order of the stats entries.
extern const char *const op_names[num_ops];
// The operations in the order of the table's columns.
extern const int column_order[num_ops];
void print_section(int op);
// The entries of one worker's tree (X^3, or the shape's) and its directories.
long long tree_files();
long long tree_directories();
void print_row(char letter);

// Monotonic clock in seconds; the vDSO makes it cheap enough to sit at both
// edges of every timed call.
inline double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// ---- A pass (phases.cpp) ----
// One timed call of an operation, its times in e's start and end.
inline void record(stat_entry &e) {
    e.elapsed = e.end_time - e.start_time;
    if (e.elapsed < 0) e.elapsed = 0;
    e.total_time += e.elapsed;
    e.count++;
    if (e.elapsed < e.best_time) e.best_time = e.elapsed;
    if (e.elapsed > e.worst_time) e.worst_time = e.elapsed;
}
// One call of a phase into e (none: untimed): timed up to the phase's cut
// and plain past it, for the phases that remove what was made go on past
// their cut, so that the next phase finds no tree in its way. Returns the
// call's result.
template <typename Call>
int phase_call(stat_entry *e, Call call) {
    if (!e || phase_cut) return call();
    e->start_time = now();
    const int r = call();
    e->end_time = now();
    record(*e);
    past_deadline(e->end_time);
    return r;
}
// The best and worst of an operation start afresh with its phase.
void start_phase(int op);
void run_pass(int n);
// The start of a pass for force factor n: the entries cleared, the results
// told. Its end, in the process that prints: the table's rows (and the
// workers' rows), and the figures noted for --repeat.
void begin_pass(int n);
void end_pass(int n);
struct phase_def;
// A phase has finished: its entries are final for the pass; they go into
// the results and, with -t, are printed.
void after_phase(const phase_def &p);

}  // namespace kestro_internal
