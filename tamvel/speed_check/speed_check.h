// Network speed check between the master and its clients.
#pragma once

extern int sp_msfd, sp_mrfd;
extern int sp_child_listen_port, sp_child_esend_port, sp_master_listen_port,
    sp_master_esend_port, sp_master_results_port;

void do_speed_check(int client_flag);
