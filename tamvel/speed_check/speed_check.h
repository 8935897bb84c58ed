// Network speed check between the master and its clients (-+t with -+m):
// a timed TCP transfer in both directions with each client host in turn.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>

// Exit codes of the check besides those it shares with the cluster channels
// (22 bad host name, 23 socket, 25 connect, 26 write, 19 listening socket).
enum SpeedExit {
    EXIT_SPEED_READ = 1,      // a read of the transfer failed
    EXIT_SPEED_PORT = 184,    // a listener did not get the port its peer connects to
    EXIT_SPEED_CLOSED = 185,  // the peer closed before all data or its result arrived
    EXIT_SPEED_START = 190,   // the client's remote start could not be built or run
    EXIT_SPEED_GONE = 191,    // the client ended, or sent nothing, before its check was done
    EXIT_SPEED_RESULT = 192,  // a result record that does not read "%d %f"
};

constexpr int SP_RESULT_SIZE = 1024;  // a result record on the wire
constexpr int SP_TEXT_LEN = 256;      // host names and the program path
constexpr int SP_COMMAND_LEN = 1024;

extern int sp_msfd, sp_mrfd;  // data sockets, closed by the abort path
extern int sp_child_listen_port, sp_child_esend_port, sp_master_listen_port, sp_master_esend_port,
    sp_master_results_port;

extern int sp_msize;  // bytes per transfer
extern int sp_count;  // transfers each way
extern char *sp_buf;  // sp_msize zero bytes
extern char sp_master_host[SP_TEXT_LEN];
extern char sp_remote_host[SP_TEXT_LEN];
extern char sp_location[SP_TEXT_LEN];
extern char sp_remote_shell[SP_TEXT_LEN];
extern char sp_command[SP_COMMAND_LEN];
extern char sp_dest[SP_TEXT_LEN];  // the host this process talks to
extern int sp_child_mode;          // this process is the client side
extern int sp_once;                // the banner has been printed
extern double sp_start_time, sp_finish_time;
extern pid_t sp_remote_pid;  // the master's remote shell for the current check
extern int sp_reap_wait_s;   // how long the master waits for it after the check
struct peer_set;
extern peer_set sp_peers;  // whom this side accepts connections from

void do_speed_check(int client_flag);
void speed_main(const char *host, const char *path, long long msize, long long size, int child_mode);
void sp_do_master_t();
void sp_do_child_t();
int sp_start_master_send(const char *host, int port, struct in_addr *address_out);
int sp_start_child_send(const char *host, int port, struct in_addr *address_out);
int sp_start_child_listen();
int sp_start_master_listen(int port);
void sp_send_result(int port, int kilobytes, float rate);
void sp_get_result(int port, int which);

// The result record: "%d %f" of the kilobytes and the rate, NUL-terminated,
// the rest zero. Parsing refuses a record without its NUL or its two
// numbers.
void sp_make_result(char (&record)[SP_RESULT_SIZE], int kilobytes, float rate);
bool sp_parse_result(const char (&record)[SP_RESULT_SIZE], int *kilobytes, float *rate);
// The remote command the client host runs for one check.
int sp_build_command(long long msize, long long size, char *buffer, size_t len);
