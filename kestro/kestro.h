// kestro: times metadata operations over a tree of X level-1 directories,
// X level-2 directories in each, and X files in each level-2 directory.
#pragma once

#include <cstdio>

// Settings, set by the command line.
extern int x;               // force factor of the pass being run
extern int lower;           // first force factor of a range (-l)
extern int upper;           // last force factor of a range (-u)
extern int range;           // set by -l or -u
extern int sz;              // bytes written to and read back from every file (-s)
extern const char *thedir;  // directory in which the tree is built (-d)
extern int verbose;         // -t: per-operation sections instead of the table
extern int excel;           // -e: no banner line before the table
extern int best;            // -b: add the best-case row
extern int worst;           // -w: add the worst-case row
extern int no_sync;         // --no-sync: the create phase does not fsync each file
extern char *mbuffer;       // data buffer of the write and read phases, sz bytes
extern const char *version;

// Descriptor of the test directory, opened by the first dir_create so that
// every pass builds its tree in the same directory; -1 until then.
extern int test_dir_fd;

// Timing of one operation over a pass, all times in seconds.
struct stat_entry {
    double start_time;
    double end_time;
    double elapsed;
    double best_time;
    double worst_time;
    double total_time;
    long long count;
};

// Indices into stats, one per reported operation.
enum {
    op_mkdir,
    op_rmdir,
    op_create,
    op_write,
    op_close,
    op_stat,
    op_open,
    op_read,
    op_access,
    op_chmod,
    op_readdir,
    op_delete,
    num_ops
};

extern stat_entry stats[num_ops];

// Every failure of a phase ends the process with this code.
constexpr int kestro_fail_exit = 1;

void clear_stats();

// One table row (values in the table's column order) and one verbose
// section, in the program's formats; the program writes them to stdout.
void put_row(FILE *out, char letter, int force, const double values[num_ops], long long files);
void put_section(FILE *out, int op, const stat_entry &e);
void splash();
// The start of repetition r (from 1): with --repeat, its line on standard
// error; the banner and the table's heading, as a run prints them.
void begin_repetition(int r);
void usage();

// The phases of a pass, in the order a pass runs them.
void dir_create(int n);
void dir_delete(int n);
void file_create(int n);
void file_stat(int n);
void file_read(int n);
void file_access(int n);
void file_chmod(int n);
void file_readdir(int n);
void file_delete(int n);
