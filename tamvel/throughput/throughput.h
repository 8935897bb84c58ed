// Throughput testing: the stream workers, the coordinator and the
// throughput reports, over the status area they share.
#pragma once

#include "tamvel/status_area/status_area.h"

// The latency file each stream writes with -Q in each phase, in the phases'
// order (a printf pattern of the stream's number; the mixed workload has
// none).
extern const char *const phase_latency[9];

// ---- Stream workers (one per phase) ----
int thread_write_test(long long index);
int thread_rwrite_test(long long index);
int thread_read_test(long long index);
int thread_rread_test(long long index);
int thread_reverse_read_test(long long index);
int thread_stride_read_test(long long index);
int thread_ranread_test(long long index);
int thread_ranwrite_test(long long index);
int thread_mix_test(long long index);
int thread_cleanup_test(long long index);

// ---- Coordinator ----
extern double total_time, total_kilos;
void multi_throughput_test(long long first, long long last);
// What a run over first to last streams moves in all its phases, and how
// many phases it has, for the whole run's time left.
void throughput_plan(long long first, long long last, long long &total_kb, long long &phase_count);
void throughput_test();
// A timed stream's figures into its slot: the kilobytes it moved in its
// window (records of reclen with -O), over the window's seconds.
void put_window_figures(long long index, long long kb, double seconds, long long reclen);

// ---- Throughput reports ----
extern double report_darray[MAX_X][MAXSTREAMS];
extern char toutput[20][20];
extern int toutputindex;
extern const char *const throughput_tests[16];
void store_dvalue(double value);
void dump_throughput();
void dump_throughput_cpu();
