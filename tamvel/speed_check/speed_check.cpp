// The network speed check: for each client of the client file the master
// starts this program on the client host through the remote shell, sends it
// sp_count transfers of sp_msize bytes over TCP, has it send the same back,
// and prints what each side measured.
//
// Every wait of either side is bounded by the connect retries (attempts
// times the pause), and the master also gives up on a client whose remote
// shell has ended, so a client host that dies or never answers ends the
// check with a message instead of a hang.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tamvel/cluster/cluster.h"
#include "tamvel/measure/clocks.h"
#include "tamvel/ground/config.h"
#include "tamvel/ground/long_options.h"
#include "tamvel/speed_check/speed_check.h"

// Measures TCP throughput between the master and one client at a time, with both roles in the same
// code. speed_main derives ports, transfer size and count, then either runs sp_do_child_t and
// exits, or spawns the remote copy and runs sp_do_master_t. Those two are mirror images: each
// connect on one side meets a listen on the other in a fixed order, so a step changed in one must
// change in the other. File-level variables carry the setup into the helpers, which don't return
// failures but end the process through sp_fail.
int sp_msfd, sp_mrfd;  // data sockets, closed by the abort path
// These five values are only starting points: speed_main replaces each through cluster_port before
// a socket is made.
int sp_child_listen_port = 31000;
int sp_child_esend_port = 31010;
int sp_master_listen_port = 31020;
int sp_master_esend_port = 31030;
int sp_master_results_port = 31040;

int sp_msize;
int sp_count;
// One transfer's worth of bytes, used for sending and receiving alike; every transfer starts again
// at its beginning, so nothing received is kept.
char *sp_buf;
char sp_master_host[SP_TEXT_LEN];
char sp_remote_host[SP_TEXT_LEN];
char sp_location[SP_TEXT_LEN];
char sp_remote_shell[SP_TEXT_LEN];
char sp_command[SP_COMMAND_LEN];
// The host this side connects to: the client on the master, the master on the client.
char sp_dest[SP_TEXT_LEN];
int sp_child_mode;
int sp_once;
double sp_start_time, sp_finish_time;
// Zero or less means there is no remote shell left to wait for or signal.
pid_t sp_remote_pid;
int sp_reap_wait_s = 30;
peer_set sp_peers;

namespace {

constexpr int SP_RCVBUF = 65536;
constexpr int SP_BACKLOG = 10;

int sp_remote_status;  // how the remote shell ended, once it has

// The bound of every wait: the connect retries' attempts times the pause.
long long wait_bound_us() {
    return static_cast<long long>(connect_attempts) * static_cast<long long>(channel_pause_us);
}
// Rounded up, so that a bound of 1500000 microseconds is told as 2 seconds and a bound below one
// second never as 0.
int wait_bound_s() { return static_cast<int>((wait_bound_us() + 999999) / 1000000); }

// The poll step in milliseconds, held between 1 and 1000: a pause of 200 microseconds divides to 0
// and becomes 1, since a poll of 0 would not wait at all, and a pause of 5 seconds becomes 1000,
// so the remote shell is still looked at about once a second.
int step_ms() {
    long long ms = static_cast<long long>(channel_pause_us) / 1000;
    if (ms < 1) ms = 1;
    if (ms > 1000) ms = 1000;
    return static_cast<int>(ms);
}

// Whether the master's remote shell for this check has ended.
bool remote_shell_ended() {
    // True is returned once per shell: the call that reaps it also clears sp_remote_pid, and later
    // calls stop here with false. A caller has to act on the first true.
    if (sp_remote_pid <= 0) return false;
    int status = 0;
    pid_t r = waitpid(sp_remote_pid, &status, WNOHANG);
    if (r == 0 || (r < 0 && errno == EINTR)) return false;
    // Death by a signal is coded the way shells do it, so SIGTERM (15) gives 143; -1 means waitpid
    // could not tell.
    sp_remote_status = r < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    sp_remote_pid = 0;
    return true;
}

// Waits up to wait_s seconds for the remote shell, then stops it.
void finish_remote_shell(int wait_s) {
    // Escalates in three stages: wait_s seconds of polling ten times a second, SIGTERM with about
    // two more seconds, then SIGKILL. With wait_s 0 the first loop is skipped and a shell still
    // running gets SIGTERM at once.
    if (sp_remote_pid <= 0) return;
    for (int tenths = 0; tenths < wait_s * 10; tenths++) {
        if (remote_shell_ended()) return;
        usleep(100000);
    }
    if (remote_shell_ended()) return;
    kill(sp_remote_pid, SIGTERM);
    for (int tenths = 0; tenths < 20; tenths++) {
        if (remote_shell_ended()) return;
        usleep(100000);
    }
    kill(sp_remote_pid, SIGKILL);
    // After SIGKILL the wait may block; it is repeated only when a signal interrupts it, so the
    // process is reaped and leaves no zombie.
    while (waitpid(sp_remote_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    sp_remote_pid = 0;
}

// Zero stands for "no socket" here, which is why the transfer code zeroes each variable after
// closing it: a stale number could by now belong to another descriptor.
void close_data_sockets() {
    if (sp_msfd) close(sp_msfd);
    if (sp_mrfd) close(sp_mrfd);
    sp_msfd = sp_mrfd = 0;
}

// Ends this side: the master stops its remote shell first, so nothing it
// started outlives it.
[[noreturn]] void sp_fail(int code) {
    if (!sp_child_mode) finish_remote_shell(0);
    close_data_sockets();
    exit(code);
}

// Call only after remote_shell_ended has returned true, since that call stores the status printed
// here.
[[noreturn]] void client_gone(const char *what) {
    printf("Master: the client on %s ended before %s (its remote shell returned %d)\n", sp_remote_host, what,
           sp_remote_status);
    sp_fail(EXIT_SPEED_GONE);
}

// Unlike client_gone, this is reached with the remote shell possibly still running; sp_fail then
// stops it.
[[noreturn]] void no_answer(const char *what) {
    printf("Master: no answer from %s within %d seconds while waiting for %s\n", sp_remote_host, wait_bound_s(), what);
    sp_fail(EXIT_CHANNEL_CONNECT);
}

// Reads and writes give up once nothing has moved for the wait bound.
void set_timeouts(int sock) {
    long long us = wait_bound_us();
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(us / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
    // A zero timeval would mean no timeout at all for these options, so the smallest real one is
    // used instead.
    if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Up to connect_attempts tries, a pause apart; a try that neither succeeds
// nor fails within the pause counts as one. False with errno of the last.
bool connect_with_retries(int sock, struct in_addr address, int port) {
    struct sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_addr = address;
    to.sin_port = htons(static_cast<uint16_t>(port));
    int flags = fcntl(sock, F_GETFL);
    // Non-blocking, so that a host that drops packets costs one poll step per attempt and not the
    // kernel's own, much longer, connect timeout.
    fcntl(sock, F_SETFL, flags | O_NONBLOCK);
    bool done = false;
    int err = 0;
    for (int attempt = 1; !done; attempt++) {
        bool paused = false;
        // A connection begun by an earlier attempt may have completed since; calling connect again
        // then reports EISCONN, which is success.
        if (connect(sock, reinterpret_cast<struct sockaddr *>(&to), sizeof to) == 0 || errno == EISCONN) {
            done = true;
            break;
        }
        err = errno;
        if (err == EINPROGRESS || err == EALREADY) {
            struct pollfd p = {sock, POLLOUT, 0};
            int r = poll(&p, 1, step_ms());
            paused = true;
            if (r > 0) {
                socklen_t len = sizeof err;
                // Writable only means the attempt is over; SO_ERROR tells whether it was over by
                // success (0) or by failure, and replaces EINPROGRESS in err.
                getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len);
                if (err == 0) {
                    done = true;
                    break;
                }
                // A refusal can arrive at once, so the poll has not used up the pause and the
                // sleep below is still due. Without it all attempts could be spent within moments,
                // before the other side listens.
                paused = false;
            } else {
                err = ETIMEDOUT;
            }
        }
        if (!sp_child_mode && remote_shell_ended()) client_gone("this host could connect to it");
        if (attempt >= connect_attempts) break;
        if (!paused) usleep(channel_pause_us);
    }
    // Back to blocking mode: the transfer loops and the timeouts of set_timeouts rely on it, as a
    // non-blocking read would return EAGAIN immediately and count as a failure.
    fcntl(sock, F_SETFL, flags);
    // Set last, because the fcntl above may change errno. It has a meaning only when false is
    // returned.
    errno = err;
    return done;
}

// A stream socket bound to the first free port from local_base and
// connected to host at port; who names this side in the messages.
int start_send(const char *host, int port, int local_base, struct in_addr *address_out, bool master) {
    struct in_addr address {};
    if (!resolve(host, &address)) {
        printf(master ? "Master: Bad hostname >%s<\n" : "Child: Bad hostname >%s<\n", host);
        sp_fail(EXIT_CHANNEL_HOST);
    }
    if (address_out) *address_out = address;
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0) {
        perror(master ? "Master: socket failed:" : "child: socket failed:");
        sp_fail(EXIT_CHANNEL_SEND_SOCKET);
    }
    bind_first_free(sock, local_base);
    if (!connect_with_retries(sock, address, port)) {
        // Saved first, since perror may change errno before the number is printed.
        int err = errno;
        perror(master ? "Master: connect failed\n" : "child: connect failed\n");
        printf("Error %d\n", err);
        if (master) printf("Master: %s did not answer at port %d within %d attempts\n", host, port, connect_attempts);
        close(sock);
        sp_fail(EXIT_CHANNEL_CONNECT);
    }
    set_timeouts(sock);
    return sock;
}

// Binds the first free port from *port (stored back), listens and accepts
// one connection from a peer of this check.
int listen_accept(int *port) {
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0) {
        perror("socket failed:");
        sp_fail(EXIT_CHANNEL_SOCKET);
    }
    // Room for at least a whole transfer, but never less than the system
    // gives: a fixed buffer turns the kernel's tuning off, and the check then
    // reports its own buffer's limit instead of the network's.
    int size = 0;
    socklen_t len = sizeof size;
    // A default of 131072 is left alone, one of 16384 is raised to 65536. This comes before listen
    // because accepted connections take their buffer size from the listening socket.
    if (getsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, &len) < 0 || size < SP_RCVBUF) {
        size = SP_RCVBUF;
        if (setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) < 0) perror("Error in setsockopt\n");
    }
    // The port a connection of the previous check left waiting is free.
    int one = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int want = *port;
    *port = bind_first_free(sock, want);
    if (*port != want) {
        // The other side only ever connects to the first port.
        if (!sp_child_mode)
            printf(
                "Master: port %d is in use (the listener got %d); the client connects "
                "only to %d\n",
                want, *port, want);
        close(sock);
        sp_fail(EXIT_SPEED_PORT);
    }
    listen(sock, SP_BACKLOG);
    long long waited_us = 0;
    for (;;) {
        // Short polls rather than a blocking accept, so that the elapsed wait and the remote shell
        // are both checked between them.
        struct pollfd p = {sock, POLLIN, 0};
        int r = poll(&p, 1, step_ms());
        if (r > 0) {
            struct sockaddr_in from {};
            socklen_t len = sizeof from;
            int conn = accept(sock, reinterpret_cast<struct sockaddr *>(&from), &len);
            if (conn >= 0) {
                if (from.sin_family == AF_INET && peer_allowed(sp_peers, from)) {
                    // The listener goes as soon as the right peer is in, which frees the port for
                    // a later listen; the results port is listened on twice in each check.
                    close(sock);
                    set_timeouts(conn);
                    return conn;
                }
                close(conn);  // not the peer of this check
            }
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        // Time is counted in empty polls, not read from a clock. With a pause of 10000
        // microseconds and 100 attempts, the bound is 1000000 and each poll adds 10000, so the
        // wait ends after 100 of them.
        waited_us += step_ms() * 1000LL;
        if (!sp_child_mode && remote_shell_ended()) {
            // Its last connection may be waiting already.
            struct pollfd last = {sock, POLLIN, 0};
            // A client may connect, send its data and exit before this side accepts. Going round
            // again picks that connection up; remote_shell_ended now returns false, so this branch
            // is not entered a second time.
            if (poll(&last, 1, 0) > 0) continue;
            close(sock);
            client_gone("it connected to this host");
        }
        if (waited_us >= wait_bound_us()) {
            close(sock);
            if (!sp_child_mode) no_answer("its connection");
            sp_fail(EXIT_CHANNEL_CONNECT);
        }
    }
}

// Receives sp_count transfers of sp_msize bytes, each completely; returns
// the bytes received.
long long receive_transfers(int sock) {
    long long total = 0;
    for (int i = 0; i < sp_count; i++) {
        int have = 0;
        while (have < sp_msize) {
            // TCP keeps no record boundaries, so a read may return any part of a transfer; asking
            // only for what is still missing keeps it inside sp_buf and leaves the next transfer's
            // bytes in the socket.
            ssize_t got = read(sock, sp_buf + have, static_cast<size_t>(sp_msize - have));
            if (got > 0) {
                have += static_cast<int>(got);
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            // The client has no output of its own, so its exit code is the only thing that tells a
            // closed connection from a read error.
            if (sp_child_mode) sp_fail(got == 0 ? EXIT_SPEED_CLOSED : EXIT_SPEED_READ);
            if (got == 0) {
                printf("Master: %s closed the connection after %lld of %lld bytes\n", sp_remote_host, total + have,
                       static_cast<long long>(sp_count) * sp_msize);
                sp_fail(EXIT_SPEED_CLOSED);
            }
            // Kept before printing, which may change errno and with it the choice of message
            // below.
            int err = errno;
            printf("Master error %d offset %d\n", err, have);
            // This is how the receive timeout of set_timeouts shows itself; it is taken as final,
            // not retried.
            if (err == EAGAIN || err == EWOULDBLOCK)
                printf("Master: nothing arrived from %s for %d seconds\n", sp_remote_host, wait_bound_s());
            else
                printf("Master: reading from %s failed: %s\n", sp_remote_host, strerror(err));
            sp_fail(EXIT_SPEED_READ);
        }
        total += have;
    }
    return total;
}

// Writes sp_buf sp_count times; returns the bytes written.
long long send_transfers(int sock) {
    long long total = 0;
    for (int i = 0; i < sp_count; i++) {
        int done = 0;
        while (done < sp_msize) {
            // MSG_NOSIGNAL turns a closed peer into an EPIPE error. SIGPIPE would by default kill
            // the process before sp_fail could report it and stop the remote shell.
            ssize_t put = send(sock, sp_buf + done, static_cast<size_t>(sp_msize - done), MSG_NOSIGNAL);
            if (put > 0) {
                done += static_cast<int>(put);
                continue;
            }
            if (put < 0 && errno == EINTR) continue;
            if (!sp_child_mode)
                printf("Master: sending to %s failed after %lld bytes: %s\n", sp_remote_host, total + done,
                       strerror(errno));
            sp_fail(EXIT_CHANNEL_WRITE);
        }
        total += done;
    }
    return total;
}

// An interval too short for the clock gives a rate of 0 instead of a division by zero.
double rate_of(int kilobytes, double seconds) { return seconds > 0 ? kilobytes / seconds : 0.0; }

// The client pauses like this between its steps, at most one second, to let the master reach its
// next listen; connect retries cover whatever the pause does not.
void sp_sleep() { usleep(channel_pause_us < 1000000 ? channel_pause_us : 1000000); }

}  // namespace

// The record is always SP_RESULT_SIZE bytes, text followed by zeros, so the receiver knows how
// much to read and byte order plays no part. 1024 and 2048.5 travel as "1024 2048.500000".
void sp_make_result(char (&record)[SP_RESULT_SIZE], int kilobytes, float rate) {
    memset(record, 0, sizeof record);
    snprintf(record, sizeof record, "%d %f", kilobytes, static_cast<double>(rate));
}

// The terminator is looked for first because the bytes come from the network and sscanf would
// otherwise read past the array. Both figures must parse.
bool sp_parse_result(const char (&record)[SP_RESULT_SIZE], int *kilobytes, float *rate) {
    if (!memchr(record, '\0', sizeof record)) return false;
    return sscanf(record, "%d %f", kilobytes, rate) == 2;
}

int sp_start_master_send(const char *host, int port, struct in_addr *address_out) {
    return start_send(host, port, sp_master_esend_port, address_out, true);
}

int sp_start_child_send(const char *host, int port, struct in_addr *address_out) {
    return start_send(host, port, sp_child_esend_port, address_out, false);
}

int sp_start_child_listen() { return listen_accept(&sp_child_listen_port); }

// The port is a copy, so what listen_accept stores back does not reach the caller's variable.
int sp_start_master_listen(int port) { return listen_accept(&port); }

// Opens a connection of its own for each result. The socket is not one of those close_data_sockets
// knows, so it is closed here on failure too.
void sp_send_result(int port, int kilobytes, float rate) {
    char record[SP_RESULT_SIZE];
    sp_make_result(record, kilobytes, rate);
    struct in_addr address {};
    int sock = sp_start_child_send(sp_dest, port, &address);
    size_t done = 0;
    while (done < sizeof record) {
        ssize_t put = send(sock, record + done, sizeof record - done, MSG_NOSIGNAL);
        if (put > 0) {
            done += static_cast<size_t>(put);
        } else if (!(put < 0 && errno == EINTR)) {
            close(sock);
            sp_fail(EXIT_CHANNEL_WRITE);
        }
    }
    close(sock);
}

// A which of 0 labels the figures as what the client received, anything else as what it sent. The
// value must fit the step of sp_do_master_t, as the record itself does not say.
void sp_get_result(int port, int which) {
    int sock = sp_start_master_listen(port);
    char record[SP_RESULT_SIZE];
    size_t have = 0;
    while (have < sizeof record) {
        ssize_t got = read(sock, record + have, sizeof record - have);
        if (got > 0) {
            have += static_cast<size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got == 0)
            printf("Master: %s closed the connection after %zu of the %d bytes of its result\n", sp_remote_host, have,
                   SP_RESULT_SIZE);
        else
            printf("Master: reading the result of %s failed: %s\n", sp_remote_host, strerror(errno));
        close(sock);
        sp_fail(got == 0 ? EXIT_SPEED_CLOSED : EXIT_SPEED_READ);
    }
    close(sock);
    int kilobytes = 0;
    float rate = 0;
    if (!sp_parse_result(record, &kilobytes, &rate)) {
        printf("Master: the result record from %s does not hold its two figures\n", sp_remote_host);
        sp_fail(EXIT_SPEED_RESULT);
    }
    if (which == 0)
        printf("%-20s received  %10d Kbytes @ %10.2f Kbytes/sec \n", sp_remote_host, kilobytes,
               static_cast<double>(rate));
    else
        printf("%-20s  sent     %10d Kbytes @ %10.2f Kbytes/sec \n", sp_remote_host, kilobytes,
               static_cast<double>(rate));
}

void sp_do_master_t() {
    struct in_addr address {};
    sp_msfd = sp_start_master_send(sp_dest, sp_child_listen_port, &address);
    // Started after the connection stands, so connect retries are not part of the rate.
    sp_start_time = time_so_far();
    long long sent = send_transfers(sp_msfd);
    sp_finish_time = time_so_far();
    // Closed before the result is awaited, so the client's side of this connection can finish.
    close(sp_msfd);
    sp_msfd = 0;

    sp_get_result(sp_master_results_port, 0);
    int kilobytes = static_cast<int>(sent / 1024);
    printf("%-20s  sent     %10d kbytes @ %10.2f Kbytes/sec \n", sp_master_host, kilobytes,
           rate_of(kilobytes, sp_finish_time - sp_start_time));

    // The direction turns round here. The client may already be trying this port; its retries
    // bridge the gap until the listener is up.
    sp_mrfd = sp_start_master_listen(sp_master_listen_port);
    sp_start_time = time_so_far();
    long long received = receive_transfers(sp_mrfd);
    sp_finish_time = time_so_far();

    sp_get_result(sp_master_results_port, 1);
    kilobytes = static_cast<int>(received / 1024);
    printf("%-20s received  %10d kbytes @ %10.2f Kbytes/sec \n", sp_master_host, kilobytes,
           rate_of(kilobytes, sp_finish_time - sp_start_time));

    printf("\n");
    // The client should be done after its second result, so its shell gets sp_reap_wait_s seconds
    // to end by itself before it is stopped. The next client's check then starts with no shell
    // left over.
    finish_remote_shell(sp_reap_wait_s);
    close(sp_mrfd);
    sp_mrfd = 0;
}

// The client's half, in step with sp_do_master_t: receive, report, send, report. Each connection
// the client opens goes to sp_dest, the master.
void sp_do_child_t() {
    sp_mrfd = sp_start_child_listen();
    sp_start_time = time_so_far();
    long long received = receive_transfers(sp_mrfd);
    sp_finish_time = time_so_far();
    close(sp_mrfd);
    sp_mrfd = 0;

    sp_sleep();
    // Whole kilobytes, rounded down, as on the master, so the two sides' figures compare.
    int kilobytes = static_cast<int>(received / 1024);
    sp_send_result(sp_master_results_port, kilobytes,
                   static_cast<float>(rate_of(kilobytes, sp_finish_time - sp_start_time)));

    sp_sleep();
    struct in_addr address {};
    sp_msfd = sp_start_child_send(sp_dest, sp_master_listen_port, &address);
    sp_start_time = time_so_far();
    long long sent = send_transfers(sp_msfd);
    sp_finish_time = time_so_far();
    close(sp_msfd);
    sp_msfd = 0;

    sp_sleep();
    kilobytes = static_cast<int>(sent / 1024);
    sp_send_result(sp_master_results_port, kilobytes,
                   static_cast<float>(rate_of(kilobytes, sp_finish_time - sp_start_time)));
}

int sp_build_command(long long msize, long long size, char *buffer, size_t len) {
    // The record size goes out in kilobytes and the total as given, already in kilobytes: 65536
    // and 10240 become "-r 64 -s 10240".
    int n = snprintf(buffer, len, "%s -+s -t 1 -r %d -s %d -+c %s -+t ", sp_location,
                     static_cast<int>(static_cast<int32_t>(msize) / 1024), static_cast<int>(static_cast<int32_t>(size)),
                     sp_master_host);
    // Passed on only when a port base is set, so that the remote copy derives the same five ports.
    if (n >= 0 && cluster_port_base && static_cast<size_t>(n) < len)
        n += snprintf(buffer + n, len - static_cast<size_t>(n), "--cluster-ports %d ", cluster_port_base);
    // snprintf returns the length it needed, so a value of len or more means the text was cut. The
    // buffer is emptied then, so a truncated command cannot be run.
    if (n < 0 || static_cast<size_t>(n) >= len) {
        buffer[0] = '\0';
        return -1;
    }
    return n;
}

// Runs one check. In child mode it ends the process and host and path go unused; on the master it
// returns after a completed check and exits on failure.
void speed_main(const char *host, const char *path, long long msize, long long size, int child_mode) {
    snprintf(sp_master_host, sizeof sp_master_host, "%s", controlling_host_name);
    // The ports move with the cluster's port base.
    sp_child_listen_port = cluster_port(31000);
    sp_child_esend_port = cluster_port(31010);
    sp_master_listen_port = cluster_port(31020);
    sp_master_esend_port = cluster_port(31030);
    sp_master_results_port = cluster_port(31040);
    sp_msize = static_cast<int32_t>(msize);
    // Signed 32-bit arithmetic, wrapping rather than undefined.
    uint32_t product = static_cast<uint32_t>(static_cast<int32_t>(size)) * 1024u;
    // For 10240 kilobytes and transfers of 65536 bytes this is 10485760 / 65536 = 160; a remainder
    // is dropped. A size that is not positive gives 0 and avoids the division.
    sp_count = sp_msize > 0 ? static_cast<int32_t>(product) / sp_msize : 0;
    // A total of 2097152 kilobytes wraps to a negative product; the count is then 0 and no
    // transfer is made.
    if (sp_count < 0) sp_count = 0;

    if (child_mode) {
        sp_child_mode = 1;
    } else {
        printf("\n");
        snprintf(sp_remote_host, sizeof sp_remote_host, "%s", host);
        snprintf(sp_location, sizeof sp_location, "%s", path);
    }

    // At least one byte is asked for, since calloc of zero bytes may return null without being out
    // of memory.
    sp_buf = static_cast<char *>(calloc(sp_msize > 0 ? static_cast<size_t>(sp_msize) : 1, 1));
    if (!sp_buf) {
        if (!child_mode) printf("Master: no memory for a transfer of %d bytes\n", sp_msize);
        exit(EXIT_MAIN_ALLOC);
    }

    if (child_mode) {
        // The client prints nothing. Its standard streams go to /dev/null
        // rather than being closed, so no socket takes their numbers and
        // nothing written to them can reach the wire.
        int null_fd = open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; fd++) {
            if (null_fd >= 0)
                dup2(null_fd, fd);
            else
                close(fd);
        }
        // If the open itself returned 0, 1 or 2, that descriptor is now a standard stream and has
        // to stay open.
        if (null_fd > 2) close(null_fd);
        snprintf(sp_dest, sizeof sp_dest, "%s", sp_master_host);
        // From here on listen_accept takes connections from the master's host only.
        clear_peers(sp_peers);
        if (!add_peer_host(sp_peers, sp_master_host)) exit(EXIT_CHANNEL_HOST);
        sp_do_child_t();
        free(sp_buf);
        sp_buf = nullptr;
        exit(0);
    }

    // Cleared for every client, so the host of the previous check is no longer accepted.
    clear_peers(sp_peers);
    if (!add_peer_host(sp_peers, sp_remote_host)) {
        printf("Master: Bad hostname >%s<\n", sp_remote_host);
        exit(EXIT_CHANNEL_HOST);
    }
    char remote[SP_COMMAND_LEN];
    start_args args;
    find_remote_shell(sp_remote_shell);
    // sp_command is built here for its length test; what gets started is the argument vector of
    // build_remote_argv.
    if (sp_build_command(msize, size, remote, sizeof remote) < 0 ||
        snprintf(sp_command, sizeof sp_command, "%s %s %s", sp_remote_shell, sp_remote_host, remote) >=
            static_cast<int>(sizeof sp_command)) {
        printf("Master: the start command for %s is too long\n", sp_remote_host);
        exit(EXIT_SPEED_START);
    }
    int argc = build_remote_argv(sp_remote_host, remote, args);
    if (argc < 0) {
        if (argc == -1) printf("Master: the start command for %s is too long\n", sp_remote_host);
        exit(EXIT_SPEED_START);
    }
    // Reset so that a message about this client cannot show how the previous client's shell ended.
    sp_remote_status = 0;
    sp_remote_pid = spawn_remote_start(args.argv);
    if (sp_remote_pid < 0) {
        // Back to 0, the value that means no shell is running.
        sp_remote_pid = 0;
        exit(EXIT_SPEED_START);
    }

    // The banner and the sizes are the same for all clients, so they are printed for the first one
    // only.
    if (!sp_once) {
        sp_once = 1;
        printf("***************************************************");
        printf("\n");
        printf("* >>>>>     Client Network Speed check      <<<<< *");
        printf("\n");
        printf("***************************************************\n");
        printf("\n");
        printf("Master: %s\n", sp_master_host);
        printf("Transfer size %d bytes  \n", sp_msize);
        printf("Count %d\n", sp_count);
        printf("Total size %d kbytes  \n\n", static_cast<int>(static_cast<long long>(sp_msize) * sp_count / 1024));
    }
    snprintf(sp_dest, sizeof sp_dest, "%s", sp_remote_host);
    // A head start for the remote copy to come up and listen before the first connect attempt.
    sp_sleep();
    sp_do_master_t();
    free(sp_buf);
    sp_buf = nullptr;
}

void do_speed_check(int client_flag) {
    if (client_flag) {
        speed_main(" ", " ", reclen, kilobytes64, 1);
        return;
    }
    printf("Checking %d clients\n", clients_found);
    // One client after the other, so that the checks do not share the network with each other. A
    // failed check exits the process, and the clients after it are not checked.
    for (int n = 0; n < clients_found && n < MAXSTREAMS; n++)
        speed_main(child_idents[n].client_host, child_idents[n].execute_path, reclen, kilobytes64, 0);
}
