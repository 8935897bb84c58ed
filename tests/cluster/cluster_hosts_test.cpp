// A cluster run across real hosts: a master and three clients, each in a
// network namespace of its own with its own name, address and OpenSSH
// server, the clients started over ssh.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/cluster/cluster_run_support.h"
#include "tests/support/netns_hosts.h"
#include "tests/support/run_program.h"

namespace {

const std::vector<std::string> host_names = {"master", "node1", "node2", "node3"};

class ClusterHosts : public testing::Test {
  protected:
    void SetUp() override {
        hosts_ = std::make_unique<testsupport::NetnsHosts>(host_names);
        if (hosts_->skipped()) GTEST_SKIP() << hosts_->why();
        ASSERT_TRUE(hosts_->ready()) << hosts_->why();
        chmod(dir_.path().c_str(), 0755);
        program_ = clustertest::copy_program(dir_.path());
    }
    void TearDown() override { hosts_.reset(); }

    std::string work(int i) const { return dir_.file("w" + std::to_string(i)); }

    std::string client_file(int clients) {
        std::string text;
        for (int i = 0; i < clients; i++) {
            mkdir(work(i).c_str(), 0755);
            text += host_names[static_cast<size_t>(i) + 1] + " " + work(i) + " " + program_ + "\n";
        }
        std::string path = dir_.file("clients");
        testsupport::write_file(path, text);
        return path;
    }

    testsupport::RunResult master(const std::vector<std::string> &args, const std::vector<std::string> &waits,
                                  const std::string &rsh = "") {
        std::vector<std::string> env = {rsh.empty() ? "RSH=ssh -F " + hosts_->ssh_config() : "RSH=" + rsh};
        env.insert(env.end(), waits.begin(), waits.end());
        return hosts_->exec("master", program_, args, 120, env);
    }

    void expect_no_clients() {
        EXPECT_TRUE(clustertest::wait_until(10, [&] { return clustertest::client_pids(program_).empty(); }))
            << "client processes left";
    }

    testsupport::ScratchDir dir_;
    std::unique_ptr<testsupport::NetnsHosts> hosts_;
    std::string program_;
};

// The streams are paced (-J: 10 ms a record) and released 200 ms apart
// (-d), so the first to finish stops the others on their hosts before they
// are through their files.
TEST_F(ClusterHosts, ThreeHostsOverSsh) {
    std::string xls = dir_.file("c.xls");
    auto r = master({"-+m", client_file(3), "-t", "3",  "-i", "0",      "-i", "1",  "-s", "256k",
                     "-r",  "4k",           "-J", "10", "-d", "200000", "-C", "-R", "-b", xls},
                    {"TAMVEL_JOIN_WAIT=30", "TAMVEL_STATS_WAIT=60"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char *t : {" 3 initial writers \t", " 3 rewriters \t", " 3 readers \t", " 3 re-readers \t"})
        EXPECT_EQ(clustertest::count_in(r.out, t), 1) << t << "\n" << r.out;
    EXPECT_EQ(clustertest::count_in(r.out, "\tChildren see throughput for "), 4) << r.out;
    EXPECT_EQ(r.out.find("Parent sees"), std::string::npos) << r.out;
    // Stonewalling across hosts: in the paced write, a stream released
    // later was stopped short of its 256 KB.
    size_t write_block = r.out.find("initial writers");
    size_t min_xfer = r.out.find("\tMin xfer \t\t\t\t\t= ", write_block);
    ASSERT_NE(min_xfer, std::string::npos) << r.out;
    double least = std::stod(r.out.substr(min_xfer + 18));
    EXPECT_GT(least, 0.0) << r.out;
    EXPECT_LT(least, 256.0) << r.out;
    // The report is printed and written.
    EXPECT_NE(r.out.find("\"  Initial write \""), std::string::npos) << r.out;
    EXPECT_NE(testsupport::read_file(xls).find("Initial write"), std::string::npos);
    for (int i = 0; i < 3; i++) EXPECT_TRUE(clustertest::entries(work(i)).empty()) << work(i);
    expect_no_clients();
}

// Each client's stream runs its own ring with the master's depth, records
// checked where they complete.
TEST_F(ClusterHosts, AsynchronousStreamsOnEveryHost) {
    auto r = master(
        {"-+m", client_file(2), "-t", "2", "-k", "8", "-V", "165", "-i", "0", "-i", "1", "-s", "256k", "-r", "4k"},
        {"TAMVEL_JOIN_WAIT=30", "TAMVEL_STATS_WAIT=60"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\tI/O engine: io_uring, 8 requests in flight per stream\n"), std::string::npos) << r.out;
    for (const char *t : {" 2 initial writers \t", " 2 rewriters \t", " 2 readers \t", " 2 re-readers \t"})
        EXPECT_EQ(clustertest::count_in(r.out, t), 1) << t << "\n" << r.out;
    for (int i = 0; i < 2; i++) EXPECT_TRUE(clustertest::entries(work(i)).empty()) << work(i);
    expect_no_clients();
}

// Phases bounded by time across hosts: the master tells each client the
// window, every client goes round its file for the ramp and the window,
// and the master's stop ends them all; each client's figure is what it
// moved in its window. Each reads the next host's file, and the master's
// batch log has status lines from the clients' counts.
TEST_F(ClusterHosts, TimedPhasesEndOnEveryHostTogether) {
    const std::string doc = dir_.file("r.json");
    auto r = master({"-+m",
                     client_file(2),
                     "-t",
                     "2",
                     "-i",
                     "0",
                     "-i",
                     "1",
                     "-+n",
                     "-s",
                     "256k",
                     "-r",
                     "4k",
                     "--runtime",
                     "2",
                     "--ramp",
                     "1",
                     "--json",
                     doc,
                     "--shift-reads",
                     "--status-interval",
                     "1"},
                    {"TAMVEL_JOIN_WAIT=30", "TAMVEL_STATS_WAIT=60"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\tTimed phases: each runs 2 s, after 1 s untimed\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\tShifted reads: each stream reads the file the next stream wrote\n"), std::string::npos);
    for (const char *phase : {"initial writers", "readers"})
        EXPECT_NE(r.err.find(std::string("tamvel: ") + phase + ": 2 streams, "), std::string::npos) << r.err;
    const nlohmann::json d = nlohmann::json::parse(testsupport::read_file(doc));
    int phases = 0;
    for (const nlohmann::json &ph : d["throughput"]["runs"][0]["phases"]) {
        if (ph["status"] != "ok") continue;
        SCOPED_TRACE(ph["phase"].get<std::string>());
        phases++;
        ASSERT_TRUE(ph.contains("window"));
        EXPECT_NEAR(ph["window"]["start_seconds"].get<double>(), 1.0, 1e-9);
        const double length = ph["window"]["length_seconds"];
        EXPECT_NEAR(length, 2.0, 0.3);
        for (const nlohmann::json &st : ph["streams"]) {
            const double xfer = st["xfer"]["value"], rate = st["rate"]["value"];
            EXPECT_GT(xfer, 256.0) << "more than one lap of the 256 KB file";
            // The client's own window, against the master's.
            EXPECT_NEAR(rate * length, xfer, xfer * 0.2);
        }
    }
    EXPECT_EQ(phases, 2);
    for (int i = 0; i < 2; i++) EXPECT_TRUE(clustertest::entries(work(i)).empty()) << work(i);
    expect_no_clients();
}

// pdsh as the remote shell, through the wrapper that drops the -n pdsh
// would take for its own option; pdsh reaches the hosts over ssh.
TEST_F(ClusterHosts, ThreeHostsThroughPdsh) {
#if defined(FSBENCH_SANITIZER_BUILD)
    GTEST_SKIP() << "a launcher's path: the normal build runs it";
#endif
    if (access("/usr/bin/pdsh", X_OK) != 0) GTEST_SKIP() << "pdsh is not installed";
    auto r = master(
        {"-+m", client_file(3), "-t", "3", "-i", "0", "-+n", "-s", "256k", "-r", "4k"},
        {"TAMVEL_JOIN_WAIT=30", "TAMVEL_STATS_WAIT=60", "PDSH_SSH_ARGS=-F " + hosts_->ssh_config() + " -x -l%u %h"},
        std::string(LAUNCHERS_DIR) + "/pdsh-rsh");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(clustertest::count_in(r.out, " 3 initial writers \t"), 1) << r.out;
    for (int i = 0; i < 3; i++) EXPECT_TRUE(clustertest::entries(work(i)).empty()) << work(i);
    expect_no_clients();
}

// Forged records from two other hosts all through a run: node1, a client's
// host (its address passes the peer check), and node3, which is none.
// Without the run's token, or with another run's, they are dropped: the
// figures are the clients'.
TEST_F(ClusterHosts, ForgedRecordsFromOtherHostsAreDropped) {
#if defined(FSBENCH_SANITIZER_BUILD)
    GTEST_SKIP() << "half a minute of paced streams: the normal build runs it, and the forged records' path "
                    "runs here in ClusterRun.ForgedRecordsWithoutTheTokenAreDropped";
#endif
    std::vector<std::thread> forgers;
    for (const char *from : {"node1", "node3"})
        forgers.emplace_back([this, from] {
            hosts_->exec(from, FORGE_CLIENT_BIN, {"flood", "master", "20000", "25"}, 60);
        });
    auto r = master({"-+m", client_file(2), "-t", "2", "-i", "0", "-+n", "-s", "256k", "-r", "4k", "-J", "20", "-x"},
                    {"TAMVEL_JOIN_WAIT=30", "TAMVEL_STATS_WAIT=60"});
    for (auto &f : forgers) f.join();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const size_t at = r.out.find("Children see throughput for  2 initial writers \t= ");
    ASSERT_NE(at, std::string::npos) << r.out;
    const double rate = std::stod(r.out.substr(at + 51));
    EXPECT_GT(rate, 0);
    EXPECT_LT(rate, 1e9) << "a forged figure was taken";
    EXPECT_NE(r.out.find("\tMin xfer \t\t\t\t\t=     256.00 KB\n"), std::string::npos) << r.out;
    for (int i = 0; i < 2; i++) EXPECT_TRUE(clustertest::entries(work(i)).empty()) << work(i);
    expect_no_clients();
}

// A host of the client file that nobody answers for: the remote start
// fails, and the master names the client and stops.
TEST_F(ClusterHosts, HostThatNeverAnswers) {
    mkdir(work(0).c_str(), 0755);
    std::string path = dir_.file("ghost");
    testsupport::write_file(path, "10.213.7.99 " + work(0) + " " + program_ + "\n");
    auto start = std::chrono::steady_clock::now();
    auto r = master({"-+m", path, "-t", "1", "-i", "0", "-s", "64k", "-r", "4k"}, {"TAMVEL_JOIN_WAIT=20"});
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NE(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Master: the remote start of client 0 (10.213.7.99) "), std::string::npos) << r.out;
    EXPECT_LT(took, 30.0);
    expect_no_clients();
}

}  // namespace
