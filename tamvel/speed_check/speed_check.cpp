// The network speed check (-+t) needs the cluster mode, which is not part
// of this build yet.
#include <cstdio>
#include <cstdlib>

#include "tamvel/run_control/config.h"
#include "tamvel/speed_check/speed_check.h"

int sp_msfd, sp_mrfd;  // speed-check sockets, closed by the abort path
int sp_child_listen_port = 31000;
int sp_child_esend_port = 31010;
int sp_master_listen_port = 31020;
int sp_master_esend_port = 31030;
int sp_master_results_port = 31040;

void do_speed_check(int) {
    printf("\n\tThe network speed check (-+t) is not available in this build of tamvel.\n");
    exit(EXIT_NOT_AVAILABLE);
}
