// The test driver of single-stream runs and automatic mode: the rows, the
// table of test functions and the size lists.
#pragma once

#include "tamvel/ground/size_lists.h"

// ---- Test driver and automatic mode ----
typedef void (*test_func)(long long kilo64, long long reclen, long long *data1, long long *data2);
extern test_func func[9];
extern const char *const test_output[9];
extern const long long test_soutput[9];

void begin(long long kilobytes, long long reclen);
void print_header();
void auto_test();
// What a single-stream run (automatic or one row) moves in all its passes,
// and how many passes it has, for the whole run's time left.
void single_stream_plan(long long &total_kb, long long &passes);
