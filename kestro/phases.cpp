// kestro's phases: the walks over the tree and the calls each one times,
// in the order a pass runs them.
#include "kestro/tree.h"

#include "kestro/results_document.h"
#include "kestro/shape.h"
#include "kestro/workers.h"
#include "kestro/repetitions.h"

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

stat_entry stats[num_ops];

// Where each phase starts its best_time.
const double best_sentinel[num_ops] = {99999.9, 99999.9, 999999.9, 999999.9, 999999.9, 99999.9,
                                       99999.9, 99999.9, 999999.9, 999999.9, 999999.9, 999999.9};

void kestro_internal::start_phase(int op) {
    stats[op].best_time = best_sentinel[op];
    stats[op].worst_time = 0;
}

using namespace kestro_internal;

// A phase has finished: its entries are final for the pass.
namespace {

// The phases of this pass that --time-limit cut, by their first operation.
bool cut_in_pass[num_ops];

// After the rows: which phases the limit cut, and what the later phases
// had to work on.
void print_cuts() {
    if (time_limit <= 0) return;
    std::string names;
    for (int op = 0; op < num_ops; op++)
        if (cut_in_pass[op]) names += std::string(" ") + op_names[op];
    if (names.empty()) {
        printf("Kestro:  No phase reached the time limit\n");
        return;
    }
    printf("Kestro:  Cut at the time limit:%s; %lld files were made\n", names.c_str(), stats[op_create].count);
}

}  // namespace

void kestro_internal::after_phase(const phase_def &p) {
    results_phase_done(p.ops, p.num_ops);
    cut_in_pass[p.ops[0]] = phase_cut;
    if (!verbose) return;
    for (int k = 0; k < p.num_ops; k++) {
        const int op = p.ops[k];
        print_section(op);
        if (workers) print_team_section(op);
    }
}

// The phases of a pass, in the order a pass runs them.
const phase_def kestro_internal::pass_phases[9] = {
    {dir_create, {op_mkdir}, 1, true, false, false},
    {dir_delete, {op_rmdir}, 1, true, false, false},
    {file_create, {op_create, op_write, op_close}, 3, false, true, false},
    {file_stat, {op_stat}, 1, false, false, false},
    {file_read, {op_open, op_read}, 2, false, false, false},
    {file_access, {op_access}, 1, false, false, false},
    {file_chmod, {op_chmod}, 1, false, false, false},
    {file_readdir, {op_readdir}, 1, false, false, false},
    {file_delete, {op_delete}, 1, false, false, true},
};

void kestro_internal::begin_pass(int n) {
    clear_stats();
    memset(cut_in_pass, 0, sizeof cut_in_pass);
    x = n;
    results_pass_start(n);
}

void kestro_internal::end_pass(int n) {
    if (!prints_table) return;
    if (!verbose) {
        print_row('A');
        if (best) print_row('B');
        if (worst) print_row('W');
        if (workers) print_team_rows();
    }
    print_cuts();
    note_pass_figures(n);
}

void kestro_internal::run_pass(int n) {
    begin_pass(n);
    const size_t last = sizeof pass_phases / sizeof pass_phases[0] - 1;
    for (size_t k = 0; k <= last; k++) {
        const phase_def &p = pass_phases[k];
        set_name_tags(p.dir_phase);
        if (team_phase_begin) team_phase_begin(p, x);
        start_window(team_release_time ? team_release_time() : now());
        p.run(x);
        if (team_phase_end) team_phase_end(p, x);
        if (prints_table) after_phase(p);
        if (k < last) check_signal();
    }
    end_pass(n);
    check_signal();
}

void clear_stats() { memset(stats, 0, sizeof stats); }

using namespace kestro_internal;

void dir_create(int n) {
    if (shape.on) return shaped_dir_create();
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
    dirs_made = LLONG_MAX;
    long long made = 0;
    for (int i = 0; i < n; i++) {
        level1_name(l1, sizeof l1, i);
        e.start_time = now();
        int r = mkdir(l1, 0777);
        e.end_time = now();
        record(e);
        if (r != 0) fail_at("Mkdir failed", "mkdir", strerror(errno), i);
        note_made_l1(i);
        check_signal();
        if (past_deadline(e.end_time)) {
            dirs_made = made + 1;
            return;
        }
        made++;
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
            if (past_deadline(e.end_time)) {
                dirs_made = made + 1;
                leave(0, in1);
                return;
            }
            made++;
        }
        leave(0, in1);
    }
}

void dir_delete(int n) {
    if (shape.on) return shaped_dir_delete();
    start_phase(op_rmdir);
    stat_entry &e = stats[op_rmdir];
    char l1[name_len], l2[name_len];
    // The directories the mkdir phase made, in its order (all of them
    // unless it was cut).
    const long long made = dirs_made;
    long long at = 0;
    for (int i = 0; i < n && at < made; i++) {
        level1_name(l1, sizeof l1, i);
        at++;
        bool in1 = enter(0, l1, i);
        for (int j = 0; j < n && at < made; j++, at++) {
            level2_name(l2, sizeof l2, i, j);
            leave(1, enter(1, l2, i, j));
            (void)phase_call(&e, [&l2] { return rmdir(l2); });
            check_signal();
        }
        leave(0, in1);
        int r = phase_call(&e, [&l1] { return rmdir(l1); });
        if (r == 0) note_removed_l1();
        check_signal();
    }
}

void file_create(int n) {
    if (shape.on) return shaped_file_create();
    start_phase(op_create);
    start_phase(op_write);
    start_phase(op_close);
    start_building();
    stat_entry &ec = stats[op_create];
    stat_entry &ew = stats[op_write];
    stat_entry &el = stats[op_close];
    const size_t len = static_cast<size_t>(sz);
    char l1[name_len], l2[name_len], f[name_len];
    files_made = 0;
    for (int i = 0; i < n; i++) {
        level1_name(l1, sizeof l1, i);
        // Shared directories are made once for every worker, before the
        // phase.
        if (!shared_dirs) {
            if (mkdir(l1, 0777) != 0) fail_at("Mkdir failed", "mkdir", strerror(errno), i);
            note_made_l1(i);
        }
        bool in1 = enter(0, l1, i);
        for (int j = 0; j < n; j++) {
            level2_name(l2, sizeof l2, i, j);
            if (!shared_dirs && mkdir(l2, 0777) != 0) fail_at("Mkdir failed", "mkdir", strerror(errno), i, j);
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

                // Between the timed calls, but inside the phase: the
                // workers' aggregate (G) row holds it, unless --no-sync.
                if (!no_sync && fsync(fd) != 0) fail_at("Fsync failed", "fsync", strerror(errno), i, j, k);

                el.start_time = now();
                int r = close(fd);
                el.end_time = now();
                record(el);
                if (r != 0) fail_at("Close failed", "close", strerror(errno), i, j, k);
                files_made++;
                check_signal();
                if (past_deadline(el.end_time)) {
                    leave(1, in2);
                    leave(0, in1);
                    return;
                }
            }
            leave(1, in2);
        }
        leave(0, in1);
    }
}

void file_stat(int n) {
    if (shape.on) return shaped_file_stat();
    start_phase(op_stat);
    stat_entry &e = stats[op_stat];
    walk_files(n, [&e](int i, int j, int k, const char *f) {
        struct stat st;
        e.start_time = now();
        int r = stat(f, &st);
        e.end_time = now();
        record(e);
        past_deadline(e.end_time);
        if (r != 0) fail_at("Stat failed", "stat", strerror(errno), i, j, k);
    });
}

void file_read(int n) {
    if (shape.on) return shaped_file_read();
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
        past_deadline(er.end_time);
    });
}

void file_access(int n) {
    if (shape.on) return shaped_file_access();
    start_phase(op_access);
    stat_entry &e = stats[op_access];
    walk_files(n, [&e](int i, int j, int k, const char *f) {
        e.start_time = now();
        int r = access(f, W_OK);
        e.end_time = now();
        int err = errno;  // the clock leaves it alone
        record(e);
        past_deadline(e.end_time);
        if (r != 0) fail_with_errno("access failed", "access", f, err, i, j, k);
    });
}

void file_chmod(int n) {
    if (shape.on) return shaped_file_chmod();
    start_phase(op_chmod);
    stat_entry &e = stats[op_chmod];
    walk_files(n, [&e](int i, int j, int k, const char *f) {
        // chmod follows a link, and a link planted here since the files
        // were opened would hand its target the bits 0666. Only where
        // others may write the directory can one be there; the check stays
        // out of the timed window.
        if (!walk_is_private() && is_link(AT_FDCWD, f)) fail_with_errno("chmod failed", "chmod", f, ELOOP, i, j, k);
        e.start_time = now();
        int r = chmod(f, 0666);
        e.end_time = now();
        int err = errno;  // the clock leaves it alone
        record(e);
        past_deadline(e.end_time);
        if (r != 0) fail_with_errno("chmod failed", "chmod", f, err, i, j, k);
    });
}

void file_readdir(int n) {
    if (shape.on) return shaped_file_readdir();
    start_phase(op_readdir);
    stat_entry &e = stats[op_readdir];
    char l1[name_len], l2[name_len];
    const long long limit = files_walked();
    const long long nn = static_cast<long long>(n) * n;
    for (int i = 0; i < n && i * nn < limit && !phase_cut; i++) {
        level1_name(l1, sizeof l1, i);
        bool in1 = enter(0, l1, i);
        for (int j = 0; j < n && i * nn + static_cast<long long>(j) * n < limit && !phase_cut; j++) {
            level2_name(l2, sizeof l2, i, j);
            bool in2 = enter(1, l2, i, j);
            DIR *d = opendir(".");
            if (!d) fail_at("opendir failed", "opendir", strerror(errno), i, j);
            errno = 0;
            e.start_time = now();
            dirent *ent = readdir(d);
            e.end_time = now();
            record(e);
            past_deadline(e.end_time);
            if (!ent) fail_at("readdir failed", "readdir", errno ? strerror(errno) : "no entry", i, j);
            if (closedir(d) != 0) fail_at("closedir failed", "closedir", strerror(errno), i, j);
            check_signal();
            leave(1, in2);
        }
        leave(0, in1);
    }
}

void file_delete(int n) {
    if (shape.on) return shaped_file_delete();
    start_phase(op_delete);
    stat_entry &e = stats[op_delete];
    char l1[name_len], l2[name_len], f[name_len];
    const long long limit = files_walked();
    long long at = 0;
    for (int i = 0; i < n; i++) {
        level1_name(l1, sizeof l1, i);
        bool in1 = enter(0, l1, i);
        for (int j = 0; j < n; j++) {
            level2_name(l2, sizeof l2, i, j);
            bool in2 = enter(1, l2, i, j);
            for (int k = 0; k < n && at < limit; k++, at++) {
                file_name(f, sizeof f, i, j, k);
                // Past a cut the rest goes untimed: the pass leaves nothing.
                (void)phase_call(&e, [&f] { return unlink(f); });
                check_signal();
            }
            leave(1, in2);
            if (!shared_dirs) (void)rmdir(l2);
        }
        leave(0, in1);
        if (!shared_dirs && rmdir(l1) == 0) note_removed_l1();
        check_signal();
    }
}
