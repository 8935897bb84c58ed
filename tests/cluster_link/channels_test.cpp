// The channels over loopback, each test in a network namespace of its own so
// the fixed ports are free and nothing leaves the process's own network.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tamvel/cluster/cluster.h"
#include "tamvel/ground/long_options.h"
#include "tamvel/status_area/status_area.h"
#include "tests/support/in_child.h"

using clustertest::in_child;

namespace {

in_addr loopback(const char *a = "127.0.0.1") {
    in_addr x{};
    inet_pton(AF_INET, a, &x);
    return x;
}

class Channels : public testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        if (!clustertest::private_network(why)) GTEST_SKIP() << "channel tests skipped: " << why;
        channel_pause_us = 10000;
        connect_attempts = 301;
        records_dropped = 0;
        connections_dropped = 0;
        // The master (or client) is 127.0.0.1 alone, so 127.0.0.2 is a
        // stranger.
        clear_peers(cluster_peers);
        cluster_peers.addrs[cluster_peers.count++] = loopback().s_addr;
        chid = 0;
    }
    void TearDown() override {
        channel_pause_us = 1000000;
        connect_attempts = 301;
        clear_peers(cluster_peers);
    }
};

// A socket of the given type bound to a loopback address of its own.
int socket_from(int type, const char *source) {
    int s = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr = loopback(source);
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    return s;
}

void send_to(int s, int port, const void *data, size_t len) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = loopback();
    to.sin_port = htons(port);
    EXPECT_EQ(sendto(s, data, len, 0, reinterpret_cast<sockaddr *>(&to), sizeof to), static_cast<ssize_t>(len));
}

int connect_from(const char *source, int port) {
    int s = socket_from(SOCK_STREAM, source);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = loopback();
    to.sin_port = htons(port);
    for (int i = 0; i < 200; i++) {
        if (connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) return s;
        usleep(10000);
    }
    ADD_FAILURE() << "no connection to " << port;
    return s;
}

TEST_F(Channels, PortsAreTheFirstFreeFromEachBase) {
    int listen_sock = open_master_listen();
    EXPECT_EQ(master_listen_port, 20000);

    // Two clients on one host: the second gets the next free ports.
    chid = 0;
    int taken = socket_from(SOCK_STREAM, "0.0.0.0");
    close(taken);
    int a = start_child_listen(0);
    int a_async = start_child_listen_async(0);
    EXPECT_EQ(child_port, 21024);
    EXPECT_EQ(child_async_port, 21280);
    int b = start_child_listen(0);
    int b_async = start_child_listen_async(0);
    EXPECT_EQ(child_port, 21025);
    EXPECT_EQ(child_async_port, 21281);
    chid = 5;
    int c = start_child_listen(0);
    EXPECT_EQ(child_port, 21029);

    int rcvbuf = 0;
    socklen_t len = sizeof rcvbuf;
    getsockopt(listen_sock, SOL_SOCKET, SO_RCVBUF, &rcvbuf, &len);
    EXPECT_GE(rcvbuf, 262144);
    getsockopt(a, SOL_SOCKET, SO_RCVBUF, &rcvbuf, &len);
    EXPECT_GE(rcvbuf, 65536);
    for (int s : {listen_sock, a, a_async, b, b_async, c}) close(s);
}

TEST_F(Channels, MasterWithoutPort20000SaysSoAndStops) {
    int holder = open_master_listen();
    auto r = in_child([] { open_master_listen(); });
    EXPECT_EQ(r.status, EXIT_MASTER_PORT);
    EXPECT_EQ(r.out,
              "Master: port 20000 is in use (the listen socket got 20001); clients send only to "
              "20000\n");
    close(holder);
}

TEST_F(Channels, JoinDatagramArrivesWholeAndOthersAreDropped) {
    int listen_sock = open_master_listen();
    s_sock = start_child_send("127.0.0.1");
    sockaddr_in local{};
    socklen_t len = sizeof local;
    getsockname(s_sock, reinterpret_cast<sockaddr *>(&local), &len);
    EXPECT_EQ(ntohs(local.sin_port), 20768);

    // Too short, too long, and a whole record from an address not a peer.
    int other = socket_from(SOCK_DGRAM, "127.0.0.1");
    std::string junk(100, 'j');
    send_to(other, 20000, junk.data(), junk.size());
    std::string longer(745, '\0');
    send_to(other, 20000, longer.data(), longer.size());
    master_command m;
    make_join(m, "127.0.0.1", "me", 21024, 21280);
    master_neutral_command wire;
    ASSERT_EQ(encode_master_command(m, wire), nullptr);
    int foreign = socket_from(SOCK_DGRAM, "127.0.0.2");
    send_to(foreign, 20000, &wire, sizeof wire);

    make_join(m, "127.0.0.1", "me", 21025, 21281);
    child_send(s_sock, "127.0.0.1", m);
    master_listen(listen_sock, 744);
    EXPECT_EQ(records_dropped, 3);
    master_command out;
    ASSERT_TRUE(decode_join(master_rcv_buf, 744, out));
    EXPECT_EQ(out.command, R_JOIN);
    EXPECT_EQ(out.child_port, 21025);
    EXPECT_EQ(out.child_async_port, 21281);
    EXPECT_EQ(out.proto_version, 21);
    for (int s : {listen_sock, s_sock, other, foreign}) close(s);
}

TEST_F(Channels, SyncAndAsyncRecordsArriveWhole) {
    l_sock = start_child_listen(0);
    l_async_sock = start_child_listen_async(0);
    int sync_port = child_port, async_port = child_async_port;
    int sync = -1, async = -1;
    std::thread master([&] {
        in_addr address{};
        sync = start_master_send("127.0.0.1", sync_port, &address);
        async = start_master_send_async("127.0.0.1", async_port, address);
        client_command c;
        make_go(c, 0);
        master_send(sync, "127.0.0.1", c);
        make_master_stop(c, 0);
        master_send(async, "127.0.0.1", c);
    });
    l_sock = child_attach(l_sock, 0);
    l_async_sock = child_attach(l_async_sock, 1);
    master.join();
    EXPECT_EQ(ntohs(child_sync_sock.sin_port), 20256);
    EXPECT_EQ(ntohs(child_async_sock.sin_port), 20512);

    child_listen(l_sock, 1556);
    client_command out;
    ASSERT_TRUE(decode_go(child_rcv_buf, 1556, out));
    EXPECT_EQ(client_sync_action(out), CLIENT_GO);
    child_listen_async(l_async_sock, 1556);
    ASSERT_TRUE(decode_client_listen(child_async_rcv_buf, 1556, out));
    EXPECT_EQ(client_async_action(out), CLIENT_STOP);
    EXPECT_EQ(out.stop_value, 1);
    for (int s : {l_sock, l_async_sock, sync, async}) close(s);
}

TEST_F(Channels, RecordInPiecesAndTheNextStartsAtItsOwnStart) {
    int l = start_child_listen(0);
    int port = child_port;
    client_neutral_command one, two;
    client_command c;
    make_who_am_i(c, child_ident{}, 1, 3, 16, 65536);
    ASSERT_EQ(encode_client_command(c, one), nullptr);
    make_go(c, 1);
    ASSERT_EQ(encode_client_command(c, two), nullptr);
    std::thread master([&] {
        int s = connect_from("127.0.0.1", port);
        const char *p = reinterpret_cast<const char *>(&one);
        send(s, p, 1000, 0);
        usleep(50000);
        send(s, p + 1000, 556, 0);
        send(s, &two, sizeof two, 0);
        usleep(50000);
        close(s);
    });
    int conn = child_attach(l, 0);
    child_listen(conn, 1556);
    EXPECT_EQ(memcmp(child_rcv_buf, &one, 1556), 0);
    child_listen(conn, 1556);
    EXPECT_EQ(memcmp(child_rcv_buf, &two, 1556), 0);
    master.join();
    close(conn);
}

TEST_F(Channels, PeerClosedMidRecordEndsWithAClearError) {
    int l = start_child_listen(0);
    int port = child_port;
    auto r = in_child([&] {
        std::thread master([&] {
            int s = connect_from("127.0.0.1", port);
            char part[700] = {};
            send(s, part, sizeof part, 0);
            close(s);
        });
        master.detach();
        int conn = child_attach(l, 0);
        child_listen(conn, 1556);
    });
    EXPECT_EQ(r.status, EXIT_CHANNEL_CLOSED);
    EXPECT_EQ(r.out, "Connection closed by the peer after 700 of the 1556 bytes of a record\n");
    close(l);
}

TEST_F(Channels, ClientAcceptsOnlyItsMaster) {
    int l = start_child_listen(0);
    int port = child_port;
    std::thread callers([&] {
        int stranger = connect_from("127.0.0.2", port);
        usleep(50000);
        int master = connect_from("127.0.0.1", port);
        client_command c;
        make_death(c, 0);
        client_neutral_command w;
        encode_client_command(c, w);
        send(master, &w, sizeof w, 0);
        usleep(50000);
        close(stranger);
        close(master);
    });
    int conn = child_attach(l, 0);
    EXPECT_EQ(child_sync_sock.sin_addr.s_addr, loopback().s_addr);
    child_listen(conn, 1556);
    client_command out;
    ASSERT_TRUE(decode_go(child_rcv_buf, 1556, out));
    EXPECT_EQ(client_sync_action(out), CLIENT_END);
    EXPECT_EQ(connections_dropped, 1);
    callers.join();
    close(conn);
}

TEST_F(Channels, FailuresEndWithTheirMessagesAndCodes) {
    connect_attempts = 3;
    auto r = in_child([] {
        in_addr a{};
        start_master_send("127.0.0.1", 21999, &a);
    });
    EXPECT_EQ(r.status, EXIT_CHANNEL_CONNECT);
    EXPECT_EQ(r.err, "Master: connect failed\n: Connection refused\n");
    EXPECT_EQ(r.out, "Error 111\n");

    r = in_child([] { start_master_send_async("127.0.0.1", 21999, loopback()); });
    EXPECT_EQ(r.status, EXIT_CHANNEL_CONNECT);
    EXPECT_EQ(r.err, "Master: async connect failed\n: Connection refused\n");

    r = in_child([] {
        in_addr a{};
        start_master_send("no-such-host.invalid", 21024, &a);
    });
    EXPECT_EQ(r.status, EXIT_CHANNEL_HOST);
    EXPECT_EQ(r.out, "Master: Bad hostname >no-such-host.invalid<\n");

    r = in_child([] { start_child_send("no-such-host.invalid"); });
    EXPECT_EQ(r.status, EXIT_CHANNEL_HOST);
    EXPECT_EQ(r.out, "");

    r = in_child([] { child_listen(-1, 1556); });
    EXPECT_EQ(r.status, EXIT_CHANNEL_READ);
    EXPECT_EQ(r.err, "Read failed\n: Bad file descriptor\n");

    r = in_child([] {
        client_command c{};
        c.oflag = 12;
        int s = socket(AF_INET, SOCK_STREAM, 0);
        master_send(s, "node1", c);
    });
    EXPECT_EQ(r.status, EXIT_RECORD_FIELD);
    EXPECT_EQ(r.out, "Master: the value of oflag for node1 does not fit its field of the record\n");

    r = in_child([] {
        client_command c{};
        int s = socket(AF_INET, SOCK_STREAM, 0);
        master_send(s, "node1", c);
    });
    EXPECT_EQ(r.status, EXIT_CHANNEL_WRITE);
    EXPECT_EQ(r.err.rfind("write failed\n: ", 0), 0u) << r.err;
}

TEST(Peers, LoopbackCountsOnlyWhenAPeerIsThisHost) {
    peer_set set;
    clear_peers(set);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr = loopback("127.0.0.1");
    EXPECT_FALSE(peer_allowed(set, from));  // nobody until filled

    ASSERT_TRUE(add_peer_host(set, "10.213.7.9"));
    EXPECT_FALSE(set.loopback);
    EXPECT_FALSE(peer_allowed(set, from));
    from.sin_addr = loopback("10.213.7.9");
    EXPECT_TRUE(peer_allowed(set, from));
    from.sin_addr = loopback("10.213.7.10");
    EXPECT_FALSE(peer_allowed(set, from));

    ASSERT_TRUE(add_peer_host(set, "127.0.0.1"));
    EXPECT_TRUE(set.loopback);
    from.sin_addr = loopback("127.0.1.1");
    EXPECT_TRUE(peer_allowed(set, from));
}

TEST_F(Channels, PeerNameThatDoesNotResolve) {
    peer_set set;
    clear_peers(set);
    EXPECT_FALSE(add_peer_host(set, "no-such-host.invalid"));
    EXPECT_EQ(set.count, 0);
}

}  // namespace

namespace {

const char TOKEN[] = "00112233445566778899aabbccddeeff";

// A client-to-master record with whatever text stands in its token field.
master_neutral_command stats_with(const char *token_text) {
    master_command m;
    make_stats(m, 1, 0, 6e38, 1024, 0, 1, 0, 2, 0);
    snprintf(m.client_host, sizeof m.client_host, "%s", token_text);
    master_neutral_command w;
    EXPECT_EQ(encode_master_command(m, w), nullptr);
    return w;
}

}  // namespace

// With the run's token set, a record without it, or with another run's, is
// dropped and counted however well formed and from whichever peer; a
// connection that does not present it is closed, and the master hears it
// back from the client it connects to.
TEST_F(Channels, RunTokenGuardsEveryRecordAndConnection) {
    snprintf(cluster_token, sizeof cluster_token, "%s", TOKEN);
    int listen_sock = open_master_listen();
    int peer = socket_from(SOCK_DGRAM, "127.0.0.1");
    // The token with more after it is not the token.
    for (const char *forged : {"", "ffffffffffffffffffffffffffffffff", "00112233445566778899aabbccddeef",
                               "00112233445566778899aabbccddeeffxyz"}) {
        master_neutral_command w = stats_with(forged);
        send_to(peer, 20000, &w, sizeof w);
    }
    s_sock = start_child_send("127.0.0.1");
    // A client whose own host name is longer than the token still joins:
    // the token takes the whole field, none of the name is left after it.
    master_command join;
    make_join(join, "127.0.0.1", std::string(40, 'h').c_str(), 21024, 21280);
    child_send(s_sock, "127.0.0.1", join);
    ASSERT_TRUE(master_listen_within(listen_sock, 744, monotonic_now() + 5));
    EXPECT_EQ(records_dropped, 4);
    master_command real;
    make_stats(real, 1, 1, 1000, 1024, 0, 1, 0, 2, 0);
    child_send(s_sock, "127.0.0.1", real);
    ASSERT_TRUE(master_listen_within(listen_sock, 744, monotonic_now() + 5));
    EXPECT_EQ(records_dropped, 4);
    master_command out;
    ASSERT_TRUE(decode_master_listen(master_rcv_buf, 744, out));
    EXPECT_EQ(out.client_number, 1);
    EXPECT_FLOAT_EQ(out.throughput, 1000);

    // The master's records carry it; one without it is not the master's.
    client_command go;
    make_go(go, 0);
    client_command carried;
    with_run_token(go, carried);
    client_neutral_command wire;
    ASSERT_EQ(encode_client_command(carried, wire), nullptr);
    EXPECT_TRUE(client_record_token_ok(reinterpret_cast<const char *>(&wire)));
    ASSERT_EQ(encode_client_command(go, wire), nullptr);
    EXPECT_FALSE(client_record_token_ok(reinterpret_cast<const char *>(&wire)));

    // A squatter from the master's own address that does not present the
    // token is closed; the master, which does, is accepted and answered.
    records_dropped = connections_dropped = 0;
    int l = start_child_listen(0);
    const int port = child_port;
    std::string squatter_heard = "unset", master_heard;
    std::thread callers([&] {
        int squatter = connect_from("127.0.0.1", port);
        client_neutral_command w{};
        send(squatter, &w, sizeof w, MSG_NOSIGNAL);
        char b[64];
        const ssize_t n = recv(squatter, b, sizeof b, 0);
        squatter_heard = n > 0 ? std::string(b, static_cast<size_t>(n)) : "";
        close(squatter);
        int master = connect_from("127.0.0.1", port);
        send(master, TOKEN, 32, 0);
        char echo[32];
        if (recv(master, echo, sizeof echo, MSG_WAITALL) == 32) master_heard.assign(echo, 32);
        close(master);
    });
    int conn = child_attach(l, 0);
    callers.join();
    EXPECT_GE(conn, 0);
    EXPECT_EQ(squatter_heard, "") << "closed without a word";
    EXPECT_EQ(master_heard, TOKEN);
    EXPECT_EQ(connections_dropped, 1);
    if (conn >= 0) close(conn);

    // A listener that does not answer with the token is not the client.
    int fake = start_child_listen(0);
    const int fake_port = child_port;
    listen(fake, 4);
    std::thread closer([&] {
        int c = accept(fake, nullptr, nullptr);
        if (c >= 0) close(c);
    });
    auto r = in_child([&] {
        in_addr a{};
        start_master_send("127.0.0.1", fake_port, &a);
    });
    closer.join();
    EXPECT_EQ(r.status, EXIT_CLUSTER_TIMEOUT);
    EXPECT_EQ(r.out, "Master: the listener at 127.0.0.1 port " + std::to_string(fake_port) +
                         " did not answer with the run's token\n");
    for (int s : {listen_sock, peer, s_sock, fake}) close(s);
    cluster_token[0] = '\0';
}

// Strangers from the master's own address that hold silent connections
// cannot make the master miss its wait: the connections are watched side by
// side and each is dropped after its short wait, a token followed by more
// bytes is refused, and with no master at all the attach ends at its
// deadline.
TEST_F(Channels, SilentConnectionsCannotHoldTheMasterBack) {
    snprintf(cluster_token, sizeof cluster_token, "%s", TOKEN);
    int l = start_child_listen(0);
    const int port = child_port;
    std::string master_heard;
    double master_waited = -1;
    std::vector<int> silent;
    std::thread callers([&] {
        for (int i = 0; i < 4; i++) silent.push_back(connect_from("127.0.0.1", port));
        // A forger that knows the length: the token's size of other bytes,
        // and one that sends a record's worth after 32 bytes.
        int wrong = connect_from("127.0.0.1", port);
        send(wrong, std::string(32, 'f').data(), 32, 0);
        int longer = connect_from("127.0.0.1", port);
        send(longer, (std::string(TOKEN) + "and more").data(), 40, 0);
        usleep(100000);
        const auto t0 = std::chrono::steady_clock::now();
        int master = connect_from("127.0.0.1", port);
        send(master, TOKEN, 32, 0);
        char echo[32];
        if (recv(master, echo, sizeof echo, MSG_WAITALL) == 32) master_heard.assign(echo, 32);
        master_waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        close(master);
        close(wrong);
        close(longer);
    });
    int conn = child_attach(l, 0, monotonic_now() + 20);
    callers.join();
    for (int s : silent) close(s);
    EXPECT_GE(conn, 0);
    EXPECT_EQ(master_heard, TOKEN);
    EXPECT_LT(master_waited, 0.8) << "the master waited behind the silent connections";
    // The forger and the longer token at once, the four silent ones when
    // the master was taken.
    EXPECT_EQ(connections_dropped, 6);
    if (conn >= 0) close(conn);

    // Nobody comes: the attach ends at its deadline, not in accept for ever.
    int lonely = start_child_listen(0);
    const auto t0 = std::chrono::steady_clock::now();
    errno = 0;
    EXPECT_EQ(child_attach(lonely, 0, monotonic_now() + 1.0), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 3.0);
    close(lonely);
    cluster_token[0] = '\0';
}

// The connect attempts to a client end with the join wait, however many
// the attempt count would still allow.
TEST_F(Channels, ConnectAttemptsEndWithTheJoinWait) {
    channel_pause_us = 200000;  // 301 attempts: a minute without the bound
    setenv("TAMVEL_JOIN_WAIT", "1", 1);
    const auto start = std::chrono::steady_clock::now();
    auto r = in_child([] {
        in_addr a{};
        start_master_send("127.0.0.1", 21999, &a);
    });
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    unsetenv("TAMVEL_JOIN_WAIT");
    EXPECT_EQ(r.status, EXIT_CHANNEL_CONNECT);
    EXPECT_LT(took, 4.0);
    EXPECT_GE(took, 0.9);
}

// The port base moves every port, the master's own first.
TEST_F(Channels, PortBaseMovesEveryPort) {
    setenv("TAMVEL_PORT_BASE", "23000", 1);
    take_port_setting();
    unsetenv("TAMVEL_PORT_BASE");
    EXPECT_EQ(cluster_port(20000), 23000);
    EXPECT_EQ(cluster_port(21024), 24024);
    EXPECT_EQ(cluster_port(31040), 34040);
    int listen_sock = open_master_listen();
    EXPECT_EQ(master_listen_port, 23000);
    chid = 3;
    int l = start_child_listen(0);
    EXPECT_EQ(child_port, 24027);
    int a = start_child_listen_async(0);
    EXPECT_EQ(child_async_port, 24280);
    for (int s : {listen_sock, l, a}) close(s);
    for (const char *bad : {"80", "54001", "2x", "-1"}) {
        setenv("TAMVEL_PORT_BASE", bad, 1);
        auto r = in_child([] { take_port_setting(); });
        EXPECT_EQ(r.status, 98) << bad;
        EXPECT_EQ(r.out, std::string("tamvel: TAMVEL_PORT_BASE=") + bad + " is not a port from 1024 to 54000\n");
    }
    unsetenv("TAMVEL_PORT_BASE");
    cluster_port_base = 0;
    EXPECT_EQ(cluster_port(20000), 20000);
}
