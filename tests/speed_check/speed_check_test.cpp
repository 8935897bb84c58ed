// The network speed check: whole runs of the built program against clients
// started through a stand-in remote shell on this host (each test in a
// network of its own, so the fixed ports are free), the failure paths of
// both sides, and a run over ssh between namespace hosts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tamvel/cluster/cluster.h"
#include "tamvel/ground/config.h"
#include "tamvel/run_control/driver.h"
#include "tamvel/speed_check/speed_check.h"
#include "tests/support/in_child.h"
#include "tests/support/netns_hosts.h"
#include "tests/support/run_program.h"

namespace {

using testsupport::RunResult;
using testsupport::ScratchDir;

const char kBanner[] =
    "***************************************************\n"
    "* >>>>>     Client Network Speed check      <<<<< *\n"
    "***************************************************\n"
    "\n";

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line + "\n");
    return out;
}

// One result line: the host, the kilobytes and the rate, checked to be
// exactly what the line's format prints for them.
struct Figure {
    std::string host;
    int kilobytes = -1;
    double rate = -1;
};

bool parse_figure(const std::string &line, const char *format, const char *word, Figure &f) {
    char host[256] = {};
    int kb = 0;
    double rate = 0;
    std::string pattern = std::string("%255s ") + word + " %d %*s @ %lf";
    if (sscanf(line.c_str(), pattern.c_str(), host, &kb, &rate) != 3) return false;
    char again[512];
    snprintf(again, sizeof again, format, host, kb, rate);
    if (line != again) return false;
    f = {host, kb, rate};
    return true;
}

// The four lines of one client's check, in order; false when a line is
// not in its exact form.
struct Check {
    Figure client_received, master_sent, client_sent, master_received;
};

bool parse_check(const std::vector<std::string> &lines, size_t at, Check &c) {
    if (at + 4 > lines.size()) return false;
    return parse_figure(lines[at], "%-20s received  %10d Kbytes @ %10.2f Kbytes/sec \n", "received",
                        c.client_received) &&
           parse_figure(lines[at + 1], "%-20s  sent     %10d kbytes @ %10.2f Kbytes/sec \n", "sent", c.master_sent) &&
           parse_figure(lines[at + 2], "%-20s  sent     %10d Kbytes @ %10.2f Kbytes/sec \n", "sent", c.client_sent) &&
           parse_figure(lines[at + 3], "%-20s received  %10d kbytes @ %10.2f Kbytes/sec \n", "received",
                        c.master_received);
}

// Checks the whole output of a run: the count line, the banner once, and
// per client an empty line, its four lines and an empty line. Each check's
// figures are returned.
std::vector<Check> expect_run(const std::string &out, const std::vector<std::string> &clients,
                              const std::string &master, int msize, int count) {
    std::vector<Check> checks;
    std::string head = "Checking " + std::to_string(clients.size()) + " clients\n\n" + kBanner + "Master: " + master +
                       "\n" + "Transfer size " + std::to_string(msize) + " bytes  \n" + "Count " +
                       std::to_string(count) + "\n" + "Total size " +
                       std::to_string(static_cast<long long>(msize) * count / 1024) + " kbytes  \n\n";
    EXPECT_EQ(out.substr(0, head.size()), head);
    if (out.compare(0, head.size(), head) != 0) return checks;
    auto lines = lines_of(out.substr(head.size()));
    EXPECT_EQ(lines.size(), clients.size() * 6 - 1) << out;
    size_t at = 0;
    for (size_t i = 0; i < clients.size(); i++) {
        if (i > 0) {
            // The empty line that ends a check and the one that starts the next.
            EXPECT_EQ(at + 1 < lines.size() ? lines[at] + lines[at + 1] : "", "\n\n") << out;
            at += 2;
        }
        Check c;
        EXPECT_TRUE(parse_check(lines, at, c)) << "client " << i << ":\n" << out;
        EXPECT_EQ(c.client_received.host, clients[i]);
        EXPECT_EQ(c.client_sent.host, clients[i]);
        EXPECT_EQ(c.master_sent.host, master);
        EXPECT_EQ(c.master_received.host, master);
        checks.push_back(c);
        at += 4;
    }
    EXPECT_EQ(at < lines.size() ? lines[at] : "", "\n") << out;
    EXPECT_EQ(out.back(), '\n');
    return checks;
}

void expect_moved(const Check &c, int kilobytes) {
    // What one side sent is what the other received, in each direction.
    EXPECT_EQ(c.master_sent.kilobytes, kilobytes);
    EXPECT_EQ(c.client_received.kilobytes, kilobytes);
    EXPECT_EQ(c.client_sent.kilobytes, kilobytes);
    EXPECT_EQ(c.master_received.kilobytes, kilobytes);
    for (const Figure *f : {&c.client_received, &c.master_sent, &c.client_sent, &c.master_received})
        if (kilobytes > 0)
            EXPECT_GT(f->rate, 0) << f->host;
        else
            EXPECT_EQ(f->rate, 0) << f->host;
}

std::string script(const ScratchDir &dir, const std::string &name, const std::string &body) {
    std::string path = dir.file(name);
    testsupport::write_file(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    return path;
}

std::string client_file(const ScratchDir &dir, int clients) {
    std::string text = "# speed check clients\n";
    for (int i = 0; i < clients; i++) text += std::string("localhost /tmp ") + TAMVEL_BIN + "\n";
    testsupport::write_file(dir.file("clients"), text);
    return dir.file("clients");
}

bool process_gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

pid_t pid_in(const std::string &path) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string text = testsupport::read_file(path);
        if (!text.empty() && text.back() == '\n') return std::stoi(text);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

// Each test in a network of its own, so the check's fixed ports are free
// and nothing leaves this host.
class SpeedCheck : public testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        if (!clustertest::private_network(why)) GTEST_SKIP() << "speed check tests skipped: " << why;
    }
    void TearDown() override {
        connect_attempts = 301;
        channel_pause_us = 1000000;
    }

    RunResult master(const std::vector<std::string> &args, const std::string &rsh, int timeout_s = 120) {
        std::vector<std::string> all = {"-+h", "localhost"};
        all.insert(all.end(), args.begin(), args.end());
        return testsupport::run(TAMVEL_BIN, all, dir.path(), timeout_s, {"RSH=" + rsh});
    }

    ScratchDir dir;
};

TEST_F(SpeedCheck, ThreeClientsThroughTheStandInShell) {
    // The stand-in remote shell, logging how each client was started.
    std::string rsh =
        script(dir, "rsh", "echo \"$*\" >> " + dir.file("started") + "\nexec " + LOCAL_RSH_SCRIPT + " \"$@\"\n");
    RunResult r = master({"-+m", client_file(dir, 3), "-+t", "-r", "64", "-s", "1024"}, rsh);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto checks = expect_run(r.out, {"localhost", "localhost", "localhost"}, "localhost", 65536, 16);
    ASSERT_EQ(checks.size(), 3u);
    for (const auto &c : checks) expect_moved(c, 1024);
    std::string start = std::string("localhost -n ") + TAMVEL_BIN + " -+s -t 1 -r 64 -s 1024 -+c localhost -+t \n";
    EXPECT_EQ(testsupport::read_file(dir.file("started")), start + start + start);
}

TEST_F(SpeedCheck, FileSmallerThanOneTransferMovesNothing) {
    RunResult r = master({"-+m", client_file(dir, 1), "-+t", "-r", "64", "-s", "32"}, LOCAL_RSH_SCRIPT);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto checks = expect_run(r.out, {"localhost"}, "localhost", 65536, 0);
    ASSERT_EQ(checks.size(), 1u);
    expect_moved(checks[0], 0);
}

TEST_F(SpeedCheck, ClientKilledMidTransferEndsTheMasterWithAnError) {
    // The client is killed 1.3 s after its start: the master has been
    // sending its 1.9 GB for about 0.3 s.
    std::string rsh = script(dir, "rsh",
                             "shift; [ \"$1\" = -n ] && shift\n"
                             "/bin/sh -c \"exec $*\" </dev/null &\n"
                             "sleep 1.3; kill -9 $!; wait $!; exit 0\n");
    auto begun = std::chrono::steady_clock::now();
    RunResult r = master({"-+m", client_file(dir, 2), "-+t", "-r", "64", "-s", "2000000"}, rsh);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.status, 128 + SIGKILL);
    // One check began, and ended with a line about its client.
    auto lines = lines_of(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("Master: ", 0), 0u) << r.out;
    EXPECT_NE(lines.back().find("localhost"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Count 31250\n"), r.out.rfind("Count 31250\n"));
    EXPECT_LT(took, 30) << r.out;
}

// The master's bounded waits, run in this process with short retries.
TEST_F(SpeedCheck, ClientHostThatNeverAnswersEndsItsCheckAndItsShell) {
    // A remote shell that never starts anything and never returns.
    std::string pidfile = dir.file("rsh.pid");
    std::string rsh = script(dir, "rsh", "echo $$ > " + pidfile + "\nexec sleep 600\n");
    auto begun = std::chrono::steady_clock::now();
    auto r = clustertest::in_child([&] {
        setenv("RSH", rsh.c_str(), 1);
        snprintf(controlling_host_name, sizeof controlling_host_name, "localhost");
        connect_attempts = 5;
        channel_pause_us = 100000;
        speed_main("localhost", TAMVEL_BIN, 65536, 64, 0);
    });
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    EXPECT_EQ(r.status, EXIT_CHANNEL_CONNECT) << r.out << r.err;
    EXPECT_NE(r.err.find("Master: connect failed\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("\nError 111\nMaster: localhost did not answer at port 31000 within 5 "
                         "attempts\n"),
              std::string::npos)
        << r.out;
    EXPECT_LT(took, 10);
    pid_t shell = pid_in(pidfile);
    ASSERT_GT(shell, 0);
    EXPECT_TRUE(process_gone(shell)) << "the remote shell still runs";
}

TEST_F(SpeedCheck, RemoteShellThatOutlivesItsCheckIsStopped) {
    std::string pidfile = dir.file("rsh.pid");
    std::string rsh =
        script(dir, "rsh", std::string("echo $$ > ") + pidfile + "\n" + LOCAL_RSH_SCRIPT + " \"$@\"\nexec sleep 600\n");
    auto r = clustertest::in_child([&] {
        setenv("RSH", rsh.c_str(), 1);
        snprintf(controlling_host_name, sizeof controlling_host_name, "localhost");
        sp_reap_wait_s = 1;
        speed_main("localhost", TAMVEL_BIN, 65536, 64, 0);
        printf("returned\n");
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 16u) << r.out;
    Check c;
    EXPECT_TRUE(parse_check(lines, 10, c)) << r.out;
    expect_moved(c, 64);
    EXPECT_EQ(lines[14] + lines[15], "\nreturned\n");
    pid_t shell = pid_in(pidfile);
    ASSERT_GT(shell, 0);
    EXPECT_TRUE(process_gone(shell)) << "the remote shell still runs";
}

// A listener that did not get its first port stops: the other side only
// ever connects to that one.
TEST_F(SpeedCheck, ListenerWithoutItsFirstPortStops) {
    int taken = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(31000);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    RunResult client =
        testsupport::run(TAMVEL_BIN, {"-+c", "localhost", "-+t", "-r", "64", "-s", "64"}, dir.path(), 30);
    EXPECT_EQ(client.status, EXIT_SPEED_PORT);
    EXPECT_EQ(client.out + client.err, "");  // the client prints nothing

    auto m = clustertest::in_child([] {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in b {};
        b.sin_family = AF_INET;
        b.sin_port = htons(31020);
        if (bind(s, reinterpret_cast<sockaddr *>(&b), sizeof b) != 0 || listen(s, 1) != 0) _exit(90);
        sp_start_master_listen(31020);
    });
    EXPECT_EQ(m.status, EXIT_SPEED_PORT);
    EXPECT_EQ(m.out,
              "Master: port 31020 is in use (the listener got 31021); the client connects "
              "only to 31020\n");
    close(taken);
}

// Connects to 127.0.0.1:port, retrying while nobody listens yet.
int connect_loopback(int port) {
    for (int i = 0; i < 200; i++) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) return s;
        close(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

// A listener of the check takes only its peer: a connection from a third
// address is closed, and the peer's is the one accepted.
TEST_F(SpeedCheck, ListenerClosesAConnectionFromAThirdAddress) {
    clear_peers(sp_peers);
    in_addr lo{};
    inet_pton(AF_INET, "127.0.0.1", &lo);
    sp_peers.addrs[sp_peers.count++] = lo.s_addr;
    auto from = [](const char *source) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, source, &a.sin_addr);
        EXPECT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(31020);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < 200 && connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return s;
    };
    int stranger = -1, peer = -1;
    std::string stranger_saw = "unset";
    std::thread callers([&] {
        stranger = from("127.0.0.2");
        char b[8];
        const ssize_t n = recv(stranger, b, sizeof b, 0);
        stranger_saw = n == 0 ? "closed" : n < 0 ? "reset" : "data";
        peer = from("127.0.0.1");
        send(peer, "x", 1, 0);
    });
    const int conn = sp_start_master_listen(31020);
    callers.join();
    EXPECT_TRUE(stranger_saw == "closed" || stranger_saw == "reset") << stranger_saw;
    char got = 0;
    EXPECT_EQ(recv(conn, &got, 1, 0), 1);
    EXPECT_EQ(got, 'x') << "the accepted connection is the peer's";
    for (int s : {conn, stranger, peer}) close(s);
    clear_peers(sp_peers);
}

TEST_F(SpeedCheck, ClientWhoseMasterClosesEarlyEndsWithAnError) {
    // Two transfers of 65536 bytes are due; 70000 bytes come.
    RunResult client;
    std::thread run([&] {
        client = testsupport::run(TAMVEL_BIN, {"-+c", "localhost", "-+t", "-r", "64", "-s", "128"}, dir.path(), 30);
    });
    int s = connect_loopback(31000);
    ASSERT_GE(s, 0);
    std::vector<char> data(70000, 0);
    ASSERT_EQ(write(s, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(s);
    run.join();
    EXPECT_EQ(client.status, EXIT_SPEED_CLOSED);
    EXPECT_EQ(client.out + client.err, "");
}

TEST_F(SpeedCheck, ResultRecords) {
    char record[SP_RESULT_SIZE];
    memset(record, 'x', sizeof record);
    sp_make_result(record, 1024, 1234.5f);
    EXPECT_STREQ(record, "1024 1234.500000");
    for (size_t i = strlen(record); i < sizeof record; i++) ASSERT_EQ(record[i], 0) << i;
    int kb = 0;
    float rate = 0;
    ASSERT_TRUE(sp_parse_result(record, &kb, &rate));
    EXPECT_EQ(kb, 1024);
    EXPECT_FLOAT_EQ(rate, 1234.5f);

    // What the master makes of a record that is cut short or unreadable.
    struct Case {
        std::string sent;
        int status;
        std::string out;
    } cases[] = {
        {std::string(100, '7'), EXIT_SPEED_CLOSED,
         "Master: localhost closed the connection after 100 of the 1024 bytes of its result\n"},
        {std::string(1024, '7'), EXIT_SPEED_RESULT,
         "Master: the result record from localhost does not hold its two figures\n"},
        {std::string("fast") + std::string(1020, '\0'), EXIT_SPEED_RESULT,
         "Master: the result record from localhost does not hold its two figures\n"},
        {std::string("1024 99.5") + std::string(1015, '\0'), 0,
         "localhost            received        1024 Kbytes @      99.50 Kbytes/sec \n"},
    };
    for (const auto &c : cases) {
        // The peer is a process of its own, so the master's side forks
        // from a process with one thread.
        pid_t peer = fork();
        if (peer == 0) {
            int s = connect_loopback(31040);
            if (s >= 0 && write(s, c.sent.data(), c.sent.size()) < 0) _exit(1);
            _exit(0);
        }
        ASSERT_GT(peer, 0);
        auto r = clustertest::in_child([] {
            snprintf(sp_remote_host, sizeof sp_remote_host, "localhost");
            clear_peers(sp_peers);
            add_peer_host(sp_peers, "localhost");
            sp_get_result(31040, 0);
        });
        waitpid(peer, nullptr, 0);
        EXPECT_EQ(r.status, c.status) << c.out;
        EXPECT_EQ(r.out, c.out);
    }
}

// The start vector of a check: the remote shell's words, the host, "-n"
// and the command as one word; a host that could be taken for an option or
// a master name a shell would interpret is refused.
TEST(SpeedCheckStart, CommandAndItsVector) {
    auto r = clustertest::in_child([] {
        setenv("RSH", "ssh -F /etc/cfg", 1);
        snprintf(controlling_host_name, sizeof controlling_host_name, "node0");
        snprintf(sp_master_host, sizeof sp_master_host, "node0");
        snprintf(sp_location, sizeof sp_location, "/opt/t");
        char remote[SP_COMMAND_LEN];
        if (sp_build_command(65536, 1024, remote, sizeof remote) < 0) _exit(90);
        printf("[%s]\n", remote);
        start_args a;
        int n = build_remote_argv("node1", remote, a);
        for (int i = 0; i < n; i++) printf("<%s>", a.argv[i]);
        printf(" %d %d\n", n, a.argv[n] == nullptr);
        printf("%d\n", build_remote_argv("-oProxyCommand=x", remote, a));
        printf("%d\n", build_remote_argv("node1;x", remote, a));
        snprintf(controlling_host_name, sizeof controlling_host_name, "node0;x");
        printf("%d\n", build_remote_argv("node1", remote, a));
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "[/opt/t -+s -t 1 -r 64 -s 1024 -+c node0 -+t ]\n"
              "<ssh><-F></etc/cfg><node1><-n></opt/t -+s -t 1 -r 64 -s 1024 -+c node0 -+t > 6 1\n"
              "The client host name \"-oProxyCommand=x\" holds a character no host name has\n-2\n"
              "The client host name \"node1;x\" holds a character no host name has\n-2\n"
              "The master's host name \"node0;x\" holds a character no host name has\n-2\n");
}

// The whole check over ssh between namespace hosts, each with its own
// address, host name and OpenSSH server.
TEST(SpeedCheckHosts, OverSshBetweenNamespaceHosts) {
    testsupport::NetnsHosts hosts({"master", "node1", "node2", "node3"});
    if (hosts.skipped()) GTEST_SKIP() << hosts.why();
    ASSERT_TRUE(hosts.ready()) << hosts.why();
    ScratchDir dir;
    chmod(dir.path().c_str(), 0755);
    std::string clients;
    for (const char *node : {"node1", "node2", "node3"}) clients += std::string(node) + " /tmp " + TAMVEL_BIN + "\n";
    testsupport::write_file(dir.file("clients"), clients);
    auto r = hosts.exec("master", TAMVEL_BIN, {"-+m", dir.file("clients"), "-+t", "-r", "64", "-s", "1048576"}, 120,
                        {"RSH=ssh -F " + hosts.ssh_config()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    auto checks = expect_run(r.out, {"node1", "node2", "node3"}, "master", 65536, 16384);
    ASSERT_EQ(checks.size(), 3u);
    for (const auto &c : checks) expect_moved(c, 1048576);
}

}  // namespace
