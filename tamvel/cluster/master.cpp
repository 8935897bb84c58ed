// Cluster runs (-+m) are not part of this build yet: the program says so
// and stops rather than reading a client file it cannot use.
#include <cstdio>
#include <cstdlib>

#include "tamvel/cluster/cluster.h"
#include "tamvel/run_control/config.h"

int get_client_info() {
    printf("\n\tCluster mode (-+m) is not available in this build of tamvel.\n");
    exit(EXIT_NOT_AVAILABLE);
}

// No client is ever started.
void cleanup_children() {}
