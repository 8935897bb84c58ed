// The master of a cluster run: it starts one client per stream through the
// remote shell, takes each through its join to the barrier, releases them,
// gathers their figures in a listener process and ends them. Every wait
// for a client is bounded: a client that does not answer ends the run with
// a message naming it, after every started client has been told to end.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tamvel/cluster/cluster.h"
#include "tamvel/ground/hooks.h"
#include "tamvel/ground/config.h"
#include "tamvel/ground/long_options.h"
#include "tamvel/status_area/status_area.h"

int master_listen_socket;   // the master's listen socket of the phase
int current_client_number;  // clients started in the current phase
int c_port, a_port;         // the ports of the latest join
pid_t master_listen_pid;    // the listener of the phase
int master_join_count;      // statistics records the listener still expects
int sent_stop;              // the stop has been passed on in this phase

namespace {

// How long figures may trail the close of a client's connection.
constexpr double CLOSED_GRACE_S = 5.0;

const char *host_of(int n) { return child_idents[n].client_host; }

// Sends without ending this process when the client has gone already: the
// run is ending anyway and the others must still hear of it.
void try_send(int sock, const client_command &record) {
    if (sock <= 0) return;
    client_neutral_command wire;
    client_command carried;
    with_run_token(record, carried);
    if (encode_client_command(carried, wire)) return;
    send_whole(sock, &wire, sizeof wire);
}

void end_listener() {
    if (master_listen_pid <= 0) return;
    kill(master_listen_pid, SIGKILL);
    while (waitpid(master_listen_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    master_listen_pid = 0;
}

// The run cannot go on: every started client is told to end first.
[[noreturn]] void give_up(int code) {
    cleanup_children();
    exit(code);
}

// Waits for the remote shell of client n to return, at most wait seconds.
int remote_start_within(int n, char *const argv[], int wait) {
    pid_t pid = spawn_remote_start(argv);
    if (pid < 0) return -1;
    double deadline = monotonic_now() + wait;
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return -1;
        if (monotonic_now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            printf("Master: the remote start of client %d (%s) did not return within %d seconds\n", n, host_of(n),
                   wait);
            give_up(EXIT_CLUSTER_TIMEOUT);
        }
        usleep(10000);
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

// The next record from a client before deadline; with --slurm, a client
// whose step has ended first ends the run at once, naming it.
bool client_record_within(int n, double deadline, const char *before) {
    child_ident &e = child_idents[n];
    for (;;) {
        const double slice = e.step_pid > 0 ? monotonic_now() + 0.2 : deadline;
        if (master_listen_within(master_listen_socket, MASTER_RECORD_SIZE, slice < deadline ? slice : deadline))
            return true;
        if (monotonic_now() >= deadline) return false;
        if (const int st = step_ended(e.step_pid); st >= 0) {
            e.step_pid = 0;
            printf("Master: the step of client %d (%s) ended with status %d before it %s\n", n, host_of(n), st, before);
            give_up(EXIT_CLUSTER_CLIENT);
        }
    }
}

// The file client k writes, as its neighbour opens it.
void stream_path_of(int k, char *out, size_t size) {
    const child_ident &e = child_idents[k];
    client_stream_path(out, size, e.work_dir, e.test_file, mfflag && e.test_file[0], k);
}

// error: the last error number the client reported (its stop carries it).
[[noreturn]] void client_failed(const master_command &m, int error) {
    int n = m.client_number;
    if (-m.child_flag == EXIT_SHIFT_READS && num_child > 1) {
        // The line of a run on one host, naming the file it could not read.
        const int k = static_cast<int>((n + 1) % num_child);
        char path[400];
        stream_path_of(k, path, sizeof path);
        printf(SHIFT_READS_FAILED_TEXT, "client", static_cast<long long>(n), path, "client", static_cast<long long>(k),
               strerror(error));
        give_up(EXIT_SHIFT_READS);
    }
    printf("Master: the stream of client %d (%s) failed with status %lld\n", n, host_of(n), -m.child_flag);
    give_up(EXIT_CLUSTER_CLIENT);
}

// Once a run: a client whose file fits in the memory its host has for the
// page cache reads it back from there unless the reads are shifted.
void warn_client_page_cache(int n, long long memory_bytes, long long file_bytes) {
    static bool warned = false;
    if (warned || quiet_warnings || shift_reads || direct_flag || unbuffered) return;
    if (memory_bytes <= 0 || file_bytes <= 0 || file_bytes > memory_bytes) return;
    warned = true;
    fprintf(stderr,
            "tamvel: warning: the test file of client %d (%lld KB) fits in the %.1f GiB of available memory on %s: "
            "read and re-read rates measure the clients' page cache, not the file system; use --shift-reads, "
            "-I (direct I/O) or files larger than memory.\n",
            n, file_bytes / 1024, static_cast<double>(memory_bytes) / (1024.0 * 1024.0 * 1024.0), host_of(n));
}

}  // namespace

// The client file is read for the cluster run and for the network speed
// check; the peers are taken from it when a cluster phase starts.
int get_client_info() { return read_client_file(); }

int start_master_listen() {
    build_master_peers();
    return open_master_listen();
}

void stop_master_listen(int sock) {
    if (sock > 0) close(sock);
    master_listen_socket = -1;
}

long long start_child_proc(int testnum, long long numrecs, long long length) {
    return pick_client(testnum, numrecs, length);
}

int pick_client(int testnum, long long numrecs, long long length) {
    current_client_number++;
    const int n = current_client_number - 1;
    child_ident &e = child_idents[n];
    e.state = 1;
    e.sync_socket = e.async_socket = -1;
    const int wait = cluster_join_wait();

    if (slurm_workdir[0]) {
        // A step that lives as long as its client: started, not waited for.
        e.step_pid = start_client_step(n);
        if (e.step_pid < 0) {
            e.step_pid = 0;
            give_up(EXIT_CLUSTER_START);
        }
    } else {
        start_args args;
        if (build_start_argv(n, args) < 0) give_up(EXIT_CLUSTER_START);
        int rc = remote_start_within(n, args.argv, wait);
        if (rc != 0) {
            char shown[1024];
            if (build_start_command(n, shown, sizeof shown) < 0) shown[0] = '\0';
            printf("Master: the remote start of client %d (%s) ended with status %d: %s\n", n, host_of(n), rc, shown);
            give_up(EXIT_CLUSTER_START);
        }
    }
    e.state = 2;

    // The join: the first whole join record from a client host.
    double deadline = monotonic_now() + wait;
    master_command m;
    for (;;) {
        if (!client_record_within(n, deadline, "joined")) {
            printf("Master: client %d (%s) did not join within %d seconds\n", n, host_of(n), wait);
            give_up(EXIT_CLUSTER_TIMEOUT);
        }
        if (decode_join(master_rcv_buf, MASTER_RECORD_SIZE, m) && m.command == R_JOIN && m.child_port > 0 &&
            m.child_port < 65536 && m.child_async_port > 0 && m.child_async_port < 65536)
            break;
        records_dropped++;
    }
    warn_join_version(m, e.client_host);
    warn_client_page_cache(n, m.child_flag, numrecs * length);
    c_port = m.child_port;
    a_port = m.child_async_port;

    struct in_addr address {};
    master_send_sockets[n] = start_master_send(e.client_host, c_port, &address);
    e.sync_socket = master_send_sockets[n];
    master_send_async_sockets[n] = start_master_send_async(e.client_host, a_port, address);
    e.async_socket = master_send_async_sockets[n];
    e.client_number = n;
    e.child_port = c_port;
    e.child_async_port = a_port;

    client_command who;
    make_who_am_i(who, e, n, testnum, numrecs, length);
    master_send(e.sync_socket, e.client_host, who);
    if (shift_reads && num_child > 1) {
        client_command next;
        make_neighbour(next, n, child_idents[(n + 1) % num_child]);
        master_send(e.sync_socket, e.client_host, next);
    }
    e.state = 3;

    // The ready of this client from its barrier; a failure instead ends
    // the run, naming the client.
    deadline = monotonic_now() + wait;
    int error = 0;
    for (;;) {
        if (!client_record_within(n, deadline, "reported ready")) {
            printf("Master: client %d (%s) did not report ready within %d seconds\n", n, host_of(n), wait);
            give_up(EXIT_CLUSTER_TIMEOUT);
        }
        if (!decode_master_listen(master_rcv_buf, MASTER_RECORD_SIZE, m) || m.client_number != n) continue;
        report_client_error(m);
        if (m.client_error) error = m.client_error;
        if (m.command == R_STAT_DATA && m.child_flag < 0) client_failed(m, error);
        if (m.command == R_FLAG_DATA && m.child_flag != SLOT_IDLE) break;
    }
    child_stat = slot(n);
    set_slot_flag(child_stat, SLOT_READY);
    return current_client_number;
}

void start_master_listen_loop(int count) {
    master_join_count = count;
    fflush(stdout);
    pid_t pid = fork();
    if (pid != 0) {
        if (pid < 0) {
            perror("fork");
            give_up(EXIT_CLUSTER_START);
        }
        master_listen_pid = pid;
        return;
    }
    child_signal_handling();
    sent_stop = 0;
    bool reported[MAXSTREAMS] = {};
    double closed_at[MAXSTREAMS] = {};
    const int wait = cluster_stats_wait();
    const double deadline = monotonic_now() + wait;
    while (master_join_count > 0) {
        // A client's sync connection only closes when its stream has ended:
        // figures that have not come a few seconds later will not come.
        double now = monotonic_now();
        struct pollfd fds[MAXSTREAMS + 1];
        int owner[MAXSTREAMS + 1];
        int nfds = 0;
        fds[nfds] = {master_listen_socket, POLLIN, 0};
        owner[nfds++] = -1;
        for (long long n = 0; n < num_child && n < MAXSTREAMS; n++) {
            if (reported[n]) continue;
            if (closed_at[n] > 0) {
                if (now - closed_at[n] > CLOSED_GRACE_S) {
                    printf(
                        "\nMaster: client %lld (%s) ended its connection without sending its "
                        "statistics\n",
                        n, host_of(static_cast<int>(n)));
                    _exit(EXIT_CLUSTER_CLIENT);
                }
                continue;
            }
            if (master_send_sockets[n] > 0) {
                fds[nfds] = {master_send_sockets[n], POLLIN, 0};
                owner[nfds++] = static_cast<int>(n);
            }
        }
        if (now > deadline) {
            for (long long n = 0; n < num_child && n < MAXSTREAMS; n++)
                if (!reported[n])
                    printf("\nMaster: client %lld (%s) sent no statistics within %d seconds\n", n,
                           host_of(static_cast<int>(n)), wait);
            _exit(EXIT_CLUSTER_TIMEOUT);
        }
        int r = poll(fds, static_cast<nfds_t>(nfds), 200);
        if (r <= 0) continue;
        for (int i = 1; i < nfds; i++) {
            if (!fds[i].revents) continue;
            char byte;
            ssize_t got = recv(fds[i].fd, &byte, 1, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) closed_at[owner[i]] = monotonic_now();
        }
        if (!(fds[0].revents & POLLIN)) continue;
        if (!master_listen_within(master_listen_socket, MASTER_RECORD_SIZE, monotonic_now() + 0.01)) continue;
        master_command m;
        if (!decode_master_listen(master_rcv_buf, MASTER_RECORD_SIZE, m)) continue;
        MasterAction act = master_listen_action(m, num_child);
        if (act == MASTER_IGNORE) continue;
        warn_listen_version(m);
        report_client_error(m);
        const int n = m.client_number;
        child_status *s = slot(n);
        switch (act) {
            case MASTER_STATS:
                if (reported[n]) break;
                reported[n] = true;
                if (m.child_flag < 0) {
                    printf("\nMaster: the stream of client %d (%s) failed with status %lld\n", n, host_of(n),
                           -m.child_flag);
                    _exit(EXIT_CLUSTER_CLIENT);
                }
                s->actual = m.actual;
                s->throughput = m.throughput;
                s->cputime = m.cputime;
                s->walltime = m.walltime;
                set_slot_flag(s, m.child_flag);
                std::atomic_ref<char>(*stop_flag).store(m.stop_value, std::memory_order_relaxed);
                master_join_count--;
                break;
            case MASTER_FLAG: set_slot_flag(s, m.child_flag); break;
            case MASTER_PROGRESS:
                // The status lines' count of a client still under way.
                if (!reported[n] && stream_counters && m.child_flag >= 0)
                    stream_counters[n].kb.store(m.child_flag, std::memory_order_relaxed);
                break;
            case MASTER_STOP:
                set_stop();
                distribute_stop();
                break;
            default: break;
        }
    }
    sleep(2);
    _exit(0);
}

void tell_children_begin(long long childnum) {
    client_command go;
    make_go(go, static_cast<int>(childnum));
    master_send(master_send_sockets[childnum], host_of(static_cast<int>(childnum)), go);
}

void wait_dist_join() {
    int status = 0;
    pid_t r;
    while ((r = waitpid(master_listen_pid, &status, 0)) < 0 && errno == EINTR) {
    }
    master_listen_pid = 0;
    if (r > 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        give_up(WIFEXITED(status) ? WEXITSTATUS(status) : EXIT_CLUSTER_CLIENT);
    terminate_child_async();
    current_client_number = 0;
}

void distribute_stop() {
    if (sent_stop) return;
    for (long long n = 0; n < num_child && n < MAXSTREAMS; n++) {
        client_command stop;
        make_master_stop(stop, static_cast<int>(n));
        master_send(master_send_async_sockets[n], host_of(static_cast<int>(n)), stop);
    }
    sent_stop = 1;
}

void terminate_child_async() {
    for (long long n = 0; n < num_child && n < MAXSTREAMS; n++) {
        child_idents[n].state = 1;
        client_command end;
        make_terminate(end, static_cast<int>(n));
        try_send(master_send_async_sockets[n], end);
    }
}

void cleanup_children() {
    end_listener();
    for (long long n = 0; n < num_child && n < MAXSTREAMS; n++) {
        child_ident &e = child_idents[n];
        client_command death;
        make_death(death, static_cast<int>(n));
        if (e.state == 2) {
            try_send(e.sync_socket, death);
        } else if (e.state == 3) {
            try_send(e.sync_socket, death);
            try_send(e.async_socket, death);
        }
    }
    // Every step has heard of the end; those that do not end are ended.
    reap_client_steps(5.0);
}

void cleanup_comm() {
    // A client's step ends with its client, once the phase is over.
    reap_client_steps(15.0);
    for (long long n = 0; n < num_child && n < MAXSTREAMS; n++) {
        child_ident &e = child_idents[n];
        if (master_send_sockets[n] > 0) close(master_send_sockets[n]);
        if (master_send_async_sockets[n] > 0) close(master_send_async_sockets[n]);
        master_send_sockets[n] = master_send_async_sockets[n] = -1;
        e.sync_socket = e.async_socket = -1;
    }
}
