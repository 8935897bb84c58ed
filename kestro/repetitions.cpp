// kestro's repetitions: the figures of every repetition, their spread, and
// the summary table after the last one.
#include "kestro/shape.h"
#include "kestro/repetitions.h"

#include "common/order_statistics.h"

#include "kestro/tree.h"
#include "kestro/workers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// Each pass appends its rates to one list held for the whole run, a series per force factor,
// operation and figure name, and the closing summary is worked out from that list alone. The rates
// are computed from the shared statistics as they stand at the call, so a pass must be noted once
// its phases have finished. With a single repetition nothing is collected and nothing is printed.
int repeat_count = 1;
int current_repetition = 1;

namespace kestro_internal {

namespace {

std::vector<repeated_figure> figures;

// The first value of a combination creates its series and later ones join it, so the list keeps
// first-met order and each series keeps repetition order.
void note(int force, int op, const char *figure, double value) {
    for (repeated_figure &f : figures)
        if (f.force == force && f.op == op && strcmp(f.figure, figure) == 0) {
            f.values.push_back(value);
            return;
        }
    repeated_figure f;
    f.force = force;
    f.op = op;
    // Only the pointer is kept, so the name must outlive the list; the callers here pass string
    // literals.
    f.figure = figure;
    f.values.push_back(value);
    figures.push_back(f);
}

}  // namespace

// This refers to the live list: noting another pass can reallocate it, so pointers to its elements
// must not be held across passes.
const std::vector<repeated_figure> &repeated_figures() { return figures; }

void note_pass_figures(int force) {
    if (repeat_count <= 1) return;
    for (int op = 0; op < num_ops; op++) {
        const stat_entry &e = stats[op];
        // A phase the shape leaves out has no figures to spread.
        if (shape.on && e.count == 0) continue;
        note(force, op, "average", static_cast<double>(e.count) / e.total_time);
        // The shortest call gives the highest rate. A time of 0 gives infinity, which is stored
        // all the same and makes varied_by return -1 for the series.
        if (best || verbose) note(force, op, "best", 1 / e.best_time);
        if (worst || verbose) note(force, op, "worst", 1 / e.worst_time);
        if (!workers) continue;
        const team_figure &t = team_figures[op];
        note(force, op, "aggregate", t.aggregate);
        note(force, op, "sum_of_rates", t.sum);
        note(force, op, "slowest", t.slowest);
        note(force, op, "fastest", t.fastest);
    }
}

void print_repetitions_summary() {
    if (repeat_count <= 1 || !prints_table) return;
    // The figure an operation is known by: its workers' aggregate, or the
    // average call of a plain run.
    const char *headline = workers ? "aggregate" : "average";
    printf("\nKestro:  %d repetitions, each operation's %s rate in Ops/sec\n", current_repetition,
           workers ? "aggregate (G)" : "average (A)");
    printf(" .     ");
    for (int c = 0; c < num_ops; c++) printf("%6s ", op_names[column_order[c]]);
    printf("\n");
    std::vector<int> forces;
    for (const repeated_figure &f : figures)
        if (std::find(forces.begin(), forces.end(), f.force) == forces.end()) forces.push_back(f.force);
    static const char *const rows[] = {"Med", "Min", "Max", "Avg", "SD"};
    for (int force : forces) {
        // Built afresh for each force factor, so an operation without a series here cannot show
        // another force's numbers.
        spread by_op[num_ops];
        for (const repeated_figure &f : figures)
            if (f.force == force && strcmp(f.figure, headline) == 0) by_op[f.op] = spread_of(f.values);
        for (int r = 0; r < 5; r++) {
            printf("%-3s%3d ", rows[r], force);
            for (int c = 0; c < num_ops; c++) {
                const spread &s = by_op[column_order[c]];
                // The order must match the labels in rows, since r indexes both.
                const double v[] = {s.median, s.min, s.max, s.mean, s.sd};
                printf("%6.0f ", v[r]);
            }
            printf("\n");
        }
    }
    // Every figure the passes printed: how many spread by more than 10 %.
    size_t varied = 0;
    const repeated_figure *most = nullptr;
    double most_by = 0;
    for (const repeated_figure &f : figures) {
        const double by = varied_by(f.values);
        // Written as a negation so that NaN is skipped along with the -1 of a series that has no
        // usable spread.
        if (!(by >= 0)) continue;
        if (by > 0.10) varied++;
        if (!most || by > most_by) {
            most = &f;
            most_by = by;
        }
    }
    // A nonzero count means some series passed the checks above, so most is set in the branches
    // that dereference it.
    if (varied == 0)
        printf("Kestro:  No figure varied by more than 10 %% of its median (maximum less minimum)\n");
    else if (shape.on)
        // A shaped run has one tree, so no force factor to name.
        printf(
            "Kestro:  %zu of the %zu figures varied by more than 10 %% of their median (maximum less minimum); "
            "the most, %s %s, by %.0f %%\n",
            varied, figures.size(), op_names[most->op], most->figure, most_by * 100);
    else
        printf(
            "Kestro:  %zu of the %zu figures varied by more than 10 %% of their median (maximum less minimum); "
            "the most, %s %s at force %d, by %.0f %%\n",
            varied, figures.size(), op_names[most->op], most->figure, most->force, most_by * 100);
    fflush(stdout);
}

// Values 90, 100 and 120 have median 100 and give (120 - 90) / 100 = 0.30.
double varied_by(const std::vector<double> &values) {
    const spread s = spread_of(values);
    if (!std::isfinite(s.median) || !std::isfinite(s.max) || !std::isfinite(s.min) || s.median <= 0) return -1;
    return (s.max - s.min) / s.median;
}

}  // namespace kestro_internal
