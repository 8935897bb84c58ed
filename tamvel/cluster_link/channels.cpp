// The three channels between the master and a client: the master listen
// channel (datagrams from every client to port 20000 of the master), and
// the sync and async connections the master opens to each client.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "tamvel/cluster_link/cluster_link.h"
#include "tamvel/ground/config.h"
#include "tamvel/ground/long_options.h"
#include "tamvel/status_area/status_area.h"

// Opens, checks and uses the sockets that join a master to its clients: one datagram socket
// carries the clients' records to the master, and two stream connections per client carry the
// master's records back. A stream connection is used only after both ends have exchanged the run's
// token, and a datagram counts only if its length, sender and token all fit. Received records land
// in shared global buffers, so each one must be decoded before the next receive. Most
// unrecoverable channel failures end the process with their own exit code, while the bounded
// receives report a time-out to the caller.
int master_listen_port;              // port the master listen socket got
// A record that is refused is written here too, so the contents mean something only after
// master_listen returns or master_listen_within returns true.
char master_rcv_buf[RCV_BUF_SIZE];   // the last record the master received
int master_send_sockets[256];        // sync connection to each client
int master_send_async_sockets[256];  // async connection to each client
int s_sock, l_sock, l_async_sock;    // a client's send socket and listeners
// make_listener fills these with the wildcard address and the bound port; child_attach then
// overwrites the one it serves with the address of the accepted peer.
struct sockaddr_in child_sync_sock, child_async_sock;
char child_rcv_buf[RCV_BUF_SIZE];        // the last sync record a client received
char child_async_rcv_buf[RCV_BUF_SIZE];  // the last async record
int child_port, child_async_port;        // a client's listening ports
// The join wait also bounds the tries, whichever ends first: with TAMVEL_JOIN_WAIT=60 and
// one-second pauses, connecting stops after about 60 tries, not 301.
int connect_attempts = 301;              // 300 pauses: about five minutes
useconds_t channel_pause_us = 1000000;
long long records_dropped;      // foreign or malformed records thrown away
long long connections_dropped;  // connections closed without the run's token

// ---- Ports, token and waits ----

int cluster_port(int part_port) {
    // Moves a port by keeping its distance from MASTER_LISTEN_BASE. With a port base of 30000,
    // 20256 becomes 20256 - 20000 + 30000 = 30256; a base of 0 leaves every port as it is. Both
    // ends must use the same base, or they look for each other on different ports.
    return cluster_port_base ? part_port - MASTER_LISTEN_BASE + cluster_port_base : part_port;
}

void take_port_setting() {
    const char *v = getenv("TAMVEL_PORT_BASE");
    // An unset and an empty variable mean the same: the port base stays as it was.
    if (!v || !*v) return;
    char *end = nullptr;
    errno = 0;
    const long base = strtol(v, &end, 10);
    // errno catches a number too large for a long, *end catches trailing characters such as
    // "30000x", and end == v catches text with no number in it.
    if (errno || *end || end == v || base < PORT_BASE_MIN || base > PORT_BASE_MAX) {
        printf("tamvel: TAMVEL_PORT_BASE=%s is not a port from %d to %d\n", v, PORT_BASE_MIN, PORT_BASE_MAX);
        exit(EXIT_PORT_SETTING);
    }
    cluster_port_base = static_cast<int>(base);
}

bool make_cluster_token() {
    unsigned char bytes[CLUSTER_TOKEN_LEN / 2];
    size_t have = 0;
    // getrandom may return fewer bytes than asked for or be interrupted by a signal, so the loop
    // collects until the array is full. cluster_token is written only after that, so a failure
    // leaves the old token untouched.
    while (have < sizeof bytes) {
        const ssize_t got = getrandom(bytes + have, sizeof bytes - have, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        have += static_cast<size_t>(got);
    }
    static const char hex[] = "0123456789abcdef";
    // Each byte gives two hex digits, high half first: 0xa7 becomes 'a' then '7'.
    for (size_t i = 0; i < sizeof bytes; i++) {
        cluster_token[2 * i] = hex[bytes[i] >> 4];
        cluster_token[2 * i + 1] = hex[bytes[i] & 15];
    }
    cluster_token[CLUSTER_TOKEN_LEN] = '\0';
    return true;
}

bool token_field_matches(const char *field, size_t width) {
    if (!cluster_token[0]) return true;  // no run token: nothing to check
    // The field needs room for the token and at least one NUL after it, so a narrower field can
    // never match.
    if (width <= CLUSTER_TOKEN_LEN) return false;
    // The whole field, whatever it holds, so the time taken tells nothing.
    unsigned char diff = 0;
    // Positions past the token are compared with NUL, so a field that holds the token followed by
    // other text is refused as well.
    for (size_t i = 0; i < width; i++)
        diff |= static_cast<unsigned char>(field[i] ^ (i < CLUSTER_TOKEN_LEN ? cluster_token[i] : '\0'));
    return diff == 0;
}

// Works on the raw wire bytes before any decoding. The caller must already know that a whole
// record is there, because the field is read at a fixed offset; the receive loops test the length
// first for that reason.
bool master_record_token_ok(const char *wire) {
    return token_field_matches(wire + offsetof(master_neutral_command, client_host),
                               sizeof(master_neutral_command::client_host));
}

// The master's records carry the token in another field than the clients' do, so the two checks
// are not interchangeable.
bool client_record_token_ok(const char *wire) {
    return token_field_matches(wire + offsetof(client_neutral_command, spare_text1),
                               sizeof(client_neutral_command::spare_text1));
}

bool send_whole(int sock, const void *buf, size_t size) {
    const char *p = static_cast<const char *>(buf);
    size_t done = 0;
    while (done < size) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would by default kill the process before the caller could report anything.
        const ssize_t put = send(sock, p + done, size - done, MSG_NOSIGNAL);
        if (put > 0)
            done += static_cast<size_t>(put);
        else if (!(put < 0 && errno == EINTR))
            return false;
    }
    return true;
}

// Without a token nothing is sent and the call succeeds, which matches expect_token reading
// nothing in that case. Both ends must agree on whether the run has a token, or one would wait for
// bytes the other never sends.
bool present_token(int sock) { return !cluster_token[0] || send_whole(sock, cluster_token, CLUSTER_TOKEN_LEN); }

bool expect_token(int sock, double deadline) {
    if (!cluster_token[0]) return true;
    char got[CLUSTER_TOKEN_LEN + 1];
    // Both a close (0) and a time-out or error (-1) count as failure here; only a complete token
    // goes on to the comparison.
    if (receive_record_within(sock, got, CLUSTER_TOKEN_LEN, deadline) != 1) return false;
    got[CLUSTER_TOKEN_LEN] = '\0';
    return token_field_matches(got, sizeof got);
}

namespace {

int wait_from_env(const char *name, int fallback) {
    const char *v = getenv(name);
    if (!v || !*v) return fallback;
    char *end = nullptr;
    long s = strtol(v, &end, 10);
    // Accepts 1 second to seven days (604800). Anything else, trailing characters included,
    // silently gives the fallback: "90s" is ignored, not read as 90.
    if (*end || s < 1 || s > 86400 * 7) return fallback;
    return static_cast<int>(s);
}

}  // namespace

int cluster_join_wait() { return wait_from_env("TAMVEL_JOIN_WAIT", DEFAULT_JOIN_WAIT); }

int cluster_stats_wait() {
    // kilobytes64 / 1024 is the size in megabytes. For 10485760 kilobytes that adds 10240 seconds
    // to 3600, giving 13840.
    long long grown = DEFAULT_STATS_WAIT + kilobytes64 / 1024;
    // The cap comes before the cast to int, so a huge file cannot overflow it. wait_from_env does
    // not check its fallback, which makes this the only bound on the grown value.
    if (grown > 86400 * 7) grown = 86400 * 7;
    // A valid TAMVEL_STATS_WAIT replaces the grown wait altogether; it is not added to it.
    return wait_from_env("TAMVEL_STATS_WAIT", static_cast<int>(grown));
}

namespace {

constexpr int MASTER_LISTEN_RCVBUF = 262144;
constexpr int CHILD_LISTEN_RCVBUF = 65536;

// A failure is only reported, and the socket goes on with the buffer size the system gave it.
void set_rcvbuf(int sock, int size) {
    if (setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) < 0) perror("Error in setsockopt\n");
}

}  // namespace

bool resolve(const char *host, struct in_addr *out) {
    struct addrinfo hints {};
    // Limiting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    struct addrinfo *res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return false;
    *out = reinterpret_cast<struct sockaddr_in *>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return true;
}

namespace {

// Connects sock to (address, port), pausing between tries; false once every
// try has failed or the join wait has passed, with errno of the last.
bool connect_with_retries(int sock, struct in_addr address, int port) {
    struct sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_addr = address;
    to.sin_port = htons(static_cast<uint16_t>(port));
    const double deadline = monotonic_now() + cluster_join_wait();
    for (int attempt = 1;; attempt++) {
        if (connect(sock, reinterpret_cast<struct sockaddr *>(&to), sizeof to) == 0) return true;
        // A connect interrupted by a signal carries on in the background, so a later try can find
        // the socket already connected; that counts as success.
        if (errno == EISCONN) return true;
        if (attempt >= connect_attempts || monotonic_now() >= deadline) return false;
        // usleep may change errno, and the callers print the reason of the last failed connect.
        int saved = errno;
        usleep(channel_pause_us);
        errno = saved;
    }
}

// Reads until size bytes are in buf; a peer that closes first ends the
// process instead of leaving the caller to read the same nothing forever.
void read_record(int sock, char *buf, int size) {
    // The global receive buffers hold RCV_BUF_SIZE bytes, so a larger request is cut to that.
    if (size > RCV_BUF_SIZE) size = RCV_BUF_SIZE;
    int have = 0;
    while (have < size) {
        // A stream connection keeps no record boundaries: one record may arrive in several pieces,
        // and asking only for the remainder keeps the start of the next record out of this one.
        ssize_t got = read(sock, buf + have, size - have);
        if (got > 0) {
            have += static_cast<int>(got);
        } else if (got == 0) {
            printf("Connection closed by the peer after %d of the %d bytes of a record\n", have, size);
            exit(EXIT_CHANNEL_CLOSED);
        } else if (errno != EINTR) {
            perror("Read failed\n");
            exit(EXIT_CHANNEL_READ);
        }
    }
}

void write_record(int sock, const char *buf, size_t size) {
    if (send_whole(sock, buf, size)) return;
    perror("write failed\n");
    exit(EXIT_CHANNEL_WRITE);
}

}  // namespace

// Tries ports upwards from base and wraps at the end of the range: from 65535 the next is 0, which
// becomes 1. Any bind failure moves on to the next port, whatever its cause, so the caller must
// use the returned port and not assume it got base.
int bind_first_free(int sock, int base) {
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    int port = base & 0xffff;
    // Every port of the 16-bit range once (0 is skipped: it means any port).
    for (int tries = 0; tries < 65535; tries++) {
        if (port == 0) port = 1;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        if (bind(sock, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) == 0) return port;
        port = (port + 1) & 0xffff;
    }
    perror("bind");
    exit(EXIT_NO_PORT);
}

// ---- Master side ----

int open_master_listen() {
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        perror("socket failed:");
        exit(EXIT_CHANNEL_SOCKET);
    }
    set_rcvbuf(sock, MASTER_LISTEN_RCVBUF);
    const int want = cluster_port(MASTER_LISTEN_BASE);
    master_listen_port = bind_first_free(sock, want);
    // bind_first_free may have settled on a later port, but clients compute the master's port
    // themselves and are never told another one, so a moved socket would hear nothing.
    if (master_listen_port != want) {
        printf("Master: port %d is in use (the listen socket got %d); clients send only to %d\n", want,
               master_listen_port, want);
        close(sock);
        exit(EXIT_MASTER_PORT);
    }
    return sock;
}

// One whole record from a peer of the cluster: a datagram of another length
// or from another address is dropped and counted.
void master_listen(int sock, int size) {
    if (size > RCV_BUF_SIZE) size = RCV_BUF_SIZE;
    for (;;) {
        struct sockaddr_in from {};
        socklen_t fromlen = sizeof from;
        // The whole buffer is offered, not just size bytes, so that an overlong datagram shows its
        // length. With a size of 744, a datagram of 745 bytes returns 745 and is dropped; offering
        // only 744 would cut it to a length that seems right.
        ssize_t got =
            recvfrom(sock, master_rcv_buf, RCV_BUF_SIZE, 0, reinterpret_cast<struct sockaddr *>(&from), &fromlen);
        if (got < 0) {
            if (errno == EINTR) continue;
            perror("Read failed\n");
            exit(EXIT_CHANNEL_READ);
        }
        // The order matters: the length test comes first, so the token check reads only bytes of
        // this datagram and none left over from an earlier one.
        if (got == size && fromlen >= sizeof from && from.sin_family == AF_INET && peer_allowed(cluster_peers, from) &&
            master_record_token_ok(master_rcv_buf))
            return;
        records_dropped++;
    }
}

namespace {

// The run's token both ways on a new connection: the master presents it,
// and only the client it was given to answers with it.
void check_peer_token(int sock, const char *host, int port) {
    // The master must present first: child_attach answers only after it has received the complete
    // token, so waiting before sending would stall both ends until a time-out.
    if (present_token(sock) && expect_token(sock, monotonic_now() + TOKEN_ANSWER_WAIT_S)) return;
    printf("Master: the listener at %s port %d did not answer with the run's token\n", host, port);
    close(sock);
    exit(EXIT_CLUSTER_TIMEOUT);
}

}  // namespace

// Connects to a client's sync listener and returns the socket only after the token exchange. The
// resolved address is handed back so that the async connection can go to the same one without a
// second lookup.
int start_master_send(const char *host, int port, struct in_addr *address_out) {
    struct in_addr address {};
    if (!resolve(host, &address)) {
        printf("Master: Bad hostname >%s<\n", host);
        exit(EXIT_CHANNEL_HOST);
    }
    *address_out = address;
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        perror("Master: socket failed:");
        exit(EXIT_CHANNEL_SEND_SOCKET);
    }
    bind_first_free(sock, cluster_port(MASTER_SEND_BASE));
    if (!connect_with_retries(sock, address, port)) {
        // Saved before perror, which may change errno before the number is printed.
        int err = errno;
        perror("Master: connect failed\n");
        printf("Error %d\n", err);
        exit(EXIT_CHANNEL_CONNECT);
    }
    check_peer_token(sock, host, port);
    return sock;
}

int start_master_send_async(const char *, int port, struct in_addr address) {
    usleep(channel_pause_us);
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        perror("Master: async socket failed:");
        exit(EXIT_CHANNEL_SEND_SOCKET);
    }
    bind_first_free(sock, cluster_port(MASTER_ASYNC_BASE));
    // The async port is the one the client actually bound, so it has to be known before this call.
    if (!connect_with_retries(sock, address, port)) {
        perror("Master: async connect failed\n");
        exit(EXIT_CHANNEL_CONNECT);
    }
    check_peer_token(sock, inet_ntoa(address), port);
    return sock;
}

// Works on a copy, so the caller's record stays free of the token. The field is zeroed first
// because the receiver's check requires everything after the token to be NUL; with no token set it
// simply ends up empty.
void with_run_token(const client_command &record, client_command &out) {
    out = record;
    memset(out.spare_text1, 0, sizeof out.spare_text1);
    memcpy(out.spare_text1, cluster_token, strlen(cluster_token));
}

void master_send(int sock, const char *host, const client_command &record) {
    client_neutral_command wire;
    client_command carried;
    with_run_token(record, carried);
    // A non-null result names the field that did not fit, and nothing has been sent at that point.
    if (const char *field = encode_client_command(carried, wire)) {
        printf("Master: the value of %s for %s does not fit its field of the record\n", field, host);
        exit(EXIT_RECORD_FIELD);
    }
    write_record(sock, reinterpret_cast<const char *>(&wire), sizeof wire);
}

// ---- Client side ----

namespace {

// Binds the socket but does not listen yet: child_attach does that. Until then the master's
// connects are refused, and connect_with_retries keeps trying. The port goes out through port_out
// because it may differ from base.
int make_listener(int base, int *port_out, struct sockaddr_in *addr_out) {
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        perror("socket failed:");
        exit(EXIT_CHANNEL_SOCKET);
    }
    // Set on the listener before listen, so that the accepted connection inherits the buffer size.
    set_rcvbuf(sock, CHILD_LISTEN_RCVBUF);
    *port_out = bind_first_free(sock, base);
    memset(addr_out, 0, sizeof *addr_out);
    addr_out->sin_family = AF_INET;
    addr_out->sin_addr.s_addr = htonl(INADDR_ANY);
    addr_out->sin_port = htons(static_cast<uint16_t>(*port_out));
    return sock;
}

}  // namespace

int start_child_listen(int) {
    // Adding the client's number spreads clients on one host over different starting ports: client
    // 3 starts at 21024 + 3 = 21027 when no port base is set.
    return make_listener(cluster_port(CHILD_LISTEN_BASE) + static_cast<int>(chid), &child_port, &child_sync_sock);
}

int start_child_listen_async(int) {
    return make_listener(cluster_port(CHILD_ASYNC_BASE), &child_async_port, &child_async_sock);
}

// Accepts the master's connection before deadline (the join wait from now
// when none is given). Every connection must present the run's token, and
// nothing after it, within TOKEN_PRESENT_WAIT_S; connections are watched
// side by side, so silent ones cannot hold the master's back, and one from
// another address, without the token or too slow is closed and counted.
// -1 with ETIMEDOUT when the master has not come by the deadline.
int child_attach(int sock, int async, double deadline) {
    if (deadline <= 0) deadline = monotonic_now() + cluster_join_wait();
    listen(sock, 64);
    struct sockaddr_in *peer = async ? &child_async_sock : &child_sync_sock;
    // A connection whose token is still arriving: until is its own time limit, and got counts the
    // token bytes received so far.
    struct candidate {
        int fd;
        double until;
        size_t got;
        char token[CLUSTER_TOKEN_LEN + 1];
        struct sockaddr_in from;
    };
    constexpr int most = 16;  // connections checked at once; the oldest goes first
    candidate c[most];
    int n = 0;
    // Closes and counts one candidate, then moves the last one into its slot. Loops that call it
    // run from the highest index down, so the entry moved in is one they have already handled.
    auto drop = [&](int k) {
        close(c[k].fd);
        connections_dropped++;
        c[k] = c[--n];
    };
    for (;;) {
        const double now = monotonic_now();
        for (int k = n - 1; k >= 0; k--)
            if (now >= c[k].until) drop(k);
        if (now >= deadline) {
            while (n > 0) drop(n - 1);
            // Set after the candidates are closed, since close could otherwise change what the
            // caller sees.
            errno = ETIMEDOUT;
            return -1;
        }
        // Sleeps until the earliest of the overall deadline and the candidates' limits, so a
        // silent connection is dropped on time even when no socket has any activity.
        double wake = deadline;
        struct pollfd fds[1 + most];
        fds[0] = {sock, POLLIN, 0};
        for (int k = 0; k < n; k++) {
            fds[1 + k] = {c[k].fd, POLLIN, 0};
            if (c[k].until < wake) wake = c[k].until;
        }
        // The added millisecond makes up for the cast rounding down: with 0.4 ms left the wait
        // would be 0, and the loop would spin until the deadline.
        const int ready = poll(fds, static_cast<nfds_t>(1 + n), static_cast<int>((wake - now) * 1000) + 1);
        if (ready < 0 && errno != EINTR) return -1;
        if (ready <= 0) continue;
        // Newest first, so that a connection accepted now is not looked at
        // in this round's stale results.
        for (int k = n - 1; k >= 0; k--) {
            // Hang-ups and errors also go on to recv, which then reports the close or failure and
            // gets the candidate dropped.
            if (!(fds[1 + k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            // Asks only for the missing part of the token, so it may arrive in pieces and token is
            // never overrun. MSG_DONTWAIT keeps one connection from stalling the others.
            const ssize_t r = recv(c[k].fd, c[k].token + c[k].got, CLUSTER_TOKEN_LEN - c[k].got, MSG_DONTWAIT);
            if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (r <= 0) {
                drop(k);
                continue;
            }
            c[k].got += static_cast<size_t>(r);
            if (c[k].got < CLUSTER_TOKEN_LEN) continue;
            // The whole token and nothing after it: the master waits for the
            // answer before it sends a record.
            char extra;
            // The terminator fills the one extra byte that token_field_matches insists on.
            c[k].token[CLUSTER_TOKEN_LEN] = '\0';
            if (!token_field_matches(c[k].token, sizeof c[k].token) ||
                recv(c[k].fd, &extra, 1, MSG_DONTWAIT | MSG_PEEK) > 0) {
                drop(k);
                continue;
            }
            const int conn = c[k].fd;
            // The socket was accepted as non-blocking for the side-by-side checks, but read_record
            // treats EAGAIN as a failed read and ends the process, so the connection must block
            // again before it is handed over.
            const int flags = fcntl(conn, F_GETFL);
            if (flags < 0 || fcntl(conn, F_SETFL, flags & ~O_NONBLOCK) != 0 || !present_token(conn)) {
                drop(k);
                continue;
            }
            *peer = c[k].from;
            // Takes the chosen connection out of the table without closing it; otherwise the loop
            // that drops the rest would close and count it too.
            c[k] = c[--n];
            while (n > 0) drop(n - 1);
            // One listener serves one connection: on success it is closed and the returned socket
            // takes its place.
            close(sock);
            return conn;
        }
        if (fds[0].revents & POLLIN) {
            struct sockaddr_in from {};
            socklen_t len = sizeof from;
            const int conn =
                accept4(sock, reinterpret_cast<struct sockaddr *>(&from), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
            // An interrupted accept, or a connection that vanished before it was taken, only means
            // another round; other errors go to the caller with the listener still open.
            if (conn < 0) {
                if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
                return conn;
            }
            // The address is checked before a slot is given, so connections from foreign hosts
            // cannot crowd out candidates.
            if (from.sin_family != AF_INET || !peer_allowed(cluster_peers, from)) {
                close(conn);
                connections_dropped++;
                continue;
            }
            if (!cluster_token[0]) {
                // No token in this run: the first allowed peer is the master.
                const int flags = fcntl(conn, F_GETFL);
                if (flags >= 0) fcntl(conn, F_SETFL, flags & ~O_NONBLOCK);
                *peer = from;
                while (n > 0) drop(n - 1);
                close(sock);
                return conn;
            }
            if (n == most) drop(0);
            c[n].fd = conn;
            // The limit is fixed at accept and not extended by later bytes, so sending the token
            // slowly does not buy more time.
            c[n].until = monotonic_now() + TOKEN_PRESENT_WAIT_S;
            c[n].got = 0;
            c[n].from = from;
            n++;
        }
    }
}

// Blocks until the whole record is in; a peer that closes or a failed read ends the process inside
// read_record.
void child_listen(int sock, int size) {
    memset(child_rcv_buf, 0, sizeof child_rcv_buf);
    read_record(sock, child_rcv_buf, size);
}

void child_listen_async(int sock, int size) { read_record(sock, child_async_rcv_buf, size); }

int start_child_send(const char *host) {
    struct in_addr address {};
    if (!resolve(host, &address)) exit(EXIT_CHANNEL_HOST);
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        perror("Child: socket failed:");
        exit(EXIT_CHANNEL_SEND_SOCKET);
    }
    bind_first_free(sock, cluster_port(CHILD_SEND_BASE));
    // Connecting a datagram socket only fixes where send goes; success does not show that the
    // master is listening.
    if (!connect_with_retries(sock, address, cluster_port(MASTER_LISTEN_BASE))) {
        perror("Child: connect failed\n");
        exit(EXIT_CHANNEL_CONNECT);
    }
    return sock;
}

namespace {

// The run's token in the client-host field, which no receiver reads.
const char *encode_with_token(const master_command &record, master_neutral_command &wire) {
    master_command carried = record;
    if (cluster_token[0]) {
        memset(carried.client_host, 0, sizeof carried.client_host);
        memcpy(carried.client_host, cluster_token, strlen(cluster_token));
    }
    return encode_master_command(carried, wire);
}

}  // namespace

void child_send(int sock, const char *host, const master_command &record) {
    master_neutral_command wire;
    if (const char *field = encode_with_token(record, wire)) {
        printf("Child: the value of %s for %s does not fit its field of the record\n", field, host);
        exit(EXIT_RECORD_FIELD);
    }
    for (;;) {
        // A datagram is sent whole or not at all, so unlike send_whole there is no remainder to
        // continue with. On a connected datagram socket the error may stem from an earlier
        // datagram the master's host refused.
        ssize_t put = send(sock, &wire, sizeof wire, MSG_NOSIGNAL);
        if (put == static_cast<ssize_t>(sizeof wire)) return;
        if (put < 0 && errno == EINTR) continue;
        perror("write failed\n");
        exit(EXIT_CHANNEL_WRITE);
    }
}

void child_send_quietly(int sock, const master_command &record) {
    master_neutral_command wire;
    // A record that cannot be encoded is dropped without a message, as a failed send is.
    if (encode_with_token(record, wire)) return;
    send(sock, &wire, sizeof wire, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void stop_child_listen(int sock) { close(sock); }
void stop_child_send(int sock) { close(sock); }
void stop_master_send(int sock) { close(sock); }

// ---- Bounded receives ----

double monotonic_now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

bool readable_before(int sock, double deadline) {
    for (;;) {
        double left = deadline - monotonic_now();
        // A deadline already passed gives false even if data is waiting.
        if (left <= 0) return false;
        struct pollfd p {};
        p.fd = sock;
        p.events = POLLIN;
        // Long waits are cut into steps of at most 60 seconds, which keeps the milliseconds within
        // an int. Shorter ones round up: 0.25 s left gives 251 ms.
        int ms = left > 60.0 ? 60000 : static_cast<int>(left * 1000.0) + 1;
        int r = poll(&p, 1, ms);
        // Also true for a hang-up or an error on the socket; the caller's next read then finds out
        // which.
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

bool master_listen_within(int sock, int size, double deadline) {
    if (size > RCV_BUF_SIZE) size = RCV_BUF_SIZE;
    for (;;) {
        if (!readable_before(sock, deadline)) return false;
        struct sockaddr_in from {};
        socklen_t fromlen = sizeof from;
        // Poll can report a datagram that is gone by the time it is read, for instance after a
        // failed checksum. Without MSG_DONTWAIT this call could then block past the deadline; with
        // it the loop goes back to waiting.
        ssize_t got = recvfrom(sock, master_rcv_buf, RCV_BUF_SIZE, MSG_DONTWAIT,
                               reinterpret_cast<struct sockaddr *>(&from), &fromlen);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            perror("Read failed\n");
            exit(EXIT_CHANNEL_READ);
        }
        if (got == size && fromlen >= sizeof from && from.sin_family == AF_INET && peer_allowed(cluster_peers, from) &&
            master_record_token_ok(master_rcv_buf))
            return true;
        // A dropped record does not extend the deadline, so a stream of foreign datagrams cannot
        // keep the caller here for good.
        records_dropped++;
    }
}

// buf must have room for size bytes, as it is zeroed before anything is read.
int receive_record_within(int sock, char *buf, int size, double deadline) {
    if (size > RCV_BUF_SIZE) size = RCV_BUF_SIZE;
    memset(buf, 0, static_cast<size_t>(size));
    int have = 0;
    while (have < size) {
        // The deadline covers the whole record, not each piece. Bytes read before a time-out are
        // already taken from the connection, so a later call would start in the middle of a
        // record.
        if (!readable_before(sock, deadline)) return -1;
        ssize_t got = read(sock, buf + have, static_cast<size_t>(size - have));
        if (got > 0)
            have += static_cast<int>(got);
        else if (got == 0)
            return 0;
        else if (errno != EINTR && errno != EAGAIN)
            return -1;
    }
    return 1;
}
