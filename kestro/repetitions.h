// kestro --repeat N: the whole measurement N times in one process, each
// figure's N values kept with their median, spread and a 95 % interval of
// the median, and a summary table after the last repetition.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/order_statistics.h"

// --repeat N (1: a plain run); the repetition under way, from 1.
extern int repeat_count;
extern int current_repetition;

namespace kestro_internal {

// One figure of the run over the repetitions.
struct repeated_figure {
    int force = 0;
    int op = 0;                  // index into stats
    const char *figure = "";     // "average", "best", "worst", "aggregate", ...
    std::vector<double> values;  // one per repetition, in order
};

// The figures of every repetition so far, in the order they were first met.
const std::vector<repeated_figure> &repeated_figures();

// After a pass: notes every figure it printed (or, with -t, showed in its
// sections), from the same numbers.
void note_pass_figures(int force);

// The summary of one figure's values (the same in every program).
using spread = fsbench::value_spread;
inline spread spread_of(std::vector<double> values) { return fsbench::spread_of_values(std::move(values)); }

// (max - min) / median of a figure's values; below 0 when it has none.
double varied_by(const std::vector<double> &values);

// After the last repetition, on standard output: each operation's median,
// minimum, maximum, mean and standard deviation of its workers' aggregate
// rate (of its average rate without workers), then one line of how many
// figures varied by more than 10 % and which most. Each figure's spread
// is in the results.
void print_repetitions_summary();

}  // namespace kestro_internal
