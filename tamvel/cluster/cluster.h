// Cluster distribution: the master and client sides of a run, the remote
// start of the clients and the Slurm allocation, over the link.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <vector>

#include "tamvel/cluster_link/cluster_link.h"

// The remote shell command of the clients' start.
constexpr int REMOTE_SHELL_LEN = 256;
extern char remote_shell[REMOTE_SHELL_LEN];
// RSH when it holds a command, else "rsh"; buffer holds REMOTE_SHELL_LEN.
void find_remote_shell(char *buffer);

// The remote start of entry n as an argument vector: the words of the
// remote shell, the host, "-n" and the remote command. It points into
// storage, which must outlive it. Returns the number of words, or -1 when
// the remote shell or the master's host name cannot be used (message
// printed).
constexpr int START_ARGS_MAX = 40;
struct start_args {
    char text[REMOTE_COMMAND_LEN + 512];  // the words, NUL-separated
    char *argv[START_ARGS_MAX + 1];
};
int build_start_argv(int n, start_args &storage);
// Fills a start_args from its start, a word at a time: each NUL-terminated
// in the text, the vector always ending in a null. An add that does not fit
// (START_ARGS_MAX words, or the text) is refused and changes nothing.
struct start_words {
    explicit start_words(start_args &s);
    bool add(const char *word, size_t len);
    bool add(const char *word);
    // Every white-space-separated word of text, while fewer than max_argc
    // words are in the vector.
    bool add_words(const char *text, int max_argc = START_ARGS_MAX);
    start_args &storage;
    char *out;
    int argc = 0;
};
// The same vector for any remote command run on host: the host and the
// master's name are checked first. Returns the number of words; -1 when the
// words do not fit storage, -2 for the other refusals (message printed).
int build_remote_argv(const char *host, const char *remote, start_args &storage);
// The remote command the client host runs, as one text.
// with_token: the run's token on it (a remote shell's only way in); a job
// step gets it in its environment instead.
int build_remote_command(int n, char *buffer, size_t size, bool with_token = true);
// The whole start command as a person would type it (for messages).
int build_start_command(int n, char *buffer, size_t size);
// Starts the vector without a shell and waits for it: its exit status, or
// -1 when it could not be started (message printed).
int run_remote_start(char *const argv[]);
pid_t spawn_remote_start(char *const argv[]);
// The signal state every program the run starts gets: nothing blocked, the
// interrupt signals at their default action.
void plain_signal_state(posix_spawnattr_t &attr);
// How long a helper program (scontrol) may take before it is ended.
constexpr int HELPER_WAIT_S = 30;

void cleanup_children();
int get_client_info();

// ---- Inside a Slurm allocation (--slurm WORKDIR) ----
// The client list from the allocation: one entry per task slot of each
// node (SLURM_JOB_NODELIST through "scontrol show hostnames", and
// SLURM_TASKS_PER_NODE), the work directory given and this program's own
// path, each checked as a client file's line is. Returns the count; ends
// the run with a line saying why when there is no allocation.
int read_slurm_allocation(const char *work_dir);
// "2(x3),1" -> 2 2 2 1; false when the text is not of that form.
bool parse_tasks_per_node(const char *text, std::vector<int> &counts);
// Entry n's step: srun on its node, the client command (without the
// token, which the step gets in its environment) and --slurm-step.
int build_step_argv(int n, start_args &storage);
// Starts it without waiting (the token in srun's environment only).
pid_t start_client_step(int n);
// The step's exit status once it has ended and been reaped; -1 while it runs.
int step_ended(pid_t pid);
// Waits up to wait_s for every client's step to end, then ends them.
void reap_client_steps(double wait_s);
// Inside an allocation the master's name, which its clients send to, is
// the address it reaches the first node from (unless -+h names it).
void name_master_for_nodes();

// ---- Run of a cluster phase ----
extern int c_port, a_port;       // the ports of the latest join
extern pid_t master_listen_pid;  // the master's listener of the phase
extern int master_join_count;    // statistics records the listener still expects
extern int sent_stop;            // the stop has been passed on in this phase
extern pid_t client_listen_pid;  // a client's listener process
int pick_client(int testnum, long long numrecs64, long long reclen);
void distribute_stop();
void terminate_child_async();
void start_child_listen_loop();
void child_remove_files(long long n);
// A client's stream cannot go on: the master hears of it with its status.
// Puts the client's report of a failed stream behind tell_master_failed
// (hooks.h), once at start-up.
void install_cluster_hooks();

// ---- Hooks of the throughput coordinator and the stream workers ----
// The coordinator (master side) and the stream workers (client side) call
// these at their fixed points of a cluster phase. Local streams never reach
// them: the coordinator forks or starts its own streams.
extern int master_listen_socket;   // the master's listen socket of the phase
extern int current_client_number;  // clients started in the current phase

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
// Detaches, joins the master, takes its settings and runs the one stream it
// is told to: worker_for (the coordinator's phase table) gives the worker of
// a test code.
using client_worker = int (*)(long long index);
[[noreturn]] void become_client(client_worker (*worker_for)(int code));
void tell_master_ready(long long chid);
void wait_for_master_go(long long chid);
void tell_master_stats(int testnum, long long chid, double throughput, double actual, double cputime, double walltime,
                       char stop_flag, long long child_flag);
void send_stop();
