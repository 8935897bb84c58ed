// Whole cluster runs on this host: the master starts its clients through a
// stand-in remote shell, inside a network of the test's own.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tamvel/cluster/cluster.h"
#include "tests/cluster/cluster_run_support.h"
#include "tests/support/in_child.h"
#include "tests/support/run_program.h"

namespace {

using clustertest::client_pids;
using clustertest::count_in;
using clustertest::wait_until;
using testsupport::RunResult;

class ClusterRun : public testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        if (!clustertest::private_network(why)) GTEST_SKIP() << "cluster runs skipped: " << why;
        chmod(dir_.path().c_str(), 0755);
        program_ = clustertest::copy_program(dir_.path());
    }

    // One client line per work directory w0, w1, ... on this host.
    std::string client_file(int clients, const std::string &file_name = "") {
        std::string text = "# clients of this test\n";
        for (int i = 0; i < clients; i++) {
            std::string w = work(i);
            mkdir(w.c_str(), 0755);
            text += "localhost " + w + " " + program_;
            if (!file_name.empty()) text += " " + w + "/" + file_name;
            text += "\n";
        }
        std::string path = dir_.file("clients");
        testsupport::write_file(path, text);
        return path;
    }
    std::string work(int i) const { return dir_.file("w" + std::to_string(i)); }

    RunResult master(const std::vector<std::string> &args, const std::string &rsh,
                     const std::vector<std::string> &waits, testsupport::Interrupt intr = {}, int timeout_s = 120) {
        std::vector<std::string> env = {"RSH=" + rsh};
        env.insert(env.end(), waits.begin(), waits.end());
        std::vector<std::string> all = {"-+h", "localhost"};
        all.insert(all.end(), args.begin(), args.end());
        return testsupport::run(program_, all, dir_.path(), timeout_s, env, intr);
    }

    // No client process of this test is left, within a few seconds (a
    // client's listener rests two seconds before it ends).
    void expect_no_clients() {
        EXPECT_TRUE(wait_until(10, [&] { return client_pids(program_).empty(); }))
            << client_pids(program_).size() << " client processes left";
    }

    testsupport::ScratchDir dir_;
    std::string program_;
};

const std::string local_rsh = LOCAL_RSH_SCRIPT;

struct RunCase {
    int clients;
    std::vector<std::string> tests;
    std::vector<std::string> titles;
};

TEST_F(ClusterRun, ClientsOfOneHostRunEveryPhaseAndLeaveNothing) {
    const RunCase cases[] = {
        {2, {"-i", "0", "-i", "1", "-+n"}, {"initial writers", "readers"}},
        {3, {"-i", "0", "-+n"}, {"initial writers"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.clients);
        // -x: no stonewall, so every stream's whole file reaches the master.
        std::vector<std::string> args = {
            "-+m", client_file(c.clients), "-t", std::to_string(c.clients), "-s", "256k", "-r", "4k", "-x"};
        args.insert(args.end(), c.tests.begin(), c.tests.end());
        auto r = master(args, local_rsh, {"TAMVEL_JOIN_WAIT=30", "TAMVEL_STATS_WAIT=60"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(count_in(r.out, "\tChildren see throughput for "), static_cast<int>(c.titles.size())) << r.out;
        for (const auto &t : c.titles)
            EXPECT_EQ(count_in(r.out, " " + std::to_string(c.clients) + " " + t + " \t"), 1) << t << "\n" << r.out;
        // The master measures nothing itself: there is no aggregate of its own.
        EXPECT_EQ(r.out.find("Parent sees"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\tMin xfer \t\t\t\t\t=     256.00 KB\n"), std::string::npos) << r.out;
        for (int i = 0; i < c.clients; i++) EXPECT_TRUE(clustertest::entries(work(i)).empty()) << work(i);
        expect_no_clients();
    }
}

// The schema checker of the results document: empty when it is valid.
std::string document_errors(const std::string &doc) {
    std::string here = __FILE__;
    here = here.substr(0, here.rfind('/'));
    const std::string cmd = "python3 " + here + "/../results/check_document.py " + here +
                            "/../../tamvel/results/results.schema.json " + doc + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    const int st = p ? pclose(p) : -1;
    return st == 0 ? "" : out.empty() ? "checker failed" : out;
}

TEST_F(ClusterRun, ClientFileNamesEachStreamsFile) {
    auto r = master({"-+m", client_file(2, "mine"), "-t", "2", "-s", "64k", "-r", "4k", "-i", "0", "-+n", "-w",
                     "--json", dir_.file("run.json")},
                    local_rsh, {"TAMVEL_JOIN_WAIT=30", "TAMVEL_STATS_WAIT=60"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (int i = 0; i < 2; i++) {
        struct stat st {};
        ASSERT_EQ(stat((work(i) + "/mine").c_str(), &st), 0) << work(i);
        EXPECT_EQ(st.st_size, 64 * 1024);
    }
    expect_no_clients();

    // The master's results document: the streams are its hosts, and there
    // is no aggregate of its own, as in the text.
    EXPECT_EQ(document_errors(dir_.file("run.json")), "");
    const nlohmann::json doc = nlohmann::json::parse(testsupport::read_file(dir_.file("run.json")));
    EXPECT_EQ(doc["settings"]["mode"], "cluster");
    EXPECT_EQ(doc["settings"]["streams_kind"], "hosts");
    const nlohmann::json &phases = doc["throughput"]["runs"][0]["phases"];
    ASSERT_GE(phases.size(), 2u);
    EXPECT_EQ(phases[0]["phase"], "initial writers");
    EXPECT_EQ(phases[0]["status"], "ok");
    EXPECT_FALSE(phases[0].contains("parent_sees"));
    char line[128];
    snprintf(line, sizeof line, "\tMin xfer \t\t\t\t\t= %10.2f KB\n", phases[0]["min_xfer"]["value"].get<double>());
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    ASSERT_EQ(phases[0]["streams"].size(), 2u);
    for (const nlohmann::json &s : phases[0]["streams"]) EXPECT_EQ(s["host"], "localhost");
    EXPECT_EQ(phases[1]["phase"], "rewriters");
    EXPECT_EQ(phases[1]["status"], "skipped");
    // A clean run drops nothing, and says nothing of it.
    EXPECT_EQ(doc["cluster_link"]["records_dropped"], 0);
    EXPECT_EQ(doc["cluster_link"]["connections_dropped"], 0);
    EXPECT_EQ(r.err.find("were dropped"), std::string::npos) << r.err;
}

// A client whose work directory is missing runs in the directory it
// started in, and the master names the error.
TEST_F(ClusterRun, MissingWorkDirectoryIsReported) {
    std::string path = client_file(2);
    rmdir(work(1).c_str());
    auto r = master({"-+m", path, "-t", "2", "-s", "64k", "-r", "4k", "-i", "0", "-+n"}, local_rsh,
                    {"TAMVEL_JOIN_WAIT=30", "TAMVEL_STATS_WAIT=60"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\nClient # 1 reporting an error No such file or directory !\n"), std::string::npos) << r.out;
    expect_no_clients();
}

// A slow stream (-J: a pause per record) keeps the phase going long
// enough to lose a client in the middle of it.
TEST_F(ClusterRun, KilledClientEndsTheMasterAndTheOthersClean) {
    // Paced, and in a phase bounded by a minute: the master does not sleep
    // out the window before it hears of the lost client.
    const std::vector<std::vector<std::string>> paces = {{"-J", "50"}, {"--runtime", "60"}};
    for (const auto &pace : paces) {
        SCOPED_TRACE(pace[0]);
        std::string path = client_file(3);
        std::string last_file = work(2) + "/tamvel.DUMMY.2";
        std::thread killer([&] {
            if (!wait_until(60, [&] { return testsupport::file_exists(last_file); })) return;
            for (pid_t p : client_pids(program_, work(1))) kill(p, SIGKILL);
        });
        auto start = std::chrono::steady_clock::now();
        std::vector<std::string> args = {"-+m", path, "-t", "3", "-s", "1m", "-r", "4k", "-i", "0"};
        args.insert(args.end(), pace.begin(), pace.end());
        auto r = master(args, local_rsh, {"TAMVEL_JOIN_WAIT=30", "TAMVEL_STATS_WAIT=60"});
        killer.join();
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.status, 191) << r.out << r.err;
        EXPECT_NE(r.out.find("Master: client 1 (localhost) ended its connection without sending its "
                             "statistics\n"),
                  std::string::npos)
            << r.out;
        EXPECT_LT(took, 40.0);
        expect_no_clients();
        EXPECT_TRUE(clustertest::entries(work(0)).empty());
        EXPECT_TRUE(clustertest::entries(work(2)).empty());
    }
}

TEST_F(ClusterRun, StatisticsWaitIsBounded) {
    auto r = master({"-+m", client_file(2), "-t", "2", "-s", "1m", "-r", "4k", "-i", "0", "-J", "100"}, local_rsh,
                    {"TAMVEL_JOIN_WAIT=30", "TAMVEL_STATS_WAIT=3"});
    EXPECT_EQ(r.status, 190) << r.out << r.err;
    EXPECT_NE(r.out.find("Master: client 0 (localhost) sent no statistics within 3 seconds\n"), std::string::npos)
        << r.out;
    expect_no_clients();
    for (int i = 0; i < 2; i++) EXPECT_TRUE(clustertest::entries(work(i)).empty());
}

// A remote shell that returns without starting anything: the host never
// answers, and the master gives up on it.
TEST_F(ClusterRun, HostThatNeverJoinsEndsTheMaster) {
    auto start = std::chrono::steady_clock::now();
    auto r =
        master({"-+m", client_file(2), "-t", "2", "-s", "64k", "-r", "4k", "-i", "0"}, "true", {"TAMVEL_JOIN_WAIT=3"});
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 190) << r.out << r.err;
    EXPECT_NE(r.out.find("Master: client 0 (localhost) did not join within 3 seconds\n"), std::string::npos) << r.out;
    EXPECT_LT(took, 20.0);
}

TEST_F(ClusterRun, RemoteShellThatHangsEndsTheMaster) {
    std::string hang = dir_.file("hang.sh");
    testsupport::write_file(hang, "#!/bin/sh\nexec sleep 600\n");
    chmod(hang.c_str(), 0755);
    auto r =
        master({"-+m", client_file(1), "-t", "1", "-s", "64k", "-r", "4k", "-i", "0"}, hang, {"TAMVEL_JOIN_WAIT=2"});
    EXPECT_EQ(r.status, 190) << r.out << r.err;
    EXPECT_NE(r.out.find("Master: the remote start of client 0 (localhost) did not return within 2 "
                         "seconds\n"),
              std::string::npos)
        << r.out;
}

TEST_F(ClusterRun, InterruptedMasterSendsDeathAndClientsClean) {
    std::string path = client_file(2);
    testsupport::Interrupt intr;
    intr.signal = SIGINT;
    intr.once_printed = "Test running:";
    auto r = master({"-+m", path, "-t", "2", "-s", "1m", "-r", "4k", "-i", "0", "-J", "50"}, local_rsh,
                    {"TAMVEL_JOIN_WAIT=30", "TAMVEL_STATS_WAIT=60"}, intr);
    // An interrupt ends the run as it does without a cluster: 128 + SIGINT.
    EXPECT_EQ(r.status, 128 + SIGINT) << r.out << r.err;
    EXPECT_NE(r.out.find("tamvel: interrupted"), std::string::npos) << r.out;
    EXPECT_GE(r.after_signal_s, 0);
    EXPECT_LT(r.after_signal_s, 10.0);
    expect_no_clients();
    for (int i = 0; i < 2; i++) EXPECT_TRUE(clustertest::entries(work(i)).empty());
}

// A stream that fails on its client ends the master's run, naming it.
TEST_F(ClusterRun, FailedClientStreamEndsTheRun) {
    // The second client reads a file it cannot open: only the readers run.
    std::string path = client_file(2);
    auto r = master({"-+m", path, "-t", "2", "-s", "64k", "-r", "4k", "-i", "1"}, local_rsh,
                    {"TAMVEL_JOIN_WAIT=30", "TAMVEL_STATS_WAIT=60"});
    EXPECT_EQ(r.status, 191) << r.out << r.err;
    EXPECT_NE(r.out.find("Master: the stream of client 0 (localhost) failed with status"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Children see"), std::string::npos) << r.out;
    expect_no_clients();
}

// Shifted reads across clients: each client reads the file the next one
// wrote, in its work directory (a strace of the whole run follows the
// clients); the master's status lines sum the clients' counts; no client's
// page cache is warned of, since no client reads its own file.
TEST_F(ClusterRun, ShiftedReadsAndStatusLinesAcrossClients) {
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    const std::string trace = dir_.file("trace");
    std::vector<std::string> args = {"-f",
                                     "-qq",
                                     "-e",
                                     "trace=openat",
                                     "-o",
                                     trace,
                                     program_,
                                     "-+h",
                                     "localhost",
                                     "-+m",
                                     client_file(3),
                                     "-t",
                                     "3",
                                     "-s",
                                     "1m",
                                     "-r",
                                     "4k",
                                     "-i",
                                     "0",
                                     "-i",
                                     "1",
                                     "-+n",
                                     "-Q",
                                     "--runtime",
                                     "2",
                                     "--shift-reads",
                                     "--status-interval",
                                     "1"};
    auto r = testsupport::run("/usr/bin/strace", args, dir_.path(), 120,
                              {"RSH=" + local_rsh, "TAMVEL_JOIN_WAIT=30", "TAMVEL_STATS_WAIT=60"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\tShifted reads: each stream reads the file the next stream wrote\n"), std::string::npos);
    // Per client process: the latency file of its reads, and the stream file it opened to read.
    std::map<std::string, std::string> reader_of, read_path;
    std::istringstream in(testsupport::read_file(trace));
    std::string l;
    const std::regex open_line(R"re(^([0-9]+) +openat\([^"]*"([^"]+)", ([A-Z_|]+))re");
    while (std::getline(in, l)) {
        std::smatch m;
        if (!std::regex_search(l, m, open_line)) continue;
        const std::string pid = m[1], name = m[2], flags = m[3];
        std::smatch k;
        if (std::regex_search(name, k, std::regex(R"(Child_([0-9]+)_rol\.dat$)"))) reader_of[pid] = k[1];
        if (name.find("tamvel.DUMMY.") != std::string::npos && flags.rfind("O_RDONLY", 0) == 0) read_path[pid] = name;
    }
    ASSERT_EQ(reader_of.size(), 3u) << testsupport::read_file(trace);
    for (const auto &[pid, client] : reader_of) {
        SCOPED_TRACE("client " + client);
        const int next = (std::stoi(client) + 1) % 3;
        EXPECT_EQ(read_path[pid], work(next) + "/tamvel.DUMMY." + std::to_string(next));
    }
    // Status lines of every phase, from the clients' counts.
    for (const char *phase : {"initial writers", "readers"}) {
        const std::regex line(std::string("tamvel: ") + phase +
                              ": 3 streams, [0-9]+ % of 2 s, ([0-9]+) KB/s, [0-9]+ s left");
        int lines = 0;
        long long fastest = 0;
        std::istringstream err(r.err);
        while (std::getline(err, l)) {
            std::smatch m;
            if (!std::regex_match(l, m, line)) continue;
            lines++;
            fastest = std::max(fastest, std::stoll(m[1]));
        }
        EXPECT_GE(lines, 1) << phase << "\n" << r.err;
        EXPECT_GT(fastest, 0) << phase << "\n" << r.err;
    }
    EXPECT_EQ(r.err.find("page cache"), std::string::npos) << r.err;
    for (int i = 0; i < 3; i++)
        for (const std::string &e : clustertest::entries(work(i)))
            EXPECT_EQ(e.find("tamvel.DUMMY"), std::string::npos) << work(i) << "/" << e;
    expect_no_clients();
}

// A neighbour's file that is not there ends the run before the reading
// phase, naming the path and the two clients; the run's own files go. The
// run that wrote the files, its reads not shifted, warned of the clients'
// page cache once.
TEST_F(ClusterRun, ShiftedReadsOfAMissingFileEndTheRunNamingIt) {
    const std::string clients = client_file(2);
    auto w = master({"-+m", clients, "-t", "2", "-s", "64k", "-r", "4k", "-i", "0", "-+n", "-w"}, local_rsh,
                    {"TAMVEL_JOIN_WAIT=30", "TAMVEL_STATS_WAIT=60"});
    ASSERT_EQ(w.status, 0) << w.out << w.err;
    EXPECT_EQ(count_in(w.err, "tamvel: warning: the test file of client 0 (64 KB) fits in the "), 1) << w.err;
    EXPECT_EQ(count_in(w.err, "warning"), 1) << w.err;
    ASSERT_EQ(0, unlink((work(1) + "/tamvel.DUMMY.1").c_str()));
    auto r = master({"-+m", clients, "-t", "2", "-s", "64k", "-r", "4k", "-i", "1", "--shift-reads"}, local_rsh,
                    {"TAMVEL_JOIN_WAIT=30", "TAMVEL_STATS_WAIT=60"});
    EXPECT_EQ(r.status, 208) << r.out << r.err;
    EXPECT_NE(r.out.find("\ntamvel: --shift-reads: client 0 cannot read " + work(1) +
                         "/tamvel.DUMMY.1, the file of client 1: No such file or directory\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Children see"), std::string::npos) << r.out;
    expect_no_clients();
    for (int i = 0; i < 2; i++) EXPECT_TRUE(clustertest::entries(work(i)).empty()) << work(i);
}

// Well-formed records from this host (which the peer check lets through,
// since the clients run here) without the run's token: a statistics record
// of an absurd rate and one of a failed stream, sent all through the run.
// They are dropped; the figures are the clients'.
TEST_F(ClusterRun, ForgedRecordsWithoutTheTokenAreDropped) {
    std::atomic<bool> running{true};
    std::thread forger([&] {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(20000);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        master_neutral_command rate{}, failed{}, replayed{};
        master_command m;
        for (int n = 0; n < 2 && running; n++) {
            make_stats(m, 1, n, 6e38, 256, 0, 1, 0, 2, 0);
            encode_master_command(m, rate);
            make_stats(m, 0, n, 0, 0, 0, 0, 0, -5, 0);
            encode_master_command(m, failed);
            // Another run's token in its place.
            make_stats(m, 1, n, 6e38, 256, 0, 1, 0, 2, 0);
            snprintf(m.client_host, sizeof m.client_host, "%s", "0123456789abcdef0123456789abcdef");
            encode_master_command(m, replayed);
        }
        while (running) {
            for (const auto *w : {&rate, &failed, &replayed})
                sendto(s, w, sizeof *w, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
            // Forgeries, not a flood: a flood fills the master's socket
            // buffer while it waits for a remote start, and real records
            // are lost with the forged ones.
            usleep(50000);
        }
        close(s);
    });
    auto r = master({"-+m", client_file(2), "-t", "2", "-s", "256k", "-r", "4k", "-x", "-i", "0", "-+n"}, local_rsh,
                    {"TAMVEL_JOIN_WAIT=30", "TAMVEL_STATS_WAIT=60"});
    running = false;
    forger.join();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const size_t at = r.out.find("Children see throughput for  2 initial writers \t= ");
    ASSERT_NE(at, std::string::npos) << r.out;
    const double rate = std::stod(r.out.substr(at + 51));
    EXPECT_GT(rate, 0);
    EXPECT_LT(rate, 1e9) << "a forged figure was taken";
    EXPECT_NE(r.out.find("\tMin xfer \t\t\t\t\t=     256.00 KB\n"), std::string::npos) << r.out;
    // What was dropped is said once.
    EXPECT_TRUE(std::regex_search(r.err, std::regex("tamvel: warning: [1-9][0-9]* records and 0 connections without "
                                                    "the run's token were dropped\n")))
        << r.err;
    expect_no_clients();
}

// A stranger on the clients' host holds silent connections to each of their
// listening ports all through the run: the clients drop them and take their
// master's, and the run ends as it would without them.
TEST_F(ClusterRun, SilentStrangersOnTheClientsPortsCannotEndTheRun) {
    const int base = 27000;
    std::atomic<bool> running{true};
    std::thread stranger([&] {
        std::vector<int> held;
        while (running) {
            for (int port :
                 {base + CHILD_LISTEN_BASE - MASTER_LISTEN_BASE, base + CHILD_LISTEN_BASE - MASTER_LISTEN_BASE + 1,
                  base + CHILD_ASYNC_BASE - MASTER_LISTEN_BASE}) {
                int s = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(static_cast<uint16_t>(port));
                inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
                if (connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0)
                    held.push_back(s);
                else
                    close(s);
            }
            while (held.size() > 12) {
                close(held.front());
                held.erase(held.begin());
            }
            usleep(100000);
        }
        for (int s : held) close(s);
    });
    auto r = master({"-+m", client_file(2), "-t", "2", "-s", "256k", "-r", "4k", "-i", "0", "-+n"}, local_rsh,
                    {"TAMVEL_JOIN_WAIT=30", "TAMVEL_STATS_WAIT=60", "TAMVEL_PORT_BASE=" + std::to_string(base)});
    running = false;
    stranger.join();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Children see throughput for  2 initial writers"), std::string::npos) << r.out;
    expect_no_clients();
    for (int i = 0; i < 2; i++) EXPECT_TRUE(clustertest::entries(work(i)).empty());
}

// Two masters on one host at once: the second moves its ports. Without
// the setting the second stops, since the first holds port 20000.
TEST_F(ClusterRun, TwoMastersShareAHostWithThePortBase) {
#if defined(FSBENCH_SANITIZER_BUILD)
    GTEST_SKIP() << "half a minute of paced streams: the normal build runs it";
#endif
    const std::string first = client_file(2);
    std::string text;
    for (int i = 2; i < 4; i++) {
        mkdir(work(i).c_str(), 0755);
        text += "localhost " + work(i) + " " + program_ + "\n";
    }
    const std::string second = dir_.file("clients2");
    testsupport::write_file(second, text);
    const std::vector<std::string> waits = {"TAMVEL_JOIN_WAIT=30", "TAMVEL_STATS_WAIT=60"};
    // A slow first run (a pause per record) that the others overlap.
    RunResult a, b, c;
    std::atomic<bool> a_done{false};
    std::thread one([&] {
        a = master({"-+m", first, "-t", "2", "-s", "256k", "-r", "4k", "-x", "-i", "0", "-+n", "-J", "200"}, local_rsh,
                   waits);
        a_done = true;
    });
    ASSERT_TRUE(wait_until(20, [&] { return testsupport::file_exists(work(1) + "/tamvel.DUMMY.1"); }));
    c = master({"-+m", second, "-t", "2", "-s", "64k", "-r", "4k", "-x", "-i", "0", "-+n"}, local_rsh, waits);
    std::vector<std::string> moved = waits;
    moved.push_back("TAMVEL_PORT_BASE=24000");
    b = master({"-+m", second, "-t", "2", "-s", "64k", "-r", "4k", "-x", "-i", "0", "-+n"}, local_rsh, moved);
    EXPECT_FALSE(a_done) << "the moved run ran while the first held its ports";
    one.join();
    EXPECT_EQ(a.status, 0) << a.out << a.err;
    EXPECT_EQ(b.status, 0) << b.out << b.err;
    EXPECT_EQ(count_in(a.out, "\tChildren see throughput for "), 1) << a.out;
    EXPECT_EQ(count_in(b.out, "\tChildren see throughput for "), 1) << b.out;
    EXPECT_EQ(c.status, 184) << c.out;
    EXPECT_NE(c.out.find("Master: port 20000 is in use"), std::string::npos) << c.out;
    expect_no_clients();
    for (int i = 0; i < 4; i++) EXPECT_TRUE(clustertest::entries(work(i)).empty()) << work(i);
}

// A client lost right after its join (a stand-in that joins with the run's
// token, announcing ports nobody listens on, and ends): the master's
// connect attempts end with the join wait, not after 301 tries.
TEST_F(ClusterRun, ConnectToAClientLostAfterItsJoinEndsWithTheJoinWait) {
    mkdir(work(0).c_str(), 0755);
    const std::string path = dir_.file("forged");
    testsupport::write_file(path, "localhost " + work(0) + " " + FORGE_CLIENT_BIN + "\n");
    const auto start = std::chrono::steady_clock::now();
    auto r = master({"-+m", path, "-t", "1", "-s", "64k", "-r", "4k", "-i", "0"}, local_rsh, {"TAMVEL_JOIN_WAIT=3"});
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, EXIT_CHANNEL_CONNECT) << r.out << r.err;
    EXPECT_NE(r.err.find("Master: connect failed"), std::string::npos) << r.err;
    EXPECT_LT(took, 15.0);
}

}  // namespace
