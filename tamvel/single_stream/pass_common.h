// Pieces every single-stream test shares around its timed passes: the
// offset/latency files, the time of a pass, its rate and its CPU accounting.
#pragma once

#include <cstdio>

#include "tamvel/measure/clocks.h"

// Header line of every single-stream offset/latency file.
extern const char LATENCY_HEADER[];

// Opens name for appending and writes the header; prints "Unable to open
// <name>" and exits with code when it cannot be opened.
FILE *open_latency_file(const char *name, int code);

// One line of a latency file: the offset in kilobytes where the transfer
// began, its latency in microseconds (less the clock's resolution) and
// its size in bytes.
inline void latency_line(FILE *fp, long long offset, double before, double after, long long bytes) {
    fprintf(fp, "%10.1lld %10.0f %10.1lld\n", offset / 1024, (after - before - time_res) * 1000000.0,
            bytes);
}

// CPU times at the start of a pass, for the summary line of a latency file.
struct latency_clock {
    double utime;      // clock ticks
    double stime;      // clock ticks
    double starttime;  // wall clock, seconds
};
latency_clock latency_clock_start(double starttime);
// The summary line that ends a pass in its latency file.
void latency_summary(FILE *fp, const latency_clock &start);

// Elapsed seconds of a timed pass: the wall clock now, less the start, the
// clock's resolution and the compute delays. A pass too short for the clock
// gets the resolution instead and is recorded for the end-of-run warning.
double pass_elapsed(double starttime, double compute_total, long long reclen);

// The rate of a pass from its time and count (records with -O or -N,
// bytes otherwise): microseconds per record with -N, records per second
// with -O, kilobytes per second otherwise.
unsigned long long pass_rate(double seconds, long long count);
// The count the rate is computed from: records with -O or -N, else bytes.
long long pass_count(long long ops, long long bytes);

// CPU accounting of a pass (-+u): start it, then finish it once the pass's
// file is closed.
struct pass_cpu {
    double walltime = 0.0;
    double cputime = 0.0;
};
void pass_cpu_start(pass_cpu &c);
void pass_cpu_end(pass_cpu &c);

// The multi-buffer move (-m): advances offset by one record within the
// 16 MiB work area, wrapping to its start, and returns the new record buffer.
inline char *next_multi_buffer(char *base, long long &offset, long long reclen) {
    offset += reclen;
    if (offset > 16777216LL - reclen) offset = 0;
    return base + offset;
}

// Ends a test that cannot go on with its own exit code; the test file goes
// unless -w keeps it.
[[noreturn]] void test_exit(int code);

// The pause between passes of -+q.
void pass_rest();

// One result column of a test: its format in the live table and its value.
struct result_column {
    const char *fmt;
    long long rate;
};
// Prints a test's columns (unless -+s) and stores them in order, each after
// its wall and CPU times when -+u is on.
void report_results(const result_column *col, const pass_cpu *cpu, int n);

// A telemetry record must fit the record buffer and the multi-buffer work
// area; a longer (or negative) one ends the test with the telemetry-entry
// exit code instead of running off the buffer.
void check_traj_length(long long size);

// The flush of one record written through a map: none with -B alone,
// asynchronous with -D, synchronous with -G (both with -D -G). The range
// starts at the record's page, since msync takes only page boundaries.
void sync_mapped_record(char *addr, long long length);
