// Throughput testing: the shared status area, process services, the
// coordinator and the stream workers.
#pragma once

#include <sys/types.h>

#include "tamvel/run_control/config.h"

enum ThroughputExit {
    EXIT_SHM_TMPFILE = 121,
    EXIT_SHM_MAP = 122,
};

extern long long chid;                 // number of the current stream (0 in a single stream)
extern pid_t childids[MAXSTREAMS];     // process of each stream

// Memory of at least bytes (never less than a page); shared across fork only
// when share is set and the run forks streams or is distributed. A private
// allocation that fails returns null.
char *alloc_mem(long long bytes, int share);
long long l_max(long long a, long long b);
long long l_min(long long a, long long b);
extern int debug1;
void multi_throughput_test(long long mint, long long maxt);
void dump_throughput();
