// Temporary weak stand-ins so every subsystem links while the others are
// being built; each real definition replaces its stand-in. This file goes
// away once every routine below has its real definition.
#include <cstdio>
#include <cstdlib>

#include "tamvel/cluster/cluster.h"
#include "tamvel/measure/clocks.h"
#include "tamvel/results/store.h"
#include "tamvel/run_control/config.h"
#include "tamvel/single_stream/single_stream.h"
#include "tamvel/speed_check/speed_check.h"
#include "tamvel/test_data/test_data.h"
#include "tamvel/throughput/throughput.h"

#define W __attribute__((weak))
#define MISSING(name) \
    do { printf("tamvel: %s is not available in this build\n", name); exit(1); } while (0)


// single-stream tests
W void random_perf_test(long long, long long, long long *, long long *) { MISSING("random_perf_test"); }
W void reverse_perf_test(long long, long long, long long *, long long *) { MISSING("reverse_perf_test"); }
W void rewriterec_perf_test(long long, long long, long long *, long long *) { MISSING("rewriterec_perf_test"); }
W void read_stride_perf_test(long long, long long, long long *, long long *) { MISSING("read_stride_perf_test"); }
W void fwrite_perf_test(long long, long long, long long *, long long *) { MISSING("fwrite_perf_test"); }
W void fread_perf_test(long long, long long, long long *, long long *) { MISSING("fread_perf_test"); }
W void mix_perf_test(long long, long long, long long *, long long *) { MISSING("mix_perf_test"); }
