// kestro --repeat N: the whole measurement N times in one process, each
// figure's N values kept with their median, spread and a 95 % interval of
// the median, and a warning for every figure that varied by more than 10 %.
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

// After the last repetition: one line on standard error per figure whose
// (max - min) / median is over 10 %.
void warn_unstable_figures();

}  // namespace kestro_internal
