// kestro's shaped trees (--items and the options around it): a tree D
// levels deep with B directories under each, whose entries (files and
// directories of their own) are spread over all its directories or only
// the deepest, at most so many in one directory. Entries are numbered from
// 0 in the order the walks meet them, so what a phase cut short by
// --time-limit made is always the first entries, and nothing is kept per
// entry: a walk holds the names of one directory's entries at a time.
#pragma once

#include <cmath>

#include "kestro/kestro.h"

struct tree_shape {
    bool on = false;        // any shape option given
    long long items = 0;    // --items: entries per worker
    int depth = 0;          // --depth: levels under the tree's root
    long long branch = 1;   // --branch: directories under each
    long long per_dir = 0;  // --per-dir: at most this many in one directory (0: no bound)
    bool leaves_only = false;
    bool files_only = false;
    bool dirs_only = false;

    // Worked out by shape_settle.
    long long nodes = 1;             // tree directories, the root included
    long long first_entry_node = 0;  // the first directory that holds entries
    long long entry_dirs = 1;        // directories that hold entries
    long long per_entry_dir = 0;     // entries of each (the last ones may hold fewer)
    long long parts = 0;             // part directories in each, when per_dir bounds it; 0: none

    // Directories that hold entries themselves: the entry directories, or
    // their parts.
    long long holders() const { return parts ? entry_dirs * parts : entry_dirs; }
    // Every directory of the tree, its root and its parts included.
    long long directories() const { return nodes + entry_dirs * parts; }
};
extern tree_shape shape;

// --time-limit in seconds (0: none) and --shift (0: none).
extern double time_limit;
extern int shift_by;

namespace kestro_internal {

// Checks the shape options together and works out the tree; a shape that
// cannot be built is refused with its line and the option status.
void shape_settle();
// Before the first phase: a shape whose entries and directories would not
// fit in the inodes or the free space of the test directory is refused.
void shape_check_room();
// The mode line of a shaped run, after the table's first heading line.
void print_shape_line();

// The phases of a shaped pass (the plain phases hand over to these).
void shaped_dir_create();
void shaped_dir_delete();
void shaped_file_create();
void shaped_file_stat();
void shaped_file_read();
void shaped_file_access();
void shaped_file_chmod();
void shaped_file_readdir();
void shaped_file_delete();

// The shared tree of the file phases, made before the create phase and
// removed after the delete phase by the process that coordinates.
void make_shared_shape();
// Removes what a shaped run made under base (its root, tagged or not),
// whatever the walk did.
void remove_shape_under(int basefd, const char *basepath, int only);
// Closes the descriptors of the walk (before the tree is removed).
void shape_walk_reset();

// ---- The window of a phase ----
// The moment the phase under way stops (infinity without --time-limit).
extern double phase_deadline;
// Whether the phase under way was cut, and when.
extern bool phase_cut;
extern double phase_cut_at;
// Files made by the last create phase (every one without a cut).
extern long long files_made;
// Starts the window of a phase: release is the moment every worker was
// released (now, in a plain run).
void start_window(double release);
inline bool past_deadline(double t) {
    if (t < phase_deadline) return false;
    if (!phase_cut) {
        phase_cut = true;
        phase_cut_at = t;
    }
    return true;
}

}  // namespace kestro_internal
