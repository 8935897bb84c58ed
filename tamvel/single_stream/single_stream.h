// Single-stream tests: the nine tests reached through the driver's table.
#pragma once

#include <cstdio>

enum SingleStreamExit {
    EXIT_WOL_OPEN = 40,
    EXIT_RWOL_OPEN = 41,
    EXIT_CREAT = 42,
    EXIT_OPEN_WRITE = 44,
    EXIT_ROL_OPEN = 56,
    EXIT_RROL_OPEN = 57,
    EXIT_OPEN_READ = 58,
    EXIT_FIRST_PAGE = 60,
    EXIT_READ_BLOCK = 61,
    EXIT_VERIFY_NO_COPY = 62,
    EXIT_VERIFY_READ = 63,
    EXIT_OPEN_RANDOM = 66,
    EXIT_SEEK_RANDOM = 68,
    EXIT_READ_RANDOM = 70,
    EXIT_VERIFY_RANDOM_NO_COPY = 71,
    EXIT_VERIFY_RANDOM = 72,
    EXIT_OPEN_BACKWARD = 75,
    EXIT_SEEK_BACKWARD = 77,
    EXIT_READ_BACKWARD = 79,
    EXIT_VERIFY_BACKWARD_NO_COPY = 80,
    EXIT_VERIFY_BACKWARD = 81,
    EXIT_OPEN_REWRITEREC = 84,
    EXIT_OPEN_STRIDE = 86,
    EXIT_READ_STRIDE = 88,
    EXIT_VERIFY_STRIDE_NO_COPY = 89,
    EXIT_VERIFY_STRIDE = 90,
    EXIT_SEEK_STRIDE_WRAP = 91,
    EXIT_SEEK_STRIDE = 93,
    EXIT_FOPEN_WRITE = 49,
    EXIT_FOPEN_READ = 52,
    EXIT_FREAD_BLOCK = 54,
    EXIT_VERIFY_FREAD = 55,
};

// Records and bytes completed by the current pass.
extern long long w_traj_ops_completed, w_traj_bytes_completed;
extern long long r_traj_ops_completed, r_traj_bytes_completed;
// Latency files of -Q, opened once per process.
extern int wol_opened, rol_opened;
extern FILE *wqfd, *rwqfd, *rqfd, *rrqfd;
// Closes the latency files at the end of the run, each checked (a file that
// could not be written is reported and fails the run).
void close_latency_files();
// A pass shorter than the clock can tell: reported at the end.
extern int res_prob;
extern long long rec_prob;
// Byte offset of the random tests' current record; the strided read's
// next position, reset at its start.
extern long long offset64, next64;
// The -m work area stays allocated for the process: the backward, record
// rewrite and strided tests point mbuffer at mainbuffer and keep the area
// here.
extern char *mbuffer_area;

// The uniqueness map of the random test: the record numbers 0 to numrecs - 1
// shuffled from srand(0), so every call with the same count visits the same
// order. Returns nullptr, after "Random uniqueness fallback." on standard
// error, when the map would take more than limit bytes or cannot be
// allocated; the caller then draws record numbers with random_record.
long long *make_random_map(long long numrecs, unsigned long long limit);
// The largest uniqueness map this machine can hold: its physical memory.
unsigned long long random_map_limit();
// A record number from three rand() values, modulo numrecs.
long long random_record(long long numrecs);

void write_perf_test(long long kilo64, long long reclen, long long *data1, long long *data2);
void read_perf_test(long long kilo64, long long reclen, long long *data1, long long *data2);
void random_perf_test(long long kilo64, long long reclen, long long *data1, long long *data2);
void reverse_perf_test(long long kilo64, long long reclen, long long *data1, long long *data2);
void rewriterec_perf_test(long long kilo64, long long reclen, long long *data1, long long *data2);
void read_stride_perf_test(long long kilo64, long long reclen, long long *data1, long long *data2);
void fwrite_perf_test(long long kilo64, long long reclen, long long *data1, long long *data2);
void fread_perf_test(long long kilo64, long long reclen, long long *data1, long long *data2);
void mix_perf_test(long long kilo64, long long reclen, long long *data1, long long *data2);
