// kestro: a metadata benchmark. For a force factor X it builds a tree of X
// level-1 directories, each holding X level-2 directories, each holding X
// files, and times every mkdir, rmdir, create, write, close, stat, open,
// read, access, chmod, readdir and delete it makes on that tree.

#include "kestro.h"
#include "options.h"
#include "results_document.h"
#include "tree.h"
#include "workers.h"
#include "repetitions.h"
#include "shape.h"
#ifdef KESTRO_MPI
#include "mpi_team.h"
#endif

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

int x = 0;  // 0 left after parsing becomes 1
int lower = 0;
int upper = 0;
int range = 0;
int sz = 1;
const char *thedir = ".";
int verbose = 0;
int excel = 0;
int best = 0;
int worst = 0;
int no_sync = 0;
char *mbuffer = nullptr;  // allocated once after parsing
const char *version = "        $Revision: 1.41 $";

int test_dir_fd = -1;

namespace {

using namespace kestro_internal;

}  // namespace

void begin_repetition(int r) {
    current_repetition = r;
    if (!prints_table) return;
    if (repeat_count > 1) fprintf(stderr, "Repetition %d of %d\n", r, repeat_count);
    if (!excel) printf("\nKestro:  File size is %d,  Output is in Ops/sec. (A=Avg, B=Best, W=Worst)\n", sz);
    if (!excel && shape.on) print_shape_line();
    if (!excel && time_limit > 0)
        printf("Kestro:  Each phase stops %.0f second%s after its start\n", time_limit, time_limit == 1 ? "" : "s");
    if (!excel && shift_by)
        printf("Kestro:  Each worker stats and reads the files of worker (w + %d) mod %d\n", shift_by, workers);
    if (!excel && no_sync) printf("Kestro:  Files are not synced: the create phase leaves out each file's fsync\n");
    if (workers && !excel) print_team_heading();
    if (!verbose)
        printf(" .     %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s %10s\n", "mkdir", "rmdir", "create", "open",
               "read", "write", "close", "stat", "access", "chmod", "readdir", "delete", " Total_files");
}

int KESTRO_MAIN_NAME(int argc, char **argv) {
#ifdef KESTRO_MPI
    mpi_team_start(&argc, &argv);
#endif
    setvbuf(stdout, nullptr, _IONBF, 0);
    install_signal_handlers();
    take_result_options(argc, argv);
    // A tree's options alone are a run of their own.
    if (argc < 2 && !shape.on) {
        if (prints_table) usage();
        exit(1);
    }
    parse_command_line(argc, argv);
    results_check_names();
    results_note_settings();
    // Page aligned: the kernel copies into a buffer that starts part-way
    // into a page several times slower, which would hide the file system.
    void *buf = nullptr;
    long page = sysconf(_SC_PAGESIZE);
    if (posix_memalign(&buf, page > 0 ? static_cast<size_t>(page) : 4096, sz > 0 ? static_cast<size_t>(sz) : 1) != 0)
        buf = nullptr;
    mbuffer = static_cast<char *>(buf);
    if (!mbuffer) {
        char msg[96];
        snprintf(msg, sizeof msg, "Cannot allocate %d bytes for the file data", sz);
        say_failure(msg);
        give_up(1);
    }
    memset(mbuffer, 'a', static_cast<size_t>(sz));

#ifdef KESTRO_MPI
    mpi_team_settle();
    mpi_team_run();
#else
    if (workers) run_with_workers();
#endif

    for (int r = 1; r <= repeat_count; r++) {
        begin_repetition(r);
        // Wide, so that an upper limit of INT_MAX still ends the loop.
        for (long long n = lower; n <= upper; n++) run_pass(static_cast<int>(n));
    }
    check_signal();
    print_repetitions_summary();
    // A results file that could not be written is a failed run for a script.
    if (!results_finish_complete()) exit(1);
    return 0;
}
