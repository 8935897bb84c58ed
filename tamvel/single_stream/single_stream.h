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
};

// Records and bytes completed by the current pass.
extern long long w_traj_ops_completed, w_traj_bytes_completed;
extern long long r_traj_ops_completed, r_traj_bytes_completed;
// Latency files of -Q, opened once per process.
extern int wol_opened, rol_opened;
extern FILE *wqfd, *rwqfd, *rqfd, *rrqfd;
// A pass shorter than the clock can tell: reported at the end.
extern int res_prob;
extern long long rec_prob;

void write_perf_test(long long kilo64, long long reclen, long long *data1, long long *data2);
void read_perf_test(long long kilo64, long long reclen, long long *data1, long long *data2);
void random_perf_test(long long kilo64, long long reclen, long long *data1, long long *data2);
void reverse_perf_test(long long kilo64, long long reclen, long long *data1, long long *data2);
void rewriterec_perf_test(long long kilo64, long long reclen, long long *data1, long long *data2);
void read_stride_perf_test(long long kilo64, long long reclen, long long *data1, long long *data2);
void fwrite_perf_test(long long kilo64, long long reclen, long long *data1, long long *data2);
void fread_perf_test(long long kilo64, long long reclen, long long *data1, long long *data2);
void mix_perf_test(long long kilo64, long long reclen, long long *data1, long long *data2);
