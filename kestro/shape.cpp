// kestro's shaped trees: their geometry, the walks of their phases and
// their removal. Tree directory v (0 the root, breadth first) is
// tamvel_tree_V in the directory of its parent (v - 1) / B; part m of an
// entry directory is tamvel_part_M in it; file entry e is tamvel_f_E and
// directory entry e tamvel_d_E, in the holder whose range has e.
#include "kestro/shape.h"

#include "kestro/options.h"
#include "kestro/tree.h"
#include "kestro/workers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

tree_shape shape;
double time_limit = 0;
int shift_by = 0;

namespace kestro_internal {

double phase_deadline = std::numeric_limits<double>::infinity();
bool phase_cut = false;
double phase_cut_at = 0;
long long files_made = 0;

void start_window(double release) {
    phase_deadline = time_limit > 0 ? release + time_limit : std::numeric_limits<double>::infinity();
    phase_cut = false;
    phase_cut_at = 0;
}

namespace {

// A shape beyond these is a typing slip, not a tree: the walk keeps one
// descriptor per level, and counts stay far from overflowing.
constexpr int max_depth = 64;
constexpr long long max_count = 1LL << 40;

[[noreturn]] void refuse(const char *what) {
    fprintf(stderr, "kestro: %s\n", what);
    exit(kestro_option_exit);
}

// Made entries: the prefix of each kind that exists now.
long long nodes_made = 0;  // tree directories, the root included
long long parts_made = 0;
long long dir_entries_made = 0;

// The walk: the directories it is in, from the root down, with their
// descriptors. An id of 0 or more is a tree directory, -(g + 1) part g.
struct position {
    long long id[max_depth + 2];
    int fd[max_depth + 2];
    int len = 0;
    bool in_place = false;     // the working directory is the last of them
    bool private_dir = false;  // and it is ours, writable by us alone
};
position pos;
int walk_base = -1;  // the directory holding the root: the test directory, or a neighbour's

// The names are made for every call, so by hand, as the plain tree's are.
// The tree's own directories carry no worker's tag: a worker's tree is
// its own (kestro.K), and with --shared the tree is everyone's.
void dir_name(char *buf, long long id) {
    char *p = id >= 0 ? put_number(put_text(buf, "tamvel_tree_"), id)
                      : put_number(put_text(buf, "tamvel_part_"), (-id - 1) % shape.parts);
    *p = '\0';
}

void file_entry_name(char *buf, long long e) { *put_text(put_number(put_text(buf, "tamvel_f_"), e), file_tag) = '\0'; }

void dir_entry_name(char *buf, long long e) { *put_text(put_number(put_text(buf, "tamvel_d_"), e), dir_tag) = '\0'; }

long long parent_of(long long v) { return (v - 1) / shape.branch; }

// The ids from the root down to tree directory v; returns their number.
int node_path(long long v, long long *ids) {
    long long up[max_depth + 1];
    int n = 0;
    for (;;) {
        up[n++] = v;
        if (v == 0) break;
        v = parent_of(v);
    }
    for (int k = 0; k < n; k++) ids[k] = up[n - 1 - k];
    return n;
}

int holder_path(long long h, long long *ids) {
    if (!shape.parts) return node_path(shape.first_entry_node + h, ids);
    int n = node_path(shape.first_entry_node + h / shape.parts, ids);
    ids[n] = -(h + 1);
    return n + 1;
}

// The entries of holder h: [lo, hi).
void holder_range(long long h, long long *lo, long long *hi) {
    const long long c = shape.per_entry_dir;
    if (!shape.parts) {
        *lo = h * c;
        *hi = *lo + c;
    } else {
        const long long d = h / shape.parts, m = h % shape.parts;
        *lo = d * c + m * shape.per_dir;
        *hi = std::min(*lo + shape.per_dir, (d + 1) * c);
    }
    if (*hi > shape.items) *hi = shape.items;
    if (*lo > *hi) *lo = *hi;
}

void path_text(char *buf, size_t len, const long long *ids, int n, const char *leaf) {
    size_t at = static_cast<size_t>(snprintf(buf, len, "%s", thedir));
    char name[name_len];
    for (int k = 0; k < n && at < len; k++) {
        dir_name(name, ids[k]);
        at += static_cast<size_t>(snprintf(buf + at, len - at, "/%s", name));
    }
    if (leaf && at < len) snprintf(buf + at, len - at, "/%s", leaf);
}

[[noreturn]] void fail_in(const char *msg, const char *call, const char *why, const char *leaf) {
    say_failure(msg);
    char path[path_len];
    path_text(path, sizeof path, pos.id, pos.len, leaf);
    fprintf(stderr, "kestro: %s %s: %s\n", call, path, why);
    give_up(kestro_fail_exit, op_of_call(call));
}

// Moves the walk into the directory the ids name, opening only the levels
// it is not in already. A directory that cannot be entered ends the run:
// every walk goes only where the tree was made.
void go_to(const long long *ids, int n) {
    int same = 0;
    while (same < pos.len && same < n && pos.id[same] == ids[same]) same++;
    if (same == n && pos.len == n && pos.in_place) return;
    for (int l = pos.len - 1; l >= same; l--) close(pos.fd[l]);
    pos.len = same;
    pos.in_place = false;
    char name[name_len];
    for (int l = same; l < n; l++) {
        dir_name(name, ids[l]);
        const int parent = l == 0 ? walk_base : pos.fd[l - 1];
        const int fd = openat(parent, name, tree_dir_open_flags);
        if (fd < 0) {
            const int err = errno;
            char msg[path_len + 64], path[path_len];
            path_text(path, sizeof path, ids, l + 1, nullptr);
            snprintf(msg, sizeof msg, "Cannot enter %s: %s", path,
                     is_link(parent, name) ? link_refused : strerror(err));
            say_failure(msg);
            give_up(kestro_fail_exit);
        }
        pos.id[l] = ids[l];
        pos.fd[l] = fd;
        pos.len = l + 1;
    }
    const int here = n ? pos.fd[n - 1] : walk_base;
    if (fchdir(here) != 0) {
        const int err = errno;
        char msg[path_len + 64], path[path_len];
        path_text(path, sizeof path, ids, n, nullptr);
        snprintf(msg, sizeof msg, "Cannot enter %s: %s", path, strerror(err));
        say_failure(msg);
        give_up(kestro_fail_exit);
    }
    pos.in_place = true;
    struct stat st;
    static const uid_t me = geteuid();
    pos.private_dir = fstat(here, &st) == 0 && st.st_uid == me && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void go_to_node(long long v) {
    long long ids[max_depth + 2];
    go_to(ids, node_path(v, ids));
}

void go_to_holder(long long h) {
    long long ids[max_depth + 2];
    go_to(ids, holder_path(h, ids));
}

// The test directory, opened once for every pass, as the plain tree's.
void open_base() {
    if (test_dir_fd < 0) {
        test_dir_fd = open(thedir, test_dir_open_flags);
        if (test_dir_fd < 0) cannot_enter_test_dir(errno);
        nodes_made = parts_made = dir_entries_made = 0;
    }
    walk_base = test_dir_fd;
}

// Back in the test directory, every descriptor of the walk closed.
void leave_walk() {
    shape_walk_reset();
    if (test_dir_fd >= 0 && fchdir(test_dir_fd) != 0) {
        // The next walk opens from the descriptor, not from here.
    }
}

// Makes the tree's directories: the root untimed, then every other one,
// timed when e is given. A cut stops it where it is.
void make_dirs(stat_entry *e) {
    char name[name_len];
    dir_name(name, 0);
    if (mkdirat(walk_base, name, 0777) != 0) {
        const int err = errno;
        fail_in("Mkdir failed", "mkdir", strerror(err), name);
    }
    nodes_made = 1;
    parts_made = 0;
    // One directory in the working directory; false once a timed phase is
    // cut. Untimed, the tree is made whole whatever the last phase's cut.
    auto make = [e, &name] {
        if (phase_call(e, [&name] { return mkdir(name, 0777); }) != 0)
            fail_in("Mkdir failed", "mkdir", strerror(errno), name);
        check_signal();
        return !(e && phase_cut);
    };
    for (long long t = 1; t < shape.nodes; t++) {
        go_to_node(parent_of(t));
        dir_name(name, t);
        const bool go_on = make();
        nodes_made = t + 1;
        if (!go_on) return;
    }
    const long long all_parts = shape.entry_dirs * shape.parts;
    for (long long g = 0; g < all_parts; g++) {
        go_to_node(shape.first_entry_node + g / shape.parts);
        dir_name(name, -(g + 1));
        const bool go_on = make();
        parts_made = g + 1;
        if (!go_on) return;
    }
}

// Removes the tree's directories that were made, deepest first, timed
// when e is given up to a cut.
void remove_dirs(stat_entry *e) {
    char name[name_len];
    for (long long g = parts_made - 1; g >= 0; g--) {
        go_to_node(shape.first_entry_node + g / shape.parts);
        dir_name(name, -(g + 1));
        (void)phase_call(e, [&name] { return rmdir(name); });
        check_signal();
    }
    parts_made = 0;
    for (long long t = nodes_made - 1; t >= 1; t--) {
        go_to_node(parent_of(t));
        dir_name(name, t);
        (void)phase_call(e, [&name] { return rmdir(name); });
        check_signal();
    }
    leave_walk();
    dir_name(name, 0);
    if (nodes_made > 0) (void)unlinkat(walk_base, name, AT_REMOVEDIR);
    nodes_made = 0;
}

// Runs per_entry(e, name) on every entry below limit, holder by holder;
// stops at a cut, which per_entry reports by returning false.
template <typename PerEntry>
void walk_entries(long long limit, void (*name_of)(char *, long long), PerEntry per_entry) {
    char name[name_len];
    const long long holders = shape.holders();
    for (long long h = 0; h < holders; h++) {
        long long lo, hi;
        holder_range(h, &lo, &hi);
        if (hi > limit) hi = limit;
        if (lo >= hi) continue;
        go_to_holder(h);
        for (long long e = lo; e < hi; e++) {
            name_of(name, e);
            const bool go_on = per_entry(e, name);
            check_signal();
            if (!go_on) return;
        }
    }
}

// The files a phase works on: its own, or with --shift those of worker
// (w + N) mod P, from that worker's directory. Returns how many there are.
long long begin_file_walk(bool shifted) {
    open_base();
    if (!shifted || !shift_by || !workers) return files_made;
    const long long limit = begin_shifted_walk();
    walk_base = shifted_walk_fd();
    const int other = (worker_number + shift_by) % workers;
    // Without a cut every worker made all its files.
    return limit < files_made || !files_made_by ? limit : files_made_by(other);
}

void end_file_walk() {
    leave_walk();
    end_shifted_walk();
    walk_base = test_dir_fd;
}

}  // namespace

void shape_walk_reset() {
    for (int l = pos.len - 1; l >= 0; l--) close(pos.fd[l]);
    pos.len = 0;
    pos.in_place = false;
}

void shape_settle() {
    if (!shape.on) return;
    if (shape.items <= 0) refuse("the tree's options need --items: the number of entries each worker makes");
    if (shape.files_only && shape.dirs_only) refuse("--files-only and --dirs-only leave nothing to make: give one");
    if (shape.depth > max_depth) {
        char msg[96];
        snprintf(msg, sizeof msg, "--depth %d: give a depth from 1 to %d", shape.depth, max_depth);
        refuse(msg);
    }
    // Tree directories level by level, refused before they overflow.
    long long level = 1, nodes = 1;
    for (int d = 1; d <= shape.depth; d++) {
        if (level > max_count / shape.branch) refuse("--depth and --branch make a tree of more than 2^40 directories");
        level *= shape.branch;
        nodes += level;
        if (nodes > max_count) refuse("--depth and --branch make a tree of more than 2^40 directories");
    }
    shape.nodes = nodes;
    shape.entry_dirs = shape.leaves_only ? level : nodes;
    shape.first_entry_node = shape.leaves_only ? nodes - level : 0;
    shape.per_entry_dir = (shape.items + shape.entry_dirs - 1) / shape.entry_dirs;
    shape.parts = shape.per_dir > 0 && shape.per_entry_dir > shape.per_dir
                      ? (shape.per_entry_dir + shape.per_dir - 1) / shape.per_dir
                      : 0;
    if (shape.directories() > max_count) refuse("--per-dir makes a tree of more than 2^40 directories");
    x = lower = upper = shape.depth;
}

void shape_check_room() {
    if (!shape.on) return;
    struct statvfs sv;
    if (statvfs(thedir, &sv) != 0) return;  // the first phase says why it cannot work there
    const long long each = (workers ? workers : 1);
    const long long entries = (shape.files_only ? 0 : shape.items) + (shape.dirs_only ? 0 : shape.items);
    const long long inodes = each * (shape.directories() + entries);
    char msg[256];
    // A file system that reports no inode count (0) makes them as needed.
    if (sv.f_files > 0 && static_cast<unsigned long long>(inodes) > sv.f_favail) {
        snprintf(msg, sizeof msg, "the tree needs %lld inodes and %s has %llu free", inodes, thedir,
                 static_cast<unsigned long long>(sv.f_favail));
        refuse(msg);
    }
    const long double bytes = static_cast<long double>(each) * (shape.dirs_only ? 0 : shape.items) * sz;
    const long double room = static_cast<long double>(sv.f_bavail) * sv.f_frsize;
    if (bytes > room) {
        snprintf(msg, sizeof msg, "the tree's files need %.0Lf bytes and %s has %.0Lf free", bytes, thedir, room);
        refuse(msg);
    }
}

void print_shape_line() {
    if (shape.directories() == 1)
        printf("Kestro:  Tree: one directory");
    else
        printf("Kestro:  Tree: depth %d, branch %lld, %lld directories", shape.depth, shape.branch,
               shape.directories());
    printf(", %lld %s per worker", shape.items,
           shape.files_only  ? "files"
           : shape.dirs_only ? "directories"
                             : "files and as many directories");
    if (shape.per_dir) printf(", at most %lld in a directory", shape.per_dir);
    if (shape.leaves_only) printf(", in the deepest directories only");
    printf("\n");
}

// ---- The phases ----

void shaped_dir_create() {
    start_phase(op_mkdir);
    open_base();
    stat_entry &e = stats[op_mkdir];
    dir_entries_made = 0;
    // The shared tree is made once for every worker, before the phase.
    if (!shared_dirs) make_dirs(&e);
    if (!phase_cut && !shape.files_only) {
        walk_entries(shape.items, dir_entry_name, [&e](long long n, const char *name) {
            if (phase_call(&e, [name] { return mkdir(name, 0777); }) != 0)
                fail_in("Mkdir failed", "mkdir", strerror(errno), name);
            dir_entries_made = n + 1;
            return !phase_cut;
        });
    }
    leave_walk();
}

void shaped_dir_delete() {
    start_phase(op_rmdir);
    open_base();
    stat_entry &e = stats[op_rmdir];
    walk_entries(dir_entries_made, dir_entry_name, [&e](long long, const char *name) {
        (void)phase_call(&e, [name] { return rmdir(name); });
        return true;
    });
    dir_entries_made = 0;
    if (shared_dirs) {
        leave_walk();
        return;
    }
    remove_dirs(&e);
}

void shaped_file_create() {
    start_phase(op_create);
    start_phase(op_write);
    start_phase(op_close);
    open_base();
    files_made = 0;
    if (shape.dirs_only) return;
    // The shared tree is made once for every worker, before the phase.
    if (!shared_dirs) make_dirs(nullptr);
    stat_entry &ec = stats[op_create];
    stat_entry &ew = stats[op_write];
    stat_entry &el = stats[op_close];
    const size_t len = static_cast<size_t>(sz);
    walk_entries(shape.items, file_entry_name, [&, len](long long n, const char *f) {
        memset(mbuffer, static_cast<int>(n & 0xff), len);
        ec.start_time = now();
        const int fd = open(f, create_flags, 0602);
        ec.end_time = now();
        record(ec);
        if (fd < 0) fail_in("Create failed", "create", reason(f, errno), f);
        files_made = n + 1;  // it is there to be removed, whatever follows

        ew.start_time = now();
        const ssize_t w = write(fd, mbuffer, len);
        ew.end_time = now();
        record(ew);
        if (w < 0) fail_in("Write failed", "write", strerror(errno), f);
        if (static_cast<size_t>(w) != len) {
            char why[96];
            snprintf(why, sizeof why, "wrote %zd of %zu bytes", w, len);
            fail_in("Write failed", "write", why, f);
        }
        if (!no_sync && fsync(fd) != 0) fail_in("Fsync failed", "fsync", strerror(errno), f);

        el.start_time = now();
        const int r = close(fd);
        el.end_time = now();
        record(el);
        if (r != 0) fail_in("Close failed", "close", strerror(errno), f);
        return !past_deadline(el.end_time);
    });
    leave_walk();
}

void shaped_file_stat() {
    start_phase(op_stat);
    stat_entry &e = stats[op_stat];
    walk_entries(begin_file_walk(true), file_entry_name, [&e](long long, const char *f) {
        struct stat st;
        e.start_time = now();
        const int r = stat(f, &st);
        e.end_time = now();
        record(e);
        if (r != 0) fail_in("Stat failed", "stat", strerror(errno), f);
        return !past_deadline(e.end_time);
    });
    end_file_walk();
}

void shaped_file_read() {
    start_phase(op_open);
    start_phase(op_read);
    stat_entry &eo = stats[op_open];
    stat_entry &er = stats[op_read];
    const size_t len = static_cast<size_t>(sz);
    walk_entries(begin_file_walk(true), file_entry_name, [&eo, &er, len](long long n, const char *f) {
        const unsigned char want = static_cast<unsigned char>(n & 0xff);
        eo.start_time = now();
        const int fd = open(f, read_flags);
        eo.end_time = now();
        record(eo);
        if (fd < 0) fail_in("Open failed", "open", reason(f, errno), f);

        er.start_time = now();
        const ssize_t got = read(fd, mbuffer, len);
        const bool same = got < 0 || len == 0 ||
                          (static_cast<unsigned char>(mbuffer[0]) == want &&
                           (len == 1 || memcmp(mbuffer, mbuffer + 1, len - 1) == 0));
        er.end_time = now();
        if (got < 0) {
            const int err = errno;
            close(fd);
            fail_in("Read failed", "read", strerror(err), f);
        }
        if (!same) printf("Error: Data Mis-compare\n");
        close(fd);
        record(er);
        return !past_deadline(er.end_time);
    });
    end_file_walk();
}

void shaped_file_access() {
    start_phase(op_access);
    stat_entry &e = stats[op_access];
    walk_entries(begin_file_walk(true), file_entry_name, [&e](long long, const char *f) {
        e.start_time = now();
        const int r = access(f, W_OK);
        e.end_time = now();
        const int err = errno;
        record(e);
        if (r != 0) fail_in("access failed", "access", reason(f, err), f);
        return !past_deadline(e.end_time);
    });
    end_file_walk();
}

void shaped_file_chmod() {
    start_phase(op_chmod);
    stat_entry &e = stats[op_chmod];
    walk_entries(begin_file_walk(true), file_entry_name, [&e](long long, const char *f) {
        // chmod follows a link: where others may write the directory, one
        // planted in a file's place is refused, outside the timed window.
        if (!pos.private_dir && is_link(AT_FDCWD, f)) fail_in("chmod failed", "chmod", link_refused, f);
        e.start_time = now();
        const int r = chmod(f, 0666);
        e.end_time = now();
        const int err = errno;
        record(e);
        if (r != 0) fail_in("chmod failed", "chmod", strerror(err), f);
        return !past_deadline(e.end_time);
    });
    end_file_walk();
}

// Reads every entry of every directory that holds files: one timed read
// of each directory, counted per entry.
void shaped_file_readdir() {
    start_phase(op_readdir);
    stat_entry &e = stats[op_readdir];
    const long long limit = begin_file_walk(false);
    const long long holders = shape.holders();
    for (long long h = 0; h < holders && !phase_cut; h++) {
        long long lo, hi;
        holder_range(h, &lo, &hi);
        if (lo >= hi || lo >= limit) continue;
        go_to_holder(h);
        DIR *d = opendir(".");
        if (!d) fail_in("opendir failed", "opendir", strerror(errno), nullptr);
        long long n = 0;
        errno = 0;
        const double start = now();
        double end = start;
        while (readdir(d) != nullptr) {
            n++;
            // A directory of a million entries can still be cut.
            if ((n & 1023) == 0 && past_deadline(end = now())) break;
        }
        const int err = errno;
        end = now();
        if (err) fail_in("readdir failed", "readdir", strerror(err), nullptr);
        if (closedir(d) != 0) fail_in("closedir failed", "closedir", strerror(errno), nullptr);
        // "." and ".." are read too, but are not the tree's.
        n = n > 2 ? n - 2 : 0;
        const double took = end - start;
        const double each = n ? took / static_cast<double>(n) : took;
        e.total_time += took;
        e.count += n;
        if (each < e.best_time) e.best_time = each;
        if (each > e.worst_time) e.worst_time = each;
        past_deadline(end);
        check_signal();
    }
    end_file_walk();
}

void shaped_file_delete() {
    start_phase(op_delete);
    open_base();
    stat_entry &e = stats[op_delete];
    walk_entries(files_made, file_entry_name, [&e](long long, const char *f) {
        (void)phase_call(&e, [f] { return unlink(f); });
        return true;
    });
    files_made = 0;
    if (shared_dirs) {
        leave_walk();
        return;
    }
    remove_dirs(nullptr);
}

void make_shared_shape() {
    open_base();
    make_dirs(nullptr);
    leave_walk();
}

namespace {

// Whether name is one of a shaped tree's: the prefix, a number, and
// either no tag (a directory of every worker's) or the tag of worker only
// (any worker's when only is -1).
bool shaped_name(const char *name, int only) {
    static const char *const prefixes[] = {"tamvel_tree_", "tamvel_part_", "tamvel_f_", "tamvel_d_"};
    for (const char *p : prefixes) {
        const size_t n = strlen(p);
        if (strncmp(name, p, n) != 0) continue;
        const char *s = name + n;
        while (*s >= '0' && *s <= '9') s++;
        if (s == name + n) return false;
        if (!*s) return true;
        if (*s != '.' || s[1] < '0' || s[1] > '9') return false;
        char *end = nullptr;
        const long k = strtol(s + 1, &end, 10);
        if (*end || k < 0 || k >= (workers ? workers : 1)) return false;
        return only < 0 || k == only;
    }
    return false;
}

// Removes directory name in dirfd with every entry of ours below it; only
// the entry itself goes, never what a link names. With only >= 0, the
// entries of that worker alone, and a directory once it is empty.
void remove_shaped_dir(int dirfd, const char *name, const char *path, int only) {
    const int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOTDIR) (void)unlinkat(dirfd, name, 0);
        return;
    }
    DIR *d = fdopendir(fd);
    if (!d) {
        close(fd);
        return;
    }
    char below[path_len];
    while (dirent *e = readdir(d)) {
        if (!shaped_name(e->d_name, only)) continue;
        if (unlinkat(fd, e->d_name, 0) == 0 || errno == ENOENT) continue;
        if (errno == EISDIR || errno == EPERM) {
            snprintf(below, sizeof below, "%s/%s", path, e->d_name);
            remove_shaped_dir(fd, e->d_name, below, only);
        }
    }
    closedir(d);
    if (unlinkat(dirfd, name, AT_REMOVEDIR) != 0 && errno != ENOENT &&
        !(only >= 0 && (errno == ENOTEMPTY || errno == EEXIST)))
        fprintf(stderr, "kestro: cannot remove %s: %s\n", path, strerror(errno));
}

}  // namespace

void remove_shape_under(int basefd, const char *basepath, int only) {
    shape_walk_reset();
    DIR *d = nullptr;
    const int fd = openat(basefd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) d = fdopendir(fd);
    if (!d) {
        if (fd >= 0) close(fd);
        return;
    }
    char path[path_len];
    while (dirent *e = readdir(d)) {
        if (strncmp(e->d_name, "tamvel_tree_0", 13) != 0 || !shaped_name(e->d_name, only)) continue;
        if (e->d_name[13] != '\0' && e->d_name[13] != '.') continue;
        snprintf(path, sizeof path, "%s/%s", basepath, e->d_name);
        remove_shaped_dir(basefd, e->d_name, path, only);
    }
    closedir(d);
    nodes_made = parts_made = dir_entries_made = 0;
}

}  // namespace kestro_internal
