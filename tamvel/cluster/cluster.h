// Cluster distribution: master and client sides.
#pragma once

void cleanup_children();
int get_client_info();

// ---- Hooks of the throughput coordinator and the stream workers ----
// The coordinator (master side) and the stream workers (client side) call
// these at their fixed points of a cluster phase. Local streams never reach
// them: the coordinator forks or starts its own streams.
extern int master_listen_socket;     // the master's listen socket of the phase
extern int current_client_number;    // clients started in the current phase

// Master side.
// Starts the next client on the stream of test code testnum; returns its
// number in the phase (1 and up), or -1 when it cannot be started.
long long start_child_proc(int testnum, long long numrecs64, long long reclen);
int start_master_listen();
void start_master_listen_loop(int num);
void tell_children_begin(long long childnum);
void wait_dist_join();
void stop_master_listen(int sock);
void cleanup_comm();

// Client side.
[[noreturn]] void become_client();
void tell_master_ready(long long chid);
void wait_for_master_go(long long chid);
void tell_master_stats(int testnum, long long chid, double throughput, double actual, double cputime,
                       double walltime, char stop_flag, long long child_flag);
void send_stop();
