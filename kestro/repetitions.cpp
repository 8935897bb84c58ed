// kestro's repetitions: the figures of every repetition, their spread, and
// the warnings for the figures that are not stable.
#include "kestro/repetitions.h"

#include "common/order_statistics.h"

#include "kestro/tree.h"
#include "kestro/workers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

int repeat_count = 1;
int current_repetition = 1;

namespace kestro_internal {

namespace {

std::vector<repeated_figure> figures;

void note(int force, int op, const char *figure, double value) {
    for (repeated_figure &f : figures)
        if (f.force == force && f.op == op && strcmp(f.figure, figure) == 0) {
            f.values.push_back(value);
            return;
        }
    repeated_figure f;
    f.force = force;
    f.op = op;
    f.figure = figure;
    f.values.push_back(value);
    figures.push_back(f);
}

}  // namespace

const std::vector<repeated_figure> &repeated_figures() { return figures; }

void note_pass_figures(int force) {
    if (repeat_count <= 1) return;
    for (int op = 0; op < num_ops; op++) {
        const stat_entry &e = stats[op];
        note(force, op, "average", static_cast<double>(e.count) / e.total_time);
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

void warn_unstable_figures() {
    if (repeat_count <= 1) return;
    for (const repeated_figure &f : figures) {
        const spread s = spread_of(f.values);
        if (!std::isfinite(s.median) || !std::isfinite(s.max) || !std::isfinite(s.min) || s.median <= 0) continue;
        const double varied = (s.max - s.min) / s.median;
        if (varied <= 0.10) continue;
        fprintf(stderr,
                "kestro: warning: %s %s at force %d varied by %.0f %% over %d repetitions (%.0f to %.0f ops/s): "
                "the figure is not stable\n",
                op_names[f.op], f.figure, f.force, varied * 100, static_cast<int>(f.values.size()), s.min, s.max);
    }
}

}  // namespace kestro_internal
