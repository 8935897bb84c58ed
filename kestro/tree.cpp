// kestro's tree: the names of its entries, the walk through its
// directories, the removal of what the run made, and the ends of a run (a
// failure or a signal) that remove it first.
#include "kestro/tree.h"

#include "kestro/results_document.h"
#include "kestro/shape.h"
#include "kestro/workers.h"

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

namespace kestro_internal {

volatile sig_atomic_t pending_signal = 0;

namespace {

// The handler only notes the signal: the walks look at it between calls,
// outside every timed window, and remove the tree then.
extern "C" void note_signal(int sig) {
    if (!pending_signal) pending_signal = sig;
}

const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Descriptors of the level-1 and level-2 directories the walk is in, -1
// when it is not in one; they are what takes the walk back up.
int walk_fd[2] = {-1, -1};

}  // namespace

// The level-1 directories this run made: tamvel_L1_0 up to made_l1 - 1 may
// hold its entries, and live_l1 of them are still there. Nothing below
// these is anyone else's, so removing what the run made needs no more.
int made_l1 = 0;
int live_l1 = 0;

bool walk_private = false;
bool walk_private_known = false;

bool walk_is_private() {
    if (!walk_private_known) {
        struct stat st;
        static const uid_t me = geteuid();
        walk_private = walk_fd[1] >= 0 && fstat(walk_fd[1], &st) == 0 && st.st_uid == me &&
                       (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
        walk_private_known = true;
    }
    return walk_private;
}

long long dirs_made = LLONG_MAX;

namespace {

// The directory the walk goes back to from a level-1 directory: the test
// directory, or during a shifted walk the neighbour's.
int walk_base_fd = -1;
const char *own_dir_name = nullptr;

}  // namespace

long long files_walked() { return time_limit > 0 ? files_made : LLONG_MAX; }

long long begin_shifted_walk() {
    if (!shift_by || !workers) return files_walked();
    const int other = (worker_number + shift_by) % workers;
    walk_base_fd = open_neighbour_dir(other);
    if (fchdir(walk_base_fd) != 0) cannot_enter_test_dir(errno);
    // Messages name the entries where they are.
    static std::string path;
    char name[name_len];
    worker_dir_name(name, sizeof name, other);
    own_dir_name = thedir;
    path = worker_base_dir + "/" + name;
    thedir = path.c_str();
    if (time_limit <= 0) return LLONG_MAX;
    return files_made_by ? files_made_by(other) : files_made;
}

int shifted_walk_fd() { return walk_base_fd; }

void end_shifted_walk() {
    if (walk_base_fd < 0) return;
    close(walk_base_fd);
    walk_base_fd = -1;
    thedir = own_dir_name;
    if (test_dir_fd >= 0 && fchdir(test_dir_fd) != 0) {
        // The next walk starts from the descriptor.
    }
}

const char *const link_refused = "a symbolic link, not followed";

// Empty but for workers in shared directories (see workers.h).
char dir_tag[16] = "";
char file_tag[16] = "";

namespace {

// The longest name fits: a prefix of 12, three ints of 11 with their
// separators, and a tag.
static_assert(name_len >= 12 + 3 * 12 + sizeof dir_tag, "names fit name_len");

}  // namespace

void level1_name(char *buf, size_t len, int i) {
    if (len < name_len) {
        snprintf(buf, len, "tamvel_L1_%d%s", i, dir_tag);
        return;
    }
    char *p = put_number(put_text(buf, "tamvel_L1_"), i);
    *put_text(p, dir_tag) = '\0';
}

void level2_name(char *buf, size_t len, int i, int j) {
    if (len < name_len) {
        snprintf(buf, len, "tamvel_L1_%d_L2_%d%s", i, j, dir_tag);
        return;
    }
    char *p = put_number(put_text(put_number(put_text(buf, "tamvel_L1_"), i), "_L2_"), j);
    *put_text(p, dir_tag) = '\0';
}

void file_name(char *buf, size_t len, int i, int j, int k) {
    if (len < name_len) {
        snprintf(buf, len, "tamvel_file_%d_%d_%d%s", i, j, k, file_tag);
        return;
    }
    char *p = put_number(put_text(buf, "tamvel_file_"), i);
    *p++ = '_';
    p = put_number(p, j);
    *p++ = '_';
    p = put_number(p, k);
    *put_text(p, file_tag) = '\0';
}

// The number that ends the name of one of the run's entries: "N", or in
// shared directories "N.K" for worker K; true only for the exact text the
// run itself would have made. tag is -1 for a name without a worker.
bool entry_number(const char *s, long *n, int *tag) {
    char *end = nullptr;
    if (!isdigit(static_cast<unsigned char>(*s))) return false;
    errno = 0;
    long v = strtol(s, &end, 10);
    if (errno || v < 0 || v > INT_MAX) return false;
    long k = -1;
    if (*end == '.') {
        if (!shared_dirs || !isdigit(static_cast<unsigned char>(end[1]))) return false;
        k = strtol(end + 1, &end, 10);
        if (k < 0 || k >= workers) return false;
    }
    if (*end) return false;
    char again[name_len];
    if (k >= 0)
        snprintf(again, sizeof again, "%ld.%ld", v, k);
    else
        snprintf(again, sizeof again, "%ld", v);
    if (strcmp(again, s) != 0) return false;
    *n = v;
    *tag = static_cast<int>(k);
    return true;
}

// The path of a tree entry as the user sees it: the test directory, then
// level-1 directory i, level-2 directory (i, j) and file (i, j, k), as far
// as they are given (j or k below 0: not given).
void tree_path(char *buf, size_t len, int i, int j, int k) {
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
    if ((err == ELOOP || err == EEXIST || err == ENOTDIR) && is_link(AT_FDCWD, name)) return link_refused;
    return strerror(err);
}

// Removes the entries of level-2 directory name (i, j) and the directory.
// Inside the run's own directories every entry under one of the run's names
// is the run's to remove; the entry itself goes, never what a link names.
// only >= 0: the files of that worker alone, and the directory when it is
// left empty.
void remove_level2(int l1fd, const char *name, int i, int j, const char *l1path, int only) {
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
    char prefix[name_len];
    int plen = snprintf(prefix, sizeof prefix, "tamvel_file_%d_%d_", i, j);
    while (dirent *e = readdir(d)) {
        if (strncmp(e->d_name, prefix, static_cast<size_t>(plen)) != 0) continue;
        long k;
        int tag;
        if (!entry_number(e->d_name + plen, &k, &tag)) continue;
        if (only >= 0 && tag != only) continue;
        if (unlinkat(fd, e->d_name, 0) == 0 || errno == ENOENT) continue;
        if ((errno == EISDIR || errno == EPERM) && unlinkat(fd, e->d_name, AT_REMOVEDIR) == 0) continue;
        fprintf(stderr, "kestro: cannot remove %s/%s: %s\n", path, e->d_name, strerror(errno));
    }
    closedir(d);
    if (unlinkat(l1fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT &&
        !(only >= 0 && (errno == ENOTEMPTY || errno == EEXIST)))
        fprintf(stderr, "kestro: cannot remove %s: %s\n", path, strerror(errno));
}

// Removes level-1 directory l1 (number i) under base, with what it holds.
void remove_level1(int basefd, const char *basepath, const char *l1, int i, int only) {
    char path[path_len];
    snprintf(path, sizeof path, "%s/%s", basepath, l1);
    int fd = openat(basefd, l1, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return;
        // A link or a file in its place is not the run's: it stays.
        int err = errno;
        fprintf(stderr, "kestro: cannot remove %s: %s\n", path, is_link(basefd, l1) ? link_refused : strerror(err));
        return;
    }
    DIR *d = fdopendir(fd);
    if (!d) {
        fprintf(stderr, "kestro: cannot remove %s: %s\n", path, strerror(errno));
        close(fd);
        return;
    }
    char prefix[name_len];
    int plen = snprintf(prefix, sizeof prefix, "tamvel_L1_%d_L2_", i);
    while (dirent *e = readdir(d)) {
        if (strncmp(e->d_name, prefix, static_cast<size_t>(plen)) != 0) continue;
        long j;
        int tag;
        if (!entry_number(e->d_name + plen, &j, &tag)) continue;
        if (only >= 0 && tag >= 0 && tag != only) continue;
        remove_level2(fd, e->d_name, i, static_cast<int>(j), path, only);
    }
    closedir(d);
    if (unlinkat(basefd, l1, AT_REMOVEDIR) != 0 && errno != ENOENT &&
        !(only >= 0 && (errno == ENOTEMPTY || errno == EEXIST)))
        fprintf(stderr, "kestro: cannot remove %s: %s\n", path, strerror(errno));
}

void remove_entries_under(int basefd, const char *basepath, int upto, int only) {
    if (shape.on) {
        remove_shape_under(basefd, basepath, only);
        return;
    }
    char l1[name_len];
    for (int i = 0; i < upto; i++) {
        snprintf(l1, sizeof l1, "tamvel_L1_%d", i);
        remove_level1(basefd, basepath, l1, i, only);
        if (!shared_dirs) continue;
        for (int k = only < 0 ? 0 : only; k < (only < 0 ? workers : only + 1); k++) {
            snprintf(l1, sizeof l1, "tamvel_L1_%d.%d", i, k);
            remove_level1(basefd, basepath, l1, i, only);
        }
    }
}

// Removes everything the run made that is still there. Works from the test
// directory's descriptor, wherever the walk stopped.
void remove_tree() {
    for (int &fd : walk_fd) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    end_shifted_walk();
    walk_private = walk_private_known = false;
    if (shape.on) {
        if (test_dir_fd >= 0) remove_shape_under(test_dir_fd, thedir, -1);
        return;
    }
    char l1[name_len];
    if (test_dir_fd >= 0)
        for (int i = 0; i < made_l1; i++) {
            level1_name(l1, sizeof l1, i);
            remove_level1(test_dir_fd, thedir, l1, i, -1);
        }
    made_l1 = live_l1 = 0;
}

// Ends a run that cannot go on: what it made goes first, and the results
// files say where it stopped (op: the operation that failed, -1 when the
// failed call is not one of them).
void give_up(int code, int op) {
    if (team_give_up) team_give_up(code, op);
    remove_tree();
    results_finish_failed(code, op);
    exit(code);
}

// A message that ends the run, on standard output; the results files keep it.
std::string last_failure_message;

void say_failure(const char *msg) {
    last_failure_message = msg;
    // Workers print at once: each says who it is, in one write, so that
    // their lines never run into one another.
    if (team_note_message) {
        char line[320];
        const int n = snprintf(line, sizeof line, "worker %d: %s\n", worker_number, msg);
        if (n > 0 && write(STDOUT_FILENO, line,
                           static_cast<size_t>(n < static_cast<int>(sizeof line) ? n : sizeof line - 1)) < 0) {
            // Nothing more can be said where nothing can be written.
        }
    } else {
        printf("%s\n", msg);
    }
    if (team_note_message) team_note_message(msg);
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
void stop_on_signal() {
    int sig = pending_signal;
    if (team_stop_on_signal) team_stop_on_signal(sig);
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
        if ((sig == SIGHUP || sig == SIGPIPE) && sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &sa, nullptr);
    }
}

// A failed call on a tree entry: the message of its phase on standard
// output, then the entry and the reason on standard error.
void fail_at(const char *msg, const char *call, const char *why, int i, int j, int k) {
    say_failure(msg);
    char path[path_len];
    tree_path(path, sizeof path, i, j, k);
    fprintf(stderr, "kestro: %s %s: %s\n", call, path, why);
    give_up(kestro_fail_exit, op_of_call(call));
}

// The caller passes the errno of the failed call: printing the message may
// overwrite errno (a full or closed standard output, say).
void fail_with_errno(const char *msg, const char *call, const char *name, int err, int i, int j, int k) {
    say_failure(msg);
    errno = err;
    perror("what");
    char path[path_len];
    tree_path(path, sizeof path, i, j, k);
    fprintf(stderr, "kestro: %s %s: %s\n", call, path, reason(name, err));
    give_up(kestro_fail_exit, op_of_call(call));
}

void cannot_enter_test_dir(int err) {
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
bool enter(int level, const char *name, int i, int j) {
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
    // Only the chmod phase asks whether the directory is private: the
    // question is asked there, once per directory, not of every directory
    // every walk enters.
    if (level == 1) walk_private_known = false;
    return true;
}

// Moves back up out of a directory entered at level: to the level-1
// directory or, from it or when there is none, to the test directory.
void leave(int level, bool entered) {
    if (!entered) return;
    close(walk_fd[level]);
    walk_fd[level] = -1;
    if (level == 1) walk_private = walk_private_known = false;
    int back = level == 1 && walk_fd[0] >= 0 ? walk_fd[0] : walk_base_fd >= 0 ? walk_base_fd : test_dir_fd;
    if (back >= 0 ? fchdir(back) != 0 : chdir("..") != 0) {
    }
}

}  // namespace kestro_internal
