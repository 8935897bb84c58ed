// Throughput runs (-t, -l, -u) are parsed and checked in full; the runs
// themselves are not part of this build yet, so the program says so and
// stops instead of measuring nothing.
#include <cstdio>
#include <cstdlib>

#include "tamvel/throughput/throughput.h"

void multi_throughput_test(long long, long long) {
    printf("\n\tThroughput tests are not available in this build of tamvel.\n");
    exit(EXIT_NOT_AVAILABLE);
}

// Nothing is gathered without a throughput run.
void dump_throughput() {}
