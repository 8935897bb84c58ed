// Results: the store of single-stream results and the end-of-run reports.
#pragma once

#include <cstdint>

constexpr int MAX_X = 100;  // columns
constexpr int MAX_Y = 512;  // rows

enum ResultsExit {
    EXIT_MAX_X = 117,
    EXIT_MAX_Y = 118,
    EXIT_XLS_CREATE = 255,
};

struct runtime_cell {
    float walltime;
    float cputime;
    float cpuutil;
};

extern long long report_array[MAX_X][MAX_Y];  // [column][row]
extern runtime_cell runtimes[MAX_X][MAX_Y];
extern int16_t current_x, current_y;
extern long long max_x, max_y;

void store_value(long long value);
void store_times(double walltime, double cputime);

// End-of-run reports.
void dump_report(long long who);
void dump_times(long long who);
void dump_excel();
void dump_cputimes();
