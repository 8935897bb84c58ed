// kestro: a metadata benchmark. For a force factor X it builds a tree of X
// level-1 directories, each holding X level-2 directories, each holding X
// files, and times every mkdir, rmdir, create, write, close, stat, open,
// read, access, chmod, readdir and delete it makes on that tree.

#include "kestro.h"
#include "results_document.h"
#include "tree.h"
#include "workers.h"
#include "repetitions.h"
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

#ifdef KESTRO_MPI
#define KESTRO_RANKS 1
#else
#define KESTRO_RANKS 0
#endif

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

namespace {

using namespace kestro_internal;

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

#ifndef KESTRO_MPI
// -P: a number of workers, digits only; anything else would run another
// number than meant.
int read_workers(const char *s) {
    long long v = 0;
    const char *p = s;
    while (isdigit(static_cast<unsigned char>(*p)) && v <= max_workers) v = v * 10 + (*p++ - '0');
    if (p == s || *p || v < 1 || v > max_workers) {
        fprintf(stderr, "kestro: -P %s: give a number of workers from 1 to %d\n", s, max_workers);
        exit(kestro_option_exit);
    }
    return static_cast<int>(v);
}
#endif

}  // namespace

void begin_repetition(int r) {
    current_repetition = r;
    if (!prints_table) return;
    if (repeat_count > 1) fprintf(stderr, "Repetition %d of %d\n", r, repeat_count);
    if (!excel)
        printf("\nKestro:  File size is %d,  Output is in Ops/sec. (A=Avg, B=Best, W=Worst)\n", sz);
    if (workers && !excel) print_team_heading();
    if (!verbose)
        printf(" .     %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s %10s\n", "mkdir", "rmdir",
               "create", "open", "read", "write", "close", "stat", "access", "chmod", "readdir",
               "delete", " Total_files");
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

int KESTRO_MAIN_NAME(int argc, char **argv) {
#ifdef KESTRO_MPI
    mpi_team_start(&argc, &argv);
#endif
    setvbuf(stdout, nullptr, _IONBF, 0);
    install_signal_handlers();
    take_result_options(argc, argv);
    if (argc < 2) {
        if (prints_table) usage();
        exit(1);
    }

    int size = sz;
    char *thedir_copy = nullptr;  // thedir once -d has set it
#ifndef KESTRO_MPI
    bool workers_given = false;
#endif
    opterr = 0;  // unknown options are ignored, quietly
    int c;
    while ((c = getopt(argc, argv, "hbwetvf:s:l:u:d:P: ")) != -1) {
        switch (c) {
        case 'P':
#ifdef KESTRO_MPI
            if (prints_table) fprintf(stderr, "kestro: -P is not for MPI runs: every rank is a worker\n");
            exit(kestro_option_exit);
#else
            // Two counts are two meanings; taking the last would run one
            // of them without a word, as a second --repeat would.
            if (workers_given) {
                fprintf(stderr, "kestro: -P is given twice\n");
                exit(kestro_option_exit);
            }
            workers_given = true;
            workers = read_workers(optarg);
#endif
            break;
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
            if (prints_table) splash();
            exit(0);
        case 'h':
            if (prints_table) usage();
            exit(0);
        default:
            break;
        }
    }

    if (x == 0) x = 1;
    if (!range) lower = upper = x;
    if (shared_dirs && !workers && !KESTRO_RANKS) {
        fprintf(stderr, "kestro: --shared needs -P: it puts several workers' files in the same directories\n");
        exit(kestro_option_exit);
    }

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
    warn_unstable_figures();
    // A results file that could not be written is a failed run for a script.
    if (!results_finish_complete()) exit(1);
    return 0;
}
