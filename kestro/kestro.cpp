// kestro: a metadata benchmark. For a force factor X it builds a tree of X
// level-1 directories, each holding X level-2 directories, each holding X
// files, and times every mkdir, rmdir, create, write, close, stat, open,
// read, access, chmod, readdir and delete it makes on that tree.

#include "kestro.h"
#include "results_document.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>

// The tests build this file with main renamed, to call the phases directly.
#ifndef KESTRO_MAIN_NAME
#define KESTRO_MAIN_NAME main
#endif

int x = 0;                 // 0 left after parsing becomes 1
int lower = 0;
int upper = 0;
int range = 0;
int sz = 1;
const char *thedir = ".";
int verbose = 0;
int excel = 0;
int best = 0;
int worst = 0;
char *mbuffer = nullptr;   // allocated once after parsing
const char *version = "        $Revision: 1.41 $";

int test_dir_fd = -1;

stat_entry stats[num_ops];

namespace {

// Report names, in the order of the stats entries.
const char *const op_names[num_ops] = {"mkdir", "rmdir",  "create", "write",
                                       "close", "stat",   "open",   "read",
                                       "access", "chmod", "readdir", "delete"};

// Where each phase starts its best_time.
const double best_sentinel[num_ops] = {99999.9,  99999.9,  999999.9, 999999.9,
                                       999999.9, 99999.9,  99999.9,  99999.9,
                                       999999.9, 999999.9, 999999.9, 999999.9};

// Order of the columns in the table.
const int column_order[num_ops] = {op_mkdir, op_rmdir, op_create, op_open,
                                   op_read,  op_write, op_close,  op_stat,
                                   op_access, op_chmod, op_readdir, op_delete};

// Monotonic clock in seconds; the vDSO makes it cheap enough to sit at both
// edges of every timed call.
inline double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline void record(stat_entry &e) {
    e.elapsed = e.end_time - e.start_time;
    if (e.elapsed < 0) e.elapsed = 0;
    e.total_time += e.elapsed;
    e.count++;
    if (e.elapsed < e.best_time) e.best_time = e.elapsed;
    if (e.elapsed > e.worst_time) e.worst_time = e.elapsed;
}

void start_phase(int op) {
    stats[op].best_time = best_sentinel[op];
    stats[op].worst_time = 0;
}

// The first interrupt, termination, hang-up or broken-pipe signal of the
// run, 0 while there is none. The handler only notes it: the walks look at
// it between calls, outside every timed window, and remove the tree then.
volatile sig_atomic_t pending_signal = 0;

extern "C" void note_signal(int sig) {
    if (!pending_signal) pending_signal = sig;
}

const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The level-1 directories this run made: tamvel_L1_0 up to made_l1 - 1 may
// hold its entries, and live_l1 of them are still there. Nothing below
// these is anyone else's, so removing what the run made needs no more.
int made_l1 = 0;
int live_l1 = 0;

// Descriptors of the level-1 and level-2 directories the walk is in, -1
// when it is not in one; they are what takes the walk back up.
int walk_fd[2] = {-1, -1};

// Whether the level-2 directory the walk is in is ours and writable by us
// alone, so that no one else can put a link in the place of its files.
bool walk_private = false;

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

const char *const link_refused = "a symbolic link, not followed";

void level1_name(char *buf, size_t len, int i) { snprintf(buf, len, "tamvel_L1_%d", i); }

void level2_name(char *buf, size_t len, int i, int j) {
    snprintf(buf, len, "tamvel_L1_%d_L2_%d", i, j);
}

void file_name(char *buf, size_t len, int i, int j, int k) {
    snprintf(buf, len, "tamvel_file_%d_%d_%d", i, j, k);
}

// Large enough for any of the names above with three ints.
constexpr size_t name_len = 64;
constexpr size_t path_len = PATH_MAX + 3 * name_len;

// The path of a tree entry as the user sees it: the test directory, then
// level-1 directory i, level-2 directory (i, j) and file (i, j, k), as far
// as they are given (j or k below 0: not given).
void tree_path(char *buf, size_t len, int i, int j = -1, int k = -1) {
    char l1[name_len], l2[name_len], f[name_len];
    level1_name(l1, sizeof l1, i);
    int n = snprintf(buf, len, "%s/%s", thedir, l1);
    if (j >= 0 && n >= 0 && static_cast<size_t>(n) < len) {
        level2_name(l2, sizeof l2, i, j);
        n += snprintf(buf + n, len - n, "/%s", l2);
        if (k >= 0 && n >= 0 && static_cast<size_t>(n) < len) {
            file_name(f, sizeof f, i, j, k);
            snprintf(buf + n, len - n, "/%s", f);
        }
    }
}

bool is_link(int dirfd, const char *name) {
    struct stat st;
    return fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The system's reason for a failed call on name (in the working directory),
// said plainly when the entry is a link that was not followed.
const char *reason(const char *name, int err) {
    if ((err == ELOOP || err == EEXIST || err == ENOTDIR) && is_link(AT_FDCWD, name))
        return link_refused;
    return strerror(err);
}

// Removes the entries of level-2 directory name (i, j) and the directory.
// Inside the run's own directories every entry under one of the run's names
// is the run's to remove; the entry itself goes, never what a link names.
void remove_level2(int l1fd, const char *name, int i, int j, const char *l1path) {
    char path[path_len];
    snprintf(path, sizeof path, "%s/%s", l1path, name);
    int fd = openat(l1fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return;
        if (errno == ENOTDIR && unlinkat(l1fd, name, 0) == 0) return;
        fprintf(stderr, "kestro: cannot remove %s: %s\n", path, strerror(errno));
        return;
    }
    DIR *d = fdopendir(fd);
    if (!d) {
        fprintf(stderr, "kestro: cannot remove %s: %s\n", path, strerror(errno));
        close(fd);
        return;
    }
    char want[name_len];
    char prefix[name_len];
    int plen = snprintf(prefix, sizeof prefix, "tamvel_file_%d_%d_", i, j);
    while (dirent *e = readdir(d)) {
        if (strncmp(e->d_name, prefix, static_cast<size_t>(plen)) != 0) continue;
        char *end = nullptr;
        long k = strtol(e->d_name + plen, &end, 10);
        if (*end || k < 0 || k > INT_MAX) continue;
        file_name(want, sizeof want, i, j, static_cast<int>(k));
        if (strcmp(want, e->d_name) != 0) continue;
        if (unlinkat(fd, e->d_name, 0) == 0 || errno == ENOENT) continue;
        if ((errno == EISDIR || errno == EPERM) && unlinkat(fd, e->d_name, AT_REMOVEDIR) == 0) continue;
        fprintf(stderr, "kestro: cannot remove %s/%s: %s\n", path, e->d_name, strerror(errno));
    }
    closedir(d);
    if (unlinkat(l1fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
        fprintf(stderr, "kestro: cannot remove %s: %s\n", path, strerror(errno));
}

void remove_level1(int i) {
    char l1[name_len], path[path_len];
    level1_name(l1, sizeof l1, i);
    tree_path(path, sizeof path, i);
    int fd = openat(test_dir_fd, l1, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return;
        // A link or a file in its place is not the run's: it stays.
        int err = errno;
        fprintf(stderr, "kestro: cannot remove %s: %s\n", path,
                is_link(test_dir_fd, l1) ? link_refused : strerror(err));
        return;
    }
    DIR *d = fdopendir(fd);
    if (!d) {
        fprintf(stderr, "kestro: cannot remove %s: %s\n", path, strerror(errno));
        close(fd);
        return;
    }
    char want[name_len];
    char prefix[name_len];
    int plen = snprintf(prefix, sizeof prefix, "tamvel_L1_%d_L2_", i);
    while (dirent *e = readdir(d)) {
        if (strncmp(e->d_name, prefix, static_cast<size_t>(plen)) != 0) continue;
        char *end = nullptr;
        long j = strtol(e->d_name + plen, &end, 10);
        if (*end || j < 0 || j > INT_MAX) continue;
        level2_name(want, sizeof want, i, static_cast<int>(j));
        if (strcmp(want, e->d_name) != 0) continue;
        remove_level2(fd, e->d_name, i, static_cast<int>(j), path);
    }
    closedir(d);
    if (unlinkat(test_dir_fd, l1, AT_REMOVEDIR) != 0 && errno != ENOENT)
        fprintf(stderr, "kestro: cannot remove %s: %s\n", path, strerror(errno));
}

// Removes everything the run made that is still there. Works from the test
// directory's descriptor, wherever the walk stopped.
void remove_tree() {
    for (int &fd : walk_fd) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    walk_private = false;
    if (test_dir_fd >= 0)
        for (int i = 0; i < made_l1; i++) remove_level1(i);
    made_l1 = live_l1 = 0;
}

// Ends a run that cannot go on: what it made goes first, and the results
// files say where it stopped (op: the operation that failed, -1 when the
// failed call is not one of them).
[[noreturn]] void give_up(int code, int op = -1) {
    remove_tree();
    results_finish_failed(code, op);
    exit(code);
}

// A message that ends the run, on standard output; the results files keep it.
void say_failure(const char *msg) {
    printf("%s\n", msg);
    results_note_message(msg);
}

// The operation a failed call belongs to: its own, or the one whose
// untimed companion it is; -1 for any other call.
int op_of_call(const char *call) {
    for (int op = 0; op < num_ops; op++)
        if (strcmp(call, op_names[op]) == 0) return op;
    if (strcmp(call, "fsync") == 0) return op_write;
    if (strcmp(call, "opendir") == 0 || strcmp(call, "closedir") == 0) return op_readdir;
    return -1;
}

// Ends the run on the signal it was sent, once the tree is gone: dying of
// the same signal gives the shell its usual status, 128 + the number.
[[noreturn]] void stop_on_signal() {
    int sig = pending_signal;
    remove_tree();
    results_finish_interrupted(sig);
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

inline void check_signal() {
    if (pending_signal) stop_on_signal();
}

void install_signal_handlers() {
    struct sigaction sa {};
    sa.sa_handler = note_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : stop_signals) sigaddset(&sa.sa_mask, sig);
    sa.sa_flags = SA_RESTART;
    for (int sig : stop_signals) {
        // A hang-up or broken pipe the caller chose to ignore (nohup, say)
        // stays ignored.
        struct sigaction old {};
        if ((sig == SIGHUP || sig == SIGPIPE) && sigaction(sig, nullptr, &old) == 0 &&
            old.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &sa, nullptr);
    }
}

// A failed call on a tree entry: the message of its phase on standard
// output, then the entry and the reason on standard error.
[[noreturn]] void fail_at(const char *msg, const char *call, const char *why, int i, int j = -1,
                          int k = -1) {
    say_failure(msg);
    char path[path_len];
    tree_path(path, sizeof path, i, j, k);
    fprintf(stderr, "kestro: %s %s: %s\n", call, path, why);
    give_up(kestro_fail_exit, op_of_call(call));
}

// The caller passes the errno of the failed call: printing the message may
// overwrite errno (a full or closed standard output, say).
[[noreturn]] void fail_with_errno(const char *msg, const char *call, const char *name, int err,
                                  int i, int j, int k) {
    say_failure(msg);
    errno = err;
    perror("what");
    char path[path_len];
    tree_path(path, sizeof path, i, j, k);
    fprintf(stderr, "kestro: %s %s: %s\n", call, path, reason(name, err));
    give_up(kestro_fail_exit, op_of_call(call));
}

[[noreturn]] void cannot_enter_test_dir(int err) {
    const char *why = strerror(err);
    printf("Cannot enter the test directory %s: %s\n", thedir, why);
    results_note_message((std::string("Cannot enter the test directory ") + thedir + ": " + why).c_str());
    give_up(kestro_fail_exit);
}

void note_made_l1(int i) {
    if (i >= made_l1) made_l1 = i + 1;
    live_l1++;
}

void note_removed_l1() {
    if (live_l1 > 0) live_l1--;
}

// A phase that builds the tree anew forgets a tree that is gone.
void start_building() {
    if (live_l1 == 0) made_l1 = 0;
}

// Moves into directory name of the tree (level 0 for level 1, 1 for level
// 2; i and j name it in messages). A directory that cannot be entered is
// not an error of its own and the walk goes on where it is, but a link in
// a directory's place is refused: the run ends there.
bool enter(int level, const char *name, int i, int j = -1) {
    int fd = open(name, tree_dir_open_flags);
    if (fd < 0) {
        if (is_link(AT_FDCWD, name)) {
            char path[path_len], msg[path_len + 64];
            tree_path(path, sizeof path, i, j);
            snprintf(msg, sizeof msg, "Cannot enter %s: %s", path, link_refused);
            say_failure(msg);
            give_up(kestro_fail_exit);
        }
        return false;
    }
    if (fchdir(fd) != 0) {
        close(fd);
        return false;
    }
    walk_fd[level] = fd;
    if (level == 1) {
        struct stat st;
        walk_private = fstat(fd, &st) == 0 && st.st_uid == geteuid() &&
                       (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    }
    return true;
}

// Moves back up out of a directory entered at level: to the level-1
// directory or, from it or when there is none, to the test directory.
inline void leave(int level, bool entered) {
    if (!entered) return;
    close(walk_fd[level]);
    walk_fd[level] = -1;
    if (level == 1) walk_private = false;
    int back = level == 1 && walk_fd[0] >= 0 ? walk_fd[0] : test_dir_fd;
    if (back >= 0 ? fchdir(back) != 0 : chdir("..") != 0) {
    }
}

// Runs per_file(i, j, k, name) in every level-2 directory of the tree.
template <typename PerFile>
void walk_files(int n, PerFile per_file) {
    char l1[name_len], l2[name_len], f[name_len];
    for (int i = 0; i < n; i++) {
        level1_name(l1, sizeof l1, i);
        bool in1 = enter(0, l1, i);
        for (int j = 0; j < n; j++) {
            level2_name(l2, sizeof l2, i, j);
            bool in2 = enter(1, l2, i, j);
            for (int k = 0; k < n; k++) {
                file_name(f, sizeof f, i, j, k);
                per_file(i, j, k, f);
                check_signal();
            }
            leave(1, in2);
        }
        leave(0, in1);
    }
}

// Reads a number the way atoi does (leading blanks, a sign, digits), but
// saturates instead of overflowing; large enough to hold any int shifted
// left by 20.
long long read_number(const char *s) {
    const long long limit = 1LL << 40;
    while (isspace(static_cast<unsigned char>(*s))) s++;
    bool neg = false;
    if (*s == '+' || *s == '-') neg = (*s++ == '-');
    long long v = 0;
    while (isdigit(static_cast<unsigned char>(*s))) {
        if (v < limit) v = v * 10 + (*s - '0');
        s++;
    }
    if (v > limit) v = limit;
    return neg ? -v : v;
}

// A force factor: negative becomes 1, beyond int saturates.
int read_factor(const char *s) {
    long long v = read_number(s);
    if (v < 0) return 1;
    return v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

// File size: digits and at most one unit letter (k, m, g or t, either
// case). Anything else is refused with the value as given: read by its
// leading digits, "-s 1GB" or "-s 1.5k" would run another size than meant.
int read_size(const char *s) {
    const char *p = s;
    while (isdigit(static_cast<unsigned char>(*p))) p++;
    int shift = 0;
    bool ok = p > s;
    if (ok && *p) {
        const char *units = "kmgt";
        const char *u = strchr(units, *p | 0x20);
        ok = u && *u && p[1] == '\0';
        if (ok) shift = static_cast<int>(u - units + 1) * 10;
    }
    char msg[PATH_MAX];
    if (!ok) {
        snprintf(msg, sizeof msg, "-s %s is not a size: give digits and at most one unit letter (k, m, g or t)", s);
        say_failure(msg);
        give_up(kestro_fail_exit);
    }
    long long v = 0;
    for (const char *d = s; d < p; d++) {
        v = v * 10 + (*d - '0');
        if (v > INT_MAX) break;
    }
    if (v > (static_cast<long long>(INT_MAX) >> shift)) {
        snprintf(msg, sizeof msg, "File size %s is too large: at most %d bytes", s, INT_MAX);
        say_failure(msg);
        give_up(kestro_fail_exit);
    }
    return static_cast<int>(v << shift);
}

void print_section(int op) { put_section(stdout, op, stats[op]); }

// A phase has finished: its entries are final for the pass.
void after_phase(std::initializer_list<int> ops) {
    results_phase_done(ops);
    if (!verbose) return;
    for (int op : ops) print_section(op);
}

double row_value(char letter, const stat_entry &e) {
    if (letter == 'A') return static_cast<double>(e.count) / e.total_time;
    if (letter == 'B') return 1 / e.best_time;
    return 1 / e.worst_time;
}

void print_row(char letter) {
    double values[num_ops];
    for (int c = 0; c < num_ops; c++) values[c] = row_value(letter, stats[column_order[c]]);
    // Wide, so that a force factor beyond 1290 does not wrap the count.
    long long files = static_cast<long long>(x) * x * x;
    put_row(stdout, letter, x, values, files);
    fflush(stdout);
}

void run_pass(int n) {
    clear_stats();
    x = n;
    results_pass_start(n);
    dir_create(x);
    after_phase({op_mkdir});
    check_signal();
    dir_delete(x);
    after_phase({op_rmdir});
    check_signal();
    file_create(x);
    after_phase({op_create, op_write, op_close});
    check_signal();
    file_stat(x);
    after_phase({op_stat});
    check_signal();
    file_read(x);
    after_phase({op_open, op_read});
    check_signal();
    file_access(x);
    after_phase({op_access});
    check_signal();
    file_chmod(x);
    after_phase({op_chmod});
    check_signal();
    file_readdir(x);
    after_phase({op_readdir});
    check_signal();
    file_delete(x);
    after_phase({op_delete});
    if (!verbose) {
        print_row('A');
        if (best) print_row('B');
        if (worst) print_row('W');
    }
    check_signal();
}

}  // namespace

void clear_stats() { memset(stats, 0, sizeof stats); }

// Every column of the row and every figure of a section ends in a blank or
// a word, so a figure wider than its column (an eight-digit best rate, a
// ten-digit force factor) still has a blank before the next: the row splits
// into its fields however wide they grow.
void put_row(FILE *out, char letter, int force, const double values[num_ops], long long files) {
    fprintf(out, "%c %4d %6.0f ", letter, force, values[0]);
    for (int c = 1; c < num_ops; c++) fprintf(out, "%6.0f ", values[c]);
    fprintf(out, "%10lld ", files);
    fprintf(out, "\n");
}

void put_section(FILE *out, int op, const stat_entry &e) {
    const char *name = op_names[op];
    char label[name_len];
    snprintf(label, sizeof label, "%s:", name);
    fprintf(out, "%-9s", label);
    if (op == op_mkdir || op == op_rmdir)
        fprintf(out, "Dirs = %9lld ", e.count);
    else
        fprintf(out, "Files = %9lld ", e.count);
    fprintf(out, "Total Time = %12.9f seconds\n", e.total_time);

    char what[name_len];
    snprintf(what, sizeof what, "Avg %s(s)/sec", name);
    fprintf(out, "         %-21s= %12.2f (%12.9f seconds/op)\n", what,
            static_cast<double>(e.count) / e.total_time, e.total_time / static_cast<double>(e.count));
    snprintf(what, sizeof what, "Best %s(s)/sec", name);
    fprintf(out, "         %-21s= %12.2f (%12.9f seconds/op)\n", what, 1 / e.best_time, e.best_time);
    snprintf(what, sizeof what, "Worst %s(s)/sec", name);
    fprintf(out, "         %-21s= %12.2f (%12.9f seconds/op)\n\n", what, 1 / e.worst_time,
            e.worst_time);
}

void splash() {
    printf("\n");
    printf("     --------------------------------------\n");
    printf("     |              Kestro                | \n");
    printf("     | %s          | \n", version);
    printf("     |                                    | \n");
    printf("     --------------------------------------\n");
    printf("\n");
}

void usage() {
    splash();
    static const char *const lines[] = {
        "     kestro [-f X ]|[-l # -u #] [-s Y] [-t] [-v] [-e] [-b] -[w]",
        "",
        "     -f # Force factor. X^3 files will be created and removed.",
        "     -l # Lower limit on the value of the Force factor.",
        "     -u # Upper limit on the value of the Force factor.",
        "     -s # Optional. Sets filesize for the create/write.",
        "     -t # Verbose output option.",
        "     -v # Version information.",
        "     -e # Excel importable format.",
        "     -b Output best case results",
        "     -w Output worst case results",
        "",
        "     The structure of the file tree is:",
        "     X number of Level 1 directorys, with X number of",
        "     level 2 directories, with X number of files in each",
        "     of the level 2 directories.",
        "",
        "     Example:  kestro 2",
        "",
        "             dir_1                        dir_2",
        "            /     \\                      /     \\ ",
        "      sdir_1       sdir_2          sdir_1       sdir_2",
        "      /     \\     /     \\          /     \\      /     \\ ",
        "   file_1 file_2 file_1 file_2   file_1 file_2 file_1 file_2",
        "",
        "   Each file will be created, and then Y bytes is written to the file.",
        "",
    };
    for (const char *line : lines) printf("%s\n", line);
    for (const char *line : long_option_lines) printf("%s\n", line);
}

void dir_create(int n) {
    start_phase(op_mkdir);
    // The test directory is resolved once: a relative -d then names the same
    // directory in every pass, and one that cannot be entered stops the run
    // instead of moving it into whatever directory we happen to be in.
    if (test_dir_fd < 0) {
        test_dir_fd = open(thedir, test_dir_open_flags);
        if (test_dir_fd < 0) {
            cannot_enter_test_dir(errno);
        }
        made_l1 = live_l1 = 0;  // nothing of ours in a directory new to us
    }
    if (fchdir(test_dir_fd) != 0) cannot_enter_test_dir(errno);
    start_building();
    stat_entry &e = stats[op_mkdir];
    char l1[name_len], l2[name_len];
    for (int i = 0; i < n; i++) {
        level1_name(l1, sizeof l1, i);
        e.start_time = now();
        int r = mkdir(l1, 0777);
        e.end_time = now();
        record(e);
        if (r != 0) fail_at("Mkdir failed", "mkdir", strerror(errno), i);
        note_made_l1(i);
        check_signal();
        bool in1 = enter(0, l1, i);
        for (int j = 0; j < n; j++) {
            level2_name(l2, sizeof l2, i, j);
            e.start_time = now();
            r = mkdir(l2, 0777);
            e.end_time = now();
            record(e);
            if (r != 0) fail_at("Mkdir failed", "mkdir", strerror(errno), i, j);
            check_signal();
            leave(1, enter(1, l2, i, j));
        }
        leave(0, in1);
    }
}

void dir_delete(int n) {
    start_phase(op_rmdir);
    stat_entry &e = stats[op_rmdir];
    char l1[name_len], l2[name_len];
    for (int i = 0; i < n; i++) {
        level1_name(l1, sizeof l1, i);
        bool in1 = enter(0, l1, i);
        for (int j = 0; j < n; j++) {
            level2_name(l2, sizeof l2, i, j);
            leave(1, enter(1, l2, i, j));
            e.start_time = now();
            int r = rmdir(l2);
            e.end_time = now();
            record(e);
            (void)r;
            check_signal();
        }
        leave(0, in1);
        e.start_time = now();
        int r = rmdir(l1);
        e.end_time = now();
        record(e);
        if (r == 0) note_removed_l1();
        check_signal();
    }
}

void file_create(int n) {
    start_phase(op_create);
    start_phase(op_write);
    start_phase(op_close);
    start_building();
    stat_entry &ec = stats[op_create];
    stat_entry &ew = stats[op_write];
    stat_entry &el = stats[op_close];
    const size_t len = static_cast<size_t>(sz);
    char l1[name_len], l2[name_len], f[name_len];
    for (int i = 0; i < n; i++) {
        level1_name(l1, sizeof l1, i);
        if (mkdir(l1, 0777) != 0) fail_at("Mkdir failed", "mkdir", strerror(errno), i);
        note_made_l1(i);
        bool in1 = enter(0, l1, i);
        for (int j = 0; j < n; j++) {
            level2_name(l2, sizeof l2, i, j);
            if (mkdir(l2, 0777) != 0) fail_at("Mkdir failed", "mkdir", strerror(errno), i, j);
            bool in2 = enter(1, l2, i, j);
            for (int k = 0; k < n; k++) {
                file_name(f, sizeof f, i, j, k);
                memset(mbuffer, (i ^ j ^ k) & 0xff, len);

                ec.start_time = now();
                int fd = open(f, create_flags, 0602);
                ec.end_time = now();
                record(ec);
                if (fd < 0) fail_at("Create failed", "create", reason(f, errno), i, j, k);

                ew.start_time = now();
                ssize_t w = write(fd, mbuffer, len);
                ew.end_time = now();
                record(ew);
                // A write that did not land (a full file system) would
                // leave rates for data that is not there.
                if (w < 0) fail_at("Write failed", "write", strerror(errno), i, j, k);
                if (static_cast<size_t>(w) != len) {
                    char why[96];
                    snprintf(why, sizeof why, "wrote %zd of %zu bytes", w, len);
                    fail_at("Write failed", "write", why, i, j, k);
                }

                if (fsync(fd) != 0) fail_at("Fsync failed", "fsync", strerror(errno), i, j, k);

                el.start_time = now();
                int r = close(fd);
                el.end_time = now();
                record(el);
                if (r != 0) fail_at("Close failed", "close", strerror(errno), i, j, k);
                check_signal();
            }
            leave(1, in2);
        }
        leave(0, in1);
    }
}

void file_stat(int n) {
    start_phase(op_stat);
    stat_entry &e = stats[op_stat];
    walk_files(n, [&e](int i, int j, int k, const char *f) {
        struct stat st;
        e.start_time = now();
        int r = stat(f, &st);
        e.end_time = now();
        record(e);
        if (r != 0) fail_at("Stat failed", "stat", strerror(errno), i, j, k);
    });
}

void file_read(int n) {
    start_phase(op_open);
    start_phase(op_read);
    stat_entry &eo = stats[op_open];
    stat_entry &er = stats[op_read];
    const size_t len = static_cast<size_t>(sz);
    walk_files(n, [&eo, &er, len](int i, int j, int k, const char *f) {
        const unsigned char want = static_cast<unsigned char>((i ^ j ^ k) & 0xff);

        eo.start_time = now();
        int fd = open(f, read_flags);
        eo.end_time = now();
        record(eo);
        if (fd < 0) fail_at("Open failed", "open", reason(f, errno), i, j, k);

        // The whole buffer is checked, however much the read returned. It
        // holds one value throughout exactly when its first byte is that
        // value and it equals itself shifted by one byte, which memcmp
        // checks at memory speed.
        er.start_time = now();
        ssize_t got = read(fd, mbuffer, len);
        bool same = got < 0 || len == 0 ||
                    (static_cast<unsigned char>(mbuffer[0]) == want &&
                     (len == 1 || memcmp(mbuffer, mbuffer + 1, len - 1) == 0));
        er.end_time = now();
        // Reported after the end reading, so that the message is not timed.
        if (got < 0) {
            int err = errno;
            close(fd);
            fail_at("Read failed", "read", strerror(err), i, j, k);
        }
        if (!same) printf("Error: Data Mis-compare\n");

        close(fd);
        record(er);
    });
}

void file_access(int n) {
    start_phase(op_access);
    stat_entry &e = stats[op_access];
    walk_files(n, [&e](int i, int j, int k, const char *f) {
        e.start_time = now();
        int r = access(f, W_OK);
        e.end_time = now();
        int err = errno;  // the clock leaves it alone
        record(e);
        if (r != 0) fail_with_errno("access failed", "access", f, err, i, j, k);
    });
}

void file_chmod(int n) {
    start_phase(op_chmod);
    stat_entry &e = stats[op_chmod];
    walk_files(n, [&e](int i, int j, int k, const char *f) {
        // chmod follows a link, and a link planted here since the files
        // were opened would hand its target the bits 0666. Only where
        // others may write the directory can one be there; the check stays
        // out of the timed window.
        if (!walk_private && is_link(AT_FDCWD, f))
            fail_with_errno("chmod failed", "chmod", f, ELOOP, i, j, k);
        e.start_time = now();
        int r = chmod(f, 0666);
        e.end_time = now();
        int err = errno;  // the clock leaves it alone
        record(e);
        if (r != 0) fail_with_errno("chmod failed", "chmod", f, err, i, j, k);
    });
}

void file_readdir(int n) {
    start_phase(op_readdir);
    stat_entry &e = stats[op_readdir];
    char l1[name_len], l2[name_len];
    for (int i = 0; i < n; i++) {
        level1_name(l1, sizeof l1, i);
        bool in1 = enter(0, l1, i);
        for (int j = 0; j < n; j++) {
            level2_name(l2, sizeof l2, i, j);
            bool in2 = enter(1, l2, i, j);
            DIR *d = opendir(".");
            if (!d) fail_at("opendir failed", "opendir", strerror(errno), i, j);
            errno = 0;
            e.start_time = now();
            dirent *ent = readdir(d);
            e.end_time = now();
            record(e);
            if (!ent) fail_at("readdir failed", "readdir", errno ? strerror(errno) : "no entry", i, j);
            if (closedir(d) != 0) fail_at("closedir failed", "closedir", strerror(errno), i, j);
            check_signal();
            leave(1, in2);
        }
        leave(0, in1);
    }
}

void file_delete(int n) {
    start_phase(op_delete);
    stat_entry &e = stats[op_delete];
    char l1[name_len], l2[name_len], f[name_len];
    for (int i = 0; i < n; i++) {
        level1_name(l1, sizeof l1, i);
        bool in1 = enter(0, l1, i);
        for (int j = 0; j < n; j++) {
            level2_name(l2, sizeof l2, i, j);
            bool in2 = enter(1, l2, i, j);
            for (int k = 0; k < n; k++) {
                file_name(f, sizeof f, i, j, k);
                e.start_time = now();
                int r = unlink(f);
                e.end_time = now();
                record(e);
                (void)r;
                check_signal();
            }
            leave(1, in2);
            (void)rmdir(l2);
        }
        leave(0, in1);
        if (rmdir(l1) == 0) note_removed_l1();
        check_signal();
    }
}

int KESTRO_MAIN_NAME(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IONBF, 0);
    install_signal_handlers();
    take_result_options(argc, argv);
    if (argc < 2) {
        usage();
        exit(1);
    }

    int size = sz;
    char *thedir_copy = nullptr;  // thedir once -d has set it
    opterr = 0;  // unknown options are ignored, quietly
    int c;
    while ((c = getopt(argc, argv, "hbwetvf:s:l:u:d: ")) != -1) {
        switch (c) {
        case 'f':
            x = read_factor(optarg);
            break;
        case 'l':
            lower = read_factor(optarg);
            range = 1;
            break;
        case 'u':
            upper = read_factor(optarg);
            range = 1;
            break;
        case 's':
            size = read_size(optarg);
            break;
        case 'd':
            if (strcmp(optarg, "/") != 0) {
                char *dir = strdup(optarg);
                if (!dir) {
                    say_failure("Cannot allocate the test directory name");
                    give_up(1);
                }
                size_t len = strlen(dir);
                if (len && dir[len - 1] == '/') dir[len - 1] = '\0';
                // A later -d replaces an earlier one; its copy goes.
                free(thedir_copy);
                thedir = thedir_copy = dir;
            }
            break;
        case 't':
            verbose = 1;
            break;
        case 'e':
            excel = 1;
            break;
        case 'b':
            best = 1;
            break;
        case 'w':
            worst = 1;
            break;
        case 'v':
            splash();
            exit(0);
        case 'h':
            usage();
            exit(0);
        default:
            break;
        }
    }

    if (x == 0) x = 1;
    if (!range) lower = upper = x;

    sz = size;
    results_check_names();
    results_note_settings();
    // Page aligned: the kernel copies into a buffer that starts part-way
    // into a page several times slower, which would hide the file system.
    void *buf = nullptr;
    long page = sysconf(_SC_PAGESIZE);
    if (posix_memalign(&buf, page > 0 ? static_cast<size_t>(page) : 4096,
                       sz > 0 ? static_cast<size_t>(sz) : 1) != 0)
        buf = nullptr;
    mbuffer = static_cast<char *>(buf);
    if (!mbuffer) {
        char msg[96];
        snprintf(msg, sizeof msg, "Cannot allocate %d bytes for the file data", sz);
        say_failure(msg);
        give_up(1);
    }
    memset(mbuffer, 'a', static_cast<size_t>(sz));

    if (!excel)
        printf("\nKestro:  File size is %d,  Output is in Ops/sec. (A=Avg, B=Best, W=Worst)\n", sz);
    if (!verbose)
        printf(" .     %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s %10s\n", "mkdir", "rmdir",
               "create", "open", "read", "write", "close", "stat", "access", "chmod", "readdir",
               "delete", " Total_files");

    // Wide, so that an upper limit of INT_MAX still ends the loop.
    for (long long n = lower; n <= upper; n++) run_pass(static_cast<int>(n));
    check_signal();
    // A results file that could not be written is a failed run for a script.
    if (!results_finish_complete()) exit(1);
    return 0;
}
