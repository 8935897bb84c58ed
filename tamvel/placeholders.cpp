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


