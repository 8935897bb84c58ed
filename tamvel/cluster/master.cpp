// Cluster runs (-+m) are not part of this build yet: the program says so
// and stops when a throughput phase would start its clients. The hooks
// below are never reached without a cluster run.
#include <cstdio>
#include <cstdlib>

#include "tamvel/cluster/cluster.h"
#include "tamvel/run_control/config.h"

int master_listen_socket;
int current_client_number;

// The client file is read for the network speed check; a cluster run is
// refused when its first phase starts.
int get_client_info() { return read_client_file(); }

// No client is ever started.
void cleanup_children() {}

long long start_child_proc(int, long long, long long) { return -1; }
int start_master_listen() {
    printf("\n\tCluster mode (-+m) is not available in this build of tamvel.\n");
    exit(EXIT_NOT_AVAILABLE);
}
void start_master_listen_loop(int) {}
void tell_children_begin(long long) {}
void wait_dist_join() {}
void stop_master_listen(int) {}
void cleanup_comm() {}

void become_client() {
    printf("\n\tCluster mode (-+c) is not available in this build of tamvel.\n");
    exit(EXIT_NOT_AVAILABLE);
}
void tell_master_ready(long long) {}
void wait_for_master_go(long long) {}
void tell_master_stats(int, long long, double, double, double, double, char, long long) {}
void send_stop() {}
