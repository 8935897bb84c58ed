// The link between master and clients: the records and their encoding,
// the channels, the peers and the client file.
#pragma once

#include <netinet/in.h>
#include <spawn.h>
#include <sys/types.h>

#include <climits>

#include <cstddef>
#include <cstdint>
#include <vector>

// ---- Records between master and clients ----
// Command codes of both records.
enum ClusterCommand {
    R_JOIN = 1,       // client: here I am, and my two listening ports
    R_STAT_DATA = 2,  // client: the stream's final figures
    R_FLAG_DATA = 3,  // client: ready; master: go
    R_WHO_AM_I = 4,   // master: your number, your test and every setting
    R_STOP_FLAG = 5,  // client: I reached the stonewall; master: stop now
    R_TERMINATE = 6,  // master: the test is over
    R_DEATH = 7,      // master: interrupted, remove your file and end
    R_NEIGHBOUR = 8,  // master: the next client's work directory and file (shifted reads)
    R_PROGRESS = 9,   // client: the kilobytes its stream has moved so far (status lines)
};

constexpr int MASTER_RECORD_SIZE = 744;   // client to master, on the wire
constexpr int CLIENT_RECORD_SIZE = 1556;  // master to client, on the wire
constexpr int RCV_BUF_SIZE = 4096;

// Client to master, in memory.
struct master_command {
    char master_host[100];
    char client_host[100];
    int8_t stop_value;
    int client_number;
    int client_error;
    int child_port;
    int child_async_port;
    int command;
    int testnum;
    int proto_version;
    float throughput;
    float cputime;
    float walltime;
    float actual;
    long long child_flag;
};

// Master to client, in memory.
struct client_command {
    char master_host[100];
    char client_host[100];
    char work_dir[200];
    char test_file[200];
    char spare_text1[200];
    char spare_text2[200];
    char write_traj_filename[200];
    char read_traj_filename[200];
    int oflag, mfflag, unbuffered, noretest, read_sync, jflag, async_flag, k_flag, h_flag, mflag, pflag, stride_flag,
        verify, sverify, odsync, diag_v, dedup, dedup_interior, Q_flag, L_flag, OPS_flag, mmapflag, mmapasflag,
        mmapnsflag, mmapssflag, no_copy_flag, include_close, include_flush, disrupt_flag, compute_flag, xflag, MS_flag,
        mmap_mix, Kplus_flag, stop_value, w_traj_flag, r_traj_flag, direct_flag, cpuutilflag, seq_mix, client_number,
        command, testnum, no_unlink, file_lock, rlocking, Kplus_readers, multiplier, share_file, pattern, proto_version,
        base_time, num_child, pct_read, advise_op, advise_flag, restf;
    long long stride, rest_val, delay, purge, fetchon, numrecs64, reclen, child_flag, delay_start, depth;
    float compute_time;
};

// The wire forms: every field is NUL-terminated ASCII text at a fixed
// offset, the rest of the field zero, so hosts of any byte order and word
// size read each other's records.
struct master_neutral_command {
    char master_host[100];
    char client_host[100];
    char client_number[20];
    char client_error[20];
    char stop_value[4];
    char child_port[20];
    char child_async_port[20];
    char command[20];
    char testnum[20];
    char proto_version[20];
    char throughput[80];
    char cputime[80];
    char walltime[80];
    char actual[80];
    char child_flag[80];
};
static_assert(sizeof(master_neutral_command) == MASTER_RECORD_SIZE, "client-to-master record size");

struct client_neutral_command {
    char master_host[40];
    char client_host[100];
    char work_dir[100];
    char test_file[100];
    char spare_text1[100];
    char spare_text2[100];
    char write_traj_filename[100];
    char read_traj_filename[100];
    char oflag[2], mfflag[2], unbuffered[2], noretest[2], read_sync[2], jflag[2], async_flag[2], k_flag[2], h_flag[2],
        mflag[2], pflag[2], stride_flag[2], verify[2], sverify[2], odsync[2], diag_v[2];
    char dedup[4];
    char dedup_interior[8];
    char Q_flag[2], L_flag[2], OPS_flag[2], mmapflag[2], mmapasflag[2], mmapnsflag[2], mmapssflag[2], no_copy_flag[2],
        include_close[2], include_flush[2], disrupt_flag[2], compute_flag[2], stop_value[2], xflag[2], MS_flag[2],
        mmap_mix[2], Kplus_flag[2], w_traj_flag[2], r_traj_flag[2], direct_flag[2], cpuutilflag[2], seq_mix[2];
    char stride[10], rest_val[10], purge[10], fetchon[10];
    char multiplier[10], share_file[10], file_lock[10], rlocking[10], Kplus_readers[10];
    char client_number[20], command[20], testnum[20], no_unlink[20], pattern[20], proto_version[20], base_time[20],
        num_child[20];
    char pct_read[6];
    char advise_op[4], advise_flag[4], restf[4];
    char depth[20];
    char child_flag[40];
    char delay[80], numrecs64[80], reclen[80], delay_start[80];
    char compute_time[80];
};
static_assert(sizeof(client_neutral_command) == CLIENT_RECORD_SIZE, "master-to-client record size");
static_assert(offsetof(client_neutral_command, oflag) == 740 && offsetof(client_neutral_command, stride) == 828 &&
                  offsetof(client_neutral_command, client_number) == 918 &&
                  offsetof(client_neutral_command, pct_read) == 1078 &&
                  offsetof(client_neutral_command, child_flag) == 1116 &&
                  offsetof(client_neutral_command, compute_time) == 1476,
              "master-to-client record layout");
static_assert(offsetof(master_neutral_command, stop_value) == 240 &&
                  offsetof(master_neutral_command, throughput) == 344 &&
                  offsetof(master_neutral_command, child_flag) == 664,
              "client-to-master record layout");

// Encoding: the whole wire buffer is zeroed, then every field written at its
// offset. A value whose text does not fit its field, or a text the receiver
// reads that holds white space, is refused: the routine returns the field's
// name and the buffer holds nothing. Texts no receiver reads (the host names,
// the spare texts) are cut to their field instead. nullptr means encoded.
const char *encode_master_command(const master_command &m, master_neutral_command &w);
const char *encode_client_command(const client_command &c, client_neutral_command &w);

// Decoding for each receiver: out is zeroed, then only the fields that
// receiver reads are filled. A record of the wrong length, a field without
// its terminating NUL, a number with stray characters or one that does not
// fit its field's type is refused (false); out then holds zeros.
bool decode_join(const char *wire, size_t len, master_command &out);
bool decode_barrier_ready(const char *wire, size_t len, master_command &out);
bool decode_master_listen(const char *wire, size_t len, master_command &out);
bool decode_who_am_i(const char *wire, size_t len, client_command &out);
bool decode_go(const char *wire, size_t len, client_command &out);
bool decode_client_listen(const char *wire, size_t len, client_command &out);

// The messages: each starts from a zeroed record and sets only its fields.
// memory_bytes: the memory the client's host has available for its page
// cache (0: not known).
void make_join(master_command &m, const char *master_host, const char *own_host, int child_port, int child_async_port,
               long long memory_bytes = 0);
void make_ready(master_command &m, int client_number, int client_error);
void make_stats(master_command &m, int testnum, long long client_number, double throughput, double actual,
                double cputime, double walltime, int8_t stop, long long child_flag, int client_error);
void make_client_stop(master_command &m, long long client_number, int client_error);
void make_go(client_command &c, int client_number);
void make_master_stop(client_command &c, int client_number);
void make_terminate(client_command &c, int client_number);
void make_death(client_command &c, int client_number);
struct child_ident;
// Shifted reads: entry k's work directory and file, the next client's, for
// client n to read.
void make_neighbour(client_command &c, int client_number, const child_ident &next);
// The kilobytes client n's stream has counted so far.
void make_progress(master_command &m, long long client_number, long long kb);
// The path of the file entry k writes, as another client opens it: its file
// name (the client file's, or the default with its number) in its work
// directory unless the name is a full path. False when it does not fit.
bool client_stream_path(char *out, size_t size, const char *work_dir, const char *test_file, bool named, int k);
// A client told of its neighbour: the file its reads take (empty otherwise).
extern char neighbour_file[400];
// Takes the neighbour record into neighbour_file; false (nothing set) when
// it is not one or names no file that fits.
bool apply_neighbour(const client_command &c);
// The phase words of a who-am-I (its second spare text): a timed window
// and ramp, the status interval, shifted reads, each in the bounds its
// option takes; a word out of them changes nothing.
void phase_words(char *out, size_t size);
void apply_phase_words(const char *words);
struct child_ident;
// The who-am-I for entry n: its texts from the client file, the phase's test
// and sizes, and every setting of this process.
void make_who_am_i(client_command &c, const child_ident &entry, int n, int testnum, long long numrecs64,
                   long long reclen);
// Takes a client's who-am-I into this process's settings. Refused (false,
// nothing changed) when the client number lies outside 0 to 255 or a value
// does not fit the setting it goes to.
bool apply_who_am_i(const client_command &c);
extern char client_test_file[200];  // a client's stream file named by the master

// What a receiver does with a decoded record. An unknown command code, and a
// client number outside the phase's clients, change nothing.
enum MasterAction { MASTER_IGNORE, MASTER_STATS, MASTER_FLAG, MASTER_STOP, MASTER_PROGRESS };
MasterAction master_listen_action(const master_command &m, long long num_child);
enum ClientAction { CLIENT_IGNORE, CLIENT_GO, CLIENT_WHO_AM_I, CLIENT_STOP, CLIENT_END };
// On the sync channel: who-am-I, go, or end (terminate, death).
ClientAction client_sync_action(const client_command &c);
// On the async channel: stop, end (terminate, death).
ClientAction client_async_action(const client_command &c);
// The version warnings of the master: true when the versions differ.
bool warn_join_version(const master_command &m, const char *client_host);
bool warn_listen_version(const master_command &m);
// The line for a client's error number, when it has one.
void report_client_error(const master_command &m);

// ---- Channels ----
// Exit codes of the channels.
enum ChannelExit {
    EXIT_CHANNEL_SOCKET = 19,  // a listening socket cannot be made
    EXIT_CHANNEL_READ = 21,    // a receive failed
    EXIT_CHANNEL_HOST = 22,    // a host name does not resolve
    EXIT_CHANNEL_SEND_SOCKET = 23,
    EXIT_CHANNEL_CONNECT = 25,  // every connect attempt failed
    EXIT_CHANNEL_WRITE = 26,
    EXIT_MASTER_PORT = 184,      // the master listen socket did not get its port
    EXIT_CHANNEL_CLOSED = 185,   // the peer closed in the middle of a record
    EXIT_RECORD_FIELD = 186,     // a value does not fit its field of the record
    EXIT_NO_PORT = 189,          // no port of the whole range could be bound
    EXIT_CLUSTER_START = 188,    // a client could not be started
    EXIT_CLUSTER_TIMEOUT = 190,  // a client did not answer in time
    EXIT_CLUSTER_CLIENT = 191,   // a client's stream failed
};

constexpr int MASTER_LISTEN_BASE = 20000;  // clients send here (moved by the port base)
constexpr int MASTER_SEND_BASE = 20256;
constexpr int MASTER_ASYNC_BASE = 20512;
constexpr int CHILD_SEND_BASE = 20768;
constexpr int CHILD_LISTEN_BASE = 21024;  // plus the client's number
constexpr int CHILD_ASYNC_BASE = 21280;

// Every port above, and the speed check's, moved by the port base
// (TAMVEL_PORT_BASE on the master, --cluster-ports on its clients): the
// port itself when there is none.
int cluster_port(int part_port);
constexpr int PORT_BASE_MIN = 1024, PORT_BASE_MAX = 54000;
constexpr int EXIT_PORT_SETTING = 98;  // TAMVEL_PORT_BASE is not a port base
// The master reads TAMVEL_PORT_BASE; a value that is not a port base ends
// the run with a line saying so.
void take_port_setting();

// The run's token (cluster_token): made by the master from the system's
// random source; carried by every record (the client-host field of the
// client's records, the first spare text of the master's) and presented
// both ways on every connection. A record without it is dropped and
// counted, a connection without it closed. With no token set (outside a
// run), nothing is checked.
bool make_cluster_token();
bool master_record_token_ok(const char *wire);
bool client_record_token_ok(const char *wire);
bool token_field_matches(const char *field, size_t width);
// The master's record with the token in its first spare text.
void with_run_token(const client_command &record, client_command &out);
// Sends all size bytes of buf on sock (a send cut short by a signal goes
// on); false when the peer has gone or the send fails.
bool send_whole(int sock, const void *buf, size_t size);
// Writes the token on sock; reads it back before deadline.
bool present_token(int sock);
bool expect_token(int sock, double deadline);
constexpr double TOKEN_ANSWER_WAIT_S = 5.0;  // for the token on a new connection
// How long a client waits for a new connection to present the token: the
// master sends it as soon as it connects, so well under its own wait.
constexpr double TOKEN_PRESENT_WAIT_S = 1.0;

extern int master_listen_port;                                // port the master listen socket got
extern char master_rcv_buf[RCV_BUF_SIZE];                     // the last record the master received
extern int master_send_sockets[256];                          // sync connection to each client
extern int master_send_async_sockets[256];                    // async connection to each client
extern int s_sock, l_sock, l_async_sock;                      // a client's send socket and listeners
extern struct sockaddr_in child_sync_sock, child_async_sock;  // listeners, then peers
extern char child_rcv_buf[RCV_BUF_SIZE];                      // the last sync record a client received
extern char child_async_rcv_buf[RCV_BUF_SIZE];                // the last async record
extern int child_port, child_async_port;                      // a client's listening ports
extern int connect_attempts;                                  // connect tries before giving up (301)
extern useconds_t channel_pause_us;                           // pause between tries, and before async
extern long long records_dropped;                             // foreign or malformed records thrown away
extern long long connections_dropped;                         // connections closed without the run's token

// Master side. The master listen socket is made by open_master_listen: it
// stops the process when it did not get port 20000, the only port clients
// send to.
int open_master_listen();
void master_listen(int sock, int size);
// The first IPv4 address of host, or false (the speed check resolves
// through it too).
bool resolve(const char *host, struct in_addr *out);
int start_master_send(const char *host, int port, struct in_addr *address_out);
int start_master_send_async(const char *host, int port, struct in_addr address);
void master_send(int sock, const char *host, const client_command &record);

// Client side.
int start_child_listen(int size);
int start_child_listen_async(int size);
int child_attach(int sock, int async, double deadline = 0);
void child_listen(int sock, int size);
void child_listen_async(int sock, int size);
int start_child_send(const char *host);
void child_send(int sock, const char *host, const master_command &record);
// As child_send for a record that may be lost (a status count): a failed
// send is let go, and never ends the process.
void child_send_quietly(int sock, const master_command &record);

void stop_child_listen(int sock);
void stop_child_send(int sock);
void stop_master_send(int sock);

// Bounded receives. master_listen_within takes one whole record from a
// peer like master_listen, or returns false once deadline (a CLOCK_MONOTONIC
// reading in seconds) has passed. receive_record_within reads one whole
// record of a connection: 1 when it arrived, 0 when the peer closed the
// connection, -1 on a time-out or an error.
bool master_listen_within(int sock, int size, double deadline);
int receive_record_within(int sock, char *buf, int size, double deadline);
double monotonic_now();
// Waits until sock is readable (a record, a connection, or a close); false
// once deadline has passed.
bool readable_before(int sock, double deadline);

// First free port from base: binds sock to the wildcard address and the
// first port from base on that is free; returns the port.
int bind_first_free(int sock, int base);

// ---- Peers ----
// The addresses records are accepted from: the master takes them from the
// hosts of its client file, a client from its master. When one of the hosts
// is this host, loopback and every address of this host count as well.
constexpr int PEER_MAX = 1024;
struct peer_set {
    int count;
    in_addr_t addrs[PEER_MAX];  // network byte order
    bool loopback;              // 127.0.0.0/8 as well
};
extern peer_set cluster_peers;

void clear_peers(peer_set &set);
// Adds every IPv4 address the name resolves to; false when it resolves to
// none.
bool add_peer_host(peer_set &set, const char *host);
bool peer_allowed(const peer_set &set, const struct sockaddr_in &from);
// The master's set from the entries of its client file; the client's from
// the master's name. A name that does not resolve ends the process with the
// bad-host-name message and exit code 22.
void build_master_peers();
void build_client_peers();

// ---- Client file and remote start ----
enum ClientFileExit {
    EXIT_CLIENT_TOO_MANY = 7,
    EXIT_CLIENT_OPEN = 176,
    EXIT_CLIENT_ENTRY = 203,
    EXIT_CLIENT_UNSAFE = 187,  // a field that is too long or could change a command
};

// The remote command of a client: its program path (up to PATH_MAX) and the
// options it is given.
constexpr size_t REMOTE_COMMAND_LEN = PATH_MAX + 512;

struct child_ident {
    char client_host[100];
    char work_dir[200];
    char execute_path[PATH_MAX];
    char test_file[200];
    int state;  // 1 being started or terminated, 2 started, 3 told who it is
    int client_number;
    int child_port;
    int child_async_port;
    int sync_socket;
    int async_socket;
    pid_t step_pid;  // --slurm: the srun of the client's step, while it runs
};
extern child_ident child_idents[256];

// Reads client_filename into child_idents and returns the number of
// entries (the work of -+m once cluster runs are part of the build).
int read_client_file();
int parse_client_line(const char *line, int n);
// One client from its fields, each checked whole as a client file's are
// (status 187 for a field that could change a command); returns 1.
int add_client(int n, const char *host, const char *work_dir, const char *program, const char *file);

// ---- Waits of a cluster run ----
// How long the master waits for a client's start, join and ready
// (TAMVEL_JOIN_WAIT, seconds) and, after the go, for its statistics
// (TAMVEL_STATS_WAIT); a client waits as long for its master.
constexpr int DEFAULT_JOIN_WAIT = 300;
constexpr int DEFAULT_STATS_WAIT = 3600;
int cluster_join_wait();
// The stats wait grows with the stream's file: a second for every
// megabyte on top of the default, so a slow file system is not cut short.
int cluster_stats_wait();
