// A cluster client: started on its host by the master's remote shell, it
// detaches, joins the master, takes its number, test and settings, runs one
// stream and reports. A listener process beside it takes the master's stop,
// terminate and death. A client that loses its master (connection closed,
// death, no word in time) removes its file and ends.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/system_probe.h"
#include "tamvel/cluster/cluster.h"
#include "tamvel/ground/config.h"
#include "tamvel/ground/hooks.h"
#include "tamvel/ground/long_options.h"
#include "tamvel/test_data/test_data.h"
#include "tamvel/status_area/status_area.h"

pid_t client_listen_pid;  // the client's listener process

namespace {

pid_t stream_pid;  // the client's stream process, seen from its listener

// The master may take a join wait for each client before this one's go.
double go_deadline() {
    long long clients = num_child > 0 ? num_child : 1;
    return monotonic_now() + static_cast<double>(cluster_join_wait()) * (clients + 1);
}

// Standard streams on /dev/null rather than closed: a socket made later
// must never become descriptor 1 and take a stray line for a record.
void quiet_standard_streams() {
    fflush(stdout);
    fflush(stderr);
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0) {
        close(0);
        close(1);
        close(2);
        return;
    }
    dup2(fd, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    if (fd > 2) close(fd);
}

// Whether pid has ended (gone, or a zombie its reaper has not taken yet).
bool has_ended(pid_t pid) {
    if (kill(pid, 0) != 0) return true;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE *f = fopen(path, "r");
    if (!f) return false;
    char line[512] = {};
    bool ended = false;
    if (fgets(line, sizeof line, f)) {
        const char *close_paren = strrchr(line, ')');
        ended = close_paren && (close_paren[2] == 'Z' || close_paren[2] == 'X');
    }
    fclose(f);
    return ended;
}

// Ends the stream process and waits (bounded) until it can write no more,
// so its file is not made again after the removal.
void end_stream() {
    // Once the stream has ended this listener has another parent, and the
    // old number may belong to someone else.
    if (stream_pid <= 0 || getppid() != stream_pid) return;
    kill(stream_pid, SIGKILL);
    for (int i = 0; i < 500 && !has_ended(stream_pid); i++) usleep(10000);
}

void send_to_master(const master_command &m) { child_send(s_sock, controlling_host_name, m); }

}  // namespace

namespace {

// The token of the run: from the environment (where a launcher that passes
// one put it), else from the command line. A client without one could
// never be heard: it ends at once.
void take_run_token() {
    if (const char *t = getenv("TAMVEL_CLUSTER_TOKEN"); t && is_cluster_token(t))
        snprintf(cluster_token, sizeof cluster_token, "%s", t);
    unsetenv("TAMVEL_CLUSTER_TOKEN");
    if (!cluster_token[0]) {
        printf("Client: no token of the run (--cluster-token or TAMVEL_CLUSTER_TOKEN)\n");
        exit(EXIT_CLUSTER_START);
    }
}

// The next record of the master on sock before deadline, with the run's
// token; one without it is dropped and counted. As receive_record_within.
int receive_master_record(int sock, char *buf, double deadline) {
    for (;;) {
        const int got = receive_record_within(sock, buf, CLIENT_RECORD_SIZE, deadline);
        if (got != 1 || client_record_token_ok(buf)) return got;
        records_dropped++;
    }
}

// The step's own process stays until the client's last process (its
// stream and its listener) has ended: when the stream dies first, the
// listener still removes its file before the step, and everything in it,
// ends. It learns that from a pipe whose write end only they hold.
void keep_the_step() {
    int fds[2];
    if (pipe(fds) != 0) return;  // no keeper: the client runs as the step itself
    fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    if (pid == 0) {
        close(fds[0]);
        return;  // the client, holding the write end for as long as it runs
    }
    close(fds[1]);
    signal(SIGINT, SIG_IGN);
    char c;
    while (read(fds[0], &c, 1) != 0 && errno == EINTR) {
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace

void become_client(client_worker (*worker_for)(int code)) {
    master_command m;
    memset(&m, 0, sizeof m);
    take_run_token();
    fflush(stdout);
    // A client that runs as a job step stays in the foreground of its step,
    // which lives as long as it does: a detached process would be ended
    // with the step by cgroup process tracking. Otherwise it detaches, so
    // that the remote shell returns.
    if (!slurm_step && !getenv("SLURM_STEP_ID")) {
        pid_t pid = fork();
        if (pid != 0) exit(pid < 0 ? EXIT_CLUSTER_START : 0);
        setsid();
    } else {
        keep_the_step();
    }
    child_signal_handling();

    char own_host[256] = {};
    gethostname(own_host, sizeof own_host - 1);
    quiet_standard_streams();

    build_client_peers();
    l_sock = start_child_listen(CLIENT_RECORD_SIZE);
    l_async_sock = start_child_listen_async(CLIENT_RECORD_SIZE);
    s_sock = start_child_send(controlling_host_name);
    // Listening before the join: the master connects as soon as it has it.
    listen(l_sock, 10);
    listen(l_async_sock, 10);

    // The memory this host's page cache may take: the master warns when a
    // client's file fits in it and its reads are not shifted.
    const long long memory = fsbench::meminfo_bytes("MemAvailable");
    make_join(m, controlling_host_name, own_host, child_port, child_async_port, memory > 0 ? memory : 0);
    send_to_master(m);

    const double join_deadline = monotonic_now() + cluster_join_wait();
    // Both connections within the join wait, whoever else connects.
    l_sock = child_attach(l_sock, 0, join_deadline);
    if (l_sock < 0) exit(errno == ETIMEDOUT ? EXIT_CLUSTER_TIMEOUT : EXIT_CHANNEL_READ);
    l_async_sock = child_attach(l_async_sock, 1, join_deadline);
    if (l_async_sock < 0) exit(errno == ETIMEDOUT ? EXIT_CLUSTER_TIMEOUT : EXIT_CHANNEL_READ);

    if (receive_master_record(l_sock, child_rcv_buf, join_deadline) != 1) exit(1);
    client_command who;
    if (!decode_who_am_i(child_rcv_buf, CLIENT_RECORD_SIZE, who)) exit(EXIT_RECORD_FIELD);
    ClientAction act = client_sync_action(who);
    if (act != CLIENT_WHO_AM_I) exit(1);
    if (!apply_who_am_i(who)) exit(EXIT_RECORD_FIELD);
    // Shifted reads: the next client's file comes in a record of its own.
    if (shift_reads) {
        if (receive_master_record(l_sock, child_rcv_buf, join_deadline) != 1) exit(1);
        client_command next;
        if (!decode_who_am_i(child_rcv_buf, CLIENT_RECORD_SIZE, next) || !apply_neighbour(next))
            exit(EXIT_RECORD_FIELD);
    }
    // The status lines' counts: the listener reads the stream's counter.
    if (status_interval_s > 0) share_stream_counters();

    if (purge) alloc_pbuf();
    if (chdir(who.work_dir) != 0) client_error = errno;
    start_child_listen_loop();
    if (w_traj_flag) w_traj_size();
    if (r_traj_flag) r_traj_size();

    if (client_worker worker = worker_for(who.testnum)) {
        use_thread = 0;
        worker(chid);
    }

    stop_child_listen(l_sock);
    stop_child_send(s_sock);
    exit(0);
}

void tell_master_ready(long long n) {
    master_command m;
    make_ready(m, static_cast<int>(n), client_error);
    send_to_master(m);
}

void wait_for_master_go(long long n) {
    int got = receive_master_record(l_sock, child_rcv_buf, go_deadline());
    client_command c;
    if (got == 1 && decode_go(child_rcv_buf, CLIENT_RECORD_SIZE, c) && client_sync_action(c) != CLIENT_END) return;
    // Ended by the master, or the master is gone: the file goes with us.
    if (got != 1) child_remove_files(n);
    exit(1);
}

void tell_master_stats(int testnum, long long n, double throughput, double actual, double cputime, double walltime,
                       char stop, long long child_flag) {
    master_command m;
    make_stats(m, testnum, n, throughput, actual, cputime, walltime, static_cast<int8_t>(stop), child_flag,
               client_error);
    send_to_master(m);
}

namespace {

void report_failure_to_master(long long n, int status) {
    master_command m;
    make_stats(m, 0, n, 0, 0, 0, 0, 0, -static_cast<long long>(status ? status : 1), client_error);
    send_to_master(m);
}

}  // namespace

void install_cluster_hooks() { hooks.tell_master_failed = report_failure_to_master; }

void send_stop() {
    master_command m;
    make_client_stop(m, chid, client_error);
    send_to_master(m);
    client_error = 0;
}

void start_child_listen_loop() {
    stream_pid = getpid();
    pid_t pid = fork();
    if (pid != 0) {
        if (pid > 0) client_listen_pid = pid;
        return;
    }
    // The sync connection is the stream's alone: when the stream ends, the
    // master sees it close.
    close(l_sock);
    // The listener lives until the master's terminate; the stream and the
    // other clients may take their full waits before that.
    const double deadline = go_deadline() + cluster_stats_wait() + static_cast<double>(cluster_join_wait());
    // With status lines, the stream's count goes to the master each second
    // while the stream runs (its listener is then this process's parent).
    const bool reporting = status_interval_s > 0 && stream_counters;
    double next_report = monotonic_now() + 1.0;
    for (;;) {
        if (reporting && getppid() == stream_pid) {
            const double until = next_report < deadline ? next_report : deadline;
            if (!readable_before(l_async_sock, until) && monotonic_now() < deadline) {
                master_command m;
                make_progress(m, chid, stream_counters[chid].kb.load(std::memory_order_relaxed));
                child_send_quietly(s_sock, m);
                next_report = monotonic_now() + 1.0;
                continue;
            }
        }
        int got = receive_master_record(l_async_sock, child_async_rcv_buf, deadline);
        if (got != 1) {
            end_stream();
            child_remove_files(chid);
            _exit(1);
        }
        client_command c;
        if (!decode_client_listen(child_async_rcv_buf, CLIENT_RECORD_SIZE, c)) continue;
        if (c.command == R_STOP_FLAG) {
            std::atomic_ref<char>(*stop_flag).store(static_cast<char>(c.stop_value), std::memory_order_relaxed);
        } else if (c.command == R_TERMINATE) {
            sleep(2);
            close(l_async_sock);
            _exit(0);
        } else if (c.command == R_DEATH) {
            end_stream();
            child_remove_files(c.client_number);
            sleep(2);
            close(l_async_sock);
            _exit(0);
        }
    }
}

void child_remove_files(long long n) {
    if (n < 0 || n >= MAXSTREAMS || !filearray[n]) return;
    char name[1000];
    if (mfflag)
        snprintf(name, sizeof name, "%s", filearray[n]);
    else
        snprintf(name, sizeof name, "%s.DUMMY.%d", filearray[n], static_cast<int>(n));
    if (check_filename(name)) unlink(name);
}
