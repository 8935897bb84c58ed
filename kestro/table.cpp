// kestro's table and sections: the rows of rates and the per-operation
// reports, in the program's formats.
#include "kestro/shape.h"
#include "kestro/tree.h"
#include "kestro/workers.h"

#include <cstdio>

namespace kestro_internal {

// Report names, in the order of the stats entries.
const char *const op_names[num_ops] = {"mkdir", "rmdir", "create", "write", "close",   "stat",
                                       "open",  "read",  "access", "chmod", "readdir", "delete"};

// Order of the columns in the table.
const int column_order[num_ops] = {op_mkdir, op_rmdir, op_create, op_open,  op_read,    op_write,
                                   op_close, op_stat,  op_access, op_chmod, op_readdir, op_delete};

void print_section(int op) { put_section(stdout, op, stats[op]); }

long long tree_files() { return shape.on ? shape.items : static_cast<long long>(x) * x * x; }

long long tree_directories() {
    return shape.on ? shape.directories() : static_cast<long long>(x) + static_cast<long long>(x) * x;
}

double row_value(char letter, const stat_entry &e) {
    // A phase the shape leaves out made no calls: nothing to rate.
    if (shape.on && e.count == 0) return 0;
    if (letter == 'A') return static_cast<double>(e.count) / e.total_time;
    if (letter == 'B') return 1 / e.best_time;
    return 1 / e.worst_time;
}

void print_row(char letter) {
    double values[num_ops];
    for (int c = 0; c < num_ops; c++) values[c] = row_value(letter, stats[column_order[c]]);
    // Wide, so that a force factor beyond 1290 does not wrap the count.
    // With workers the row is of every worker's calls: their files too,
    // as the workers' own rows count them.
    long long files = tree_files() * (workers ? workers : 1);
    put_row(stdout, letter, x, values, files);
    fflush(stdout);
}

}  // namespace kestro_internal

using namespace kestro_internal;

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
    fprintf(out, "         %-21s= %12.2f (%12.9f seconds/op)\n", what, static_cast<double>(e.count) / e.total_time,
            e.total_time / static_cast<double>(e.count));
    snprintf(what, sizeof what, "Best %s(s)/sec", name);
    fprintf(out, "         %-21s= %12.2f (%12.9f seconds/op)\n", what, 1 / e.best_time, e.best_time);
    snprintf(what, sizeof what, "Worst %s(s)/sec", name);
    fprintf(out, "         %-21s= %12.2f (%12.9f seconds/op)\n\n", what, 1 / e.worst_time, e.worst_time);
}
