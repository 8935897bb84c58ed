// kestro's workers: several processes (kestro -P N) or MPI ranks
// (kestro-mpi) that run the same passes in step, each on a tree of its own
// (kestro.K under the test directory) or all in the same directories
// (--shared). Before every phase they wait at a barrier and are released
// together; after it their figures are gathered and printed by one process.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "kestro/kestro.h"

// 0 in a plain run; otherwise the number of workers.
extern int workers;
// This worker's number, 0 to workers - 1 (0 in a plain run and in the
// process that coordinates -P).
extern int worker_number;
// --shared: every worker's entries in the same directories.
extern int shared_dirs;

constexpr int max_workers = 1024;

namespace kestro_internal {

// One phase of a pass: the walk that runs it and the operations it times.
struct phase_def {
    void (*run)(int n);
    int ops[3];
    int num_ops;
    bool dir_phase;    // mkdir and rmdir: directories of the worker's own
    bool makes_files;  // the shared directories must be there first
    bool ends_files;   // the shared directories can go after it
};
extern const phase_def pass_phases[9];

// What the workers did in one operation of a phase, as gathered by the
// process that prints.
struct team_figure {
    bool known = false;
    double window = 0;     // release to the last worker's end, seconds
    double aggregate = 0;  // all operations / window
    double sum = 0;        // sum of the workers' own rates
    double slowest = 0;    // lowest of the workers' own rates
    double fastest = 0;    // highest
    int slowest_worker = 0;
    int fastest_worker = 0;
    std::vector<long long> counts;  // per worker
    std::vector<double> rates;      // per worker: count / its own total time
};
extern team_figure team_figures[num_ops];

// Computes team_figures[op] from the workers' entries and the window, and
// merges the entries into stats[op] as one worker's: counts and times add,
// the best is the best of all, the worst the worst of all.
void gather_figures(int op, const std::vector<stat_entry> &entries, double window);

// The lines a pass prints after the table's rows: the aggregate, the sum of
// the workers' rates, the slowest and the fastest worker.
void print_team_rows();
// The lines after a verbose section of op.
void print_team_section(int op);
// The line after the table's heading that names the workers and the rows.
void print_team_heading();

// The names a worker gives its entries in shared directories: the
// directories of the mkdir and rmdir phases and every file carry ".K".
void set_name_tags(bool dir_phase);
extern char dir_tag[16];
extern char file_tag[16];

// The shared directories of the file phases (every level-1 and level-2
// directory of force factor n), made before the create phase and removed
// after the delete phase, untimed. Failing to make one ends the run.
void make_shared_dirs(int n);
// The phases before and after which they are made and removed: the file
// phases, and in a shaped tree the directory phases too (its directory
// entries are everyone's as its files are).
bool makes_shared_tree(const phase_def &p);
bool ends_shared_tree(const phase_def &p);
void remove_shared_dirs(int n);

// Removes everything of the run under base (the test directory or a
// worker's kestro.K) for force factors up to upto: entries of worker only
// (-1: of every worker).
void remove_entries_under(int basefd, const char *basepath, int upto, int only);
// Removes every worker's tree and directory, for force factors up to upto
// (of directories kestro.K, the first worker_dirs_made: those the run made).
void remove_every_tree(int upto);
extern int worker_dirs_made;

// kestro.K under the test directory.
void worker_dir_name(char *buf, size_t len, int k);
// The test directory that holds every worker's kestro.K (-1 in a plain
// run), and worker k's directory opened from it for --shift; one that
// cannot be entered ends the run.
extern int worker_base_fd;
extern std::string worker_base_dir;
int open_neighbour_dir(int k);
// The files worker k's last create phase made (a cut makes them fewer),
// once every worker has passed the barrier after it.
extern long long (*files_made_by)(int k);
// The moment the workers were released into the phase, as the process that
// released them saw it (nullptr: each worker's own clock after the barrier).
extern double (*team_release_time)();

// The process that coordinates: runs the passes with its workers and ends
// the program.
[[noreturn]] void run_with_workers();

// Plain runs: nothing. In a worker: wait at the barrier before the phase,
// and hand over the phase's figures after it.
extern void (*team_phase_begin)(const phase_def &p, int n);
extern void (*team_phase_end)(const phase_def &p, int n);
// In a worker: the failure or the signal goes to the team instead of the
// plain run's own end (the tree is removed by the team).
extern void (*team_give_up)(int code, int op);
extern void (*team_stop_on_signal)(int sig);
// In a worker: the message that ends its run, for the process that writes
// the results files.
extern void (*team_note_message)(const char *msg);
// Whether this process prints the table (false in workers whose figures
// another process prints).
extern bool prints_table;
// "processes" or "mpi", for the results files.
extern const char *worker_kind;
// MPI: the host of each rank, for the results files (empty for processes,
// which all run here).
extern std::vector<std::string> worker_hosts;

}  // namespace kestro_internal
