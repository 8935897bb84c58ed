// The test hosts the cluster tests run on: namespaces that ssh reaches by
// name, and that leave nothing behind.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tamvel/cluster/cluster.h"
#include "tamvel/ground/config.h"
#include "tests/support/in_child.h"
#include "tests/support/netns_hosts.h"

namespace {

// A named network namespace appears as a file under /run/netns, so looking for that file is enough
// and nothing has to enter the namespace.
bool namespace_exists(const std::string &name) { return testsupport::file_exists("/run/netns/" + name); }

TEST(TestHosts, SshRunsACommandOnEveryHost) {
    // Declared outside the block because it is read again once the hosts object has been
    // destroyed.
    std::vector<std::string> names;
    {
        testsupport::NetnsHosts hosts({"master", "node1", "node2"});
        if (hosts.skipped()) GTEST_SKIP() << hosts.why();
        ASSERT_TRUE(hosts.ready()) << hosts.why();
        EXPECT_EQ(hosts.address("node1"), "10.213.7.3");
        for (const char *h : {"master", "node1", "node2"}) {
            auto r = hosts.ssh("master", h, "hostname");
            EXPECT_EQ(r.status, 0) << h << ": " << r.err;
            EXPECT_EQ(r.out, std::string(h) + "\n");
        }
        // Each host sees its own address and loopback, nothing else.
        auto r = hosts.exec("node2", "ip", {"-4", "-o", "addr"});
        EXPECT_NE(r.out.find("inet 10.213.7.4/24"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("eth1"), std::string::npos) << r.out;
        names = hosts.namespaces();
        ASSERT_EQ(names.size(), 3u);
        for (const auto &n : names) EXPECT_TRUE(namespace_exists(n)) << n;

        // The remote start of a client from the master's host: the vector
        // reaches node1 through ssh and node1's shell runs the command.
        testsupport::ScratchDir dir;
        chmod(dir.path().c_str(), 0755);
        std::string program = dir.file("fake-tamvel");
        std::string seen = dir.file("seen");
        testsupport::write_file(program, "#!/bin/sh\necho \"$(hostname) $*\" > " + seen + "\n");
        chmod(program.c_str(), 0755);
        std::string master_ns = names[0];
        std::string rsh = "ssh -F " + hosts.ssh_config();
        // The child keeps the namespace switch, the RSH setting and the overwritten globals out of
        // the test process. It leaves through _exit, so no exit handlers inherited from the test
        // run there.
        auto started = clustertest::in_child([&] {
            int fd = open(("/run/netns/" + master_ns).c_str(), O_RDONLY);
            // Joining the master's network namespace first makes ssh set out from the master's
            // address. Status 90 or 91 tells a failed preparation apart from the result of the
            // remote start.
            if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) _exit(90);
            setenv("RSH", rsh.c_str(), 1);
            snprintf(controlling_host_name, sizeof controlling_host_name, "master");
            child_ident &e = child_idents[0];
            e = child_ident{};
            snprintf(e.client_host, sizeof e.client_host, "10.213.7.3");
            snprintf(e.work_dir, sizeof e.work_dir, "/tmp");
            snprintf(e.execute_path, sizeof e.execute_path, "%s", program.c_str());
            start_args a;
            if (build_start_argv(0, a) != 6) _exit(91);
            _exit(run_remote_start(a.argv));
        });
        EXPECT_EQ(started.status, 0) << started.out << started.err;
        // The script expands hostname where it runs, so "node1" at the front shows that the
        // command ran there and not on the master.
        EXPECT_EQ(testsupport::read_file(seen), "node1 -+s -t 1 -r 4 -s 4 -+c master\n");
    }
    // The block has ended, so the destructor of hosts has run and each namespace it listed must be
    // gone.
    for (const auto &n : names) EXPECT_FALSE(namespace_exists(n)) << n;
}

TEST(TestHosts, RemovedWhenTheirOwnerDies) {
    testsupport::ScratchDir dir;
    std::string state = dir.file("hosts");
    pid_t owner = fork();
    if (owner == 0) {
        pause();
        _exit(0);
    }
    struct Reap {
        pid_t pid;
        void now() {
            // The test on pid guards two cases: after a failed fork it is -1, which kill would
            // take as every process it may signal, and after now() it is 0, so the destructor does
            // nothing more.
            if (pid > 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
            pid = 0;
        }
        ~Reap() { now(); }
    } reap{owner};
    auto r = testsupport::run("/bin/bash", {NETNS_HOSTS_SCRIPT, "up", state, std::to_string(owner), "lone"}, "/");
    if (r.status == 77) GTEST_SKIP() << r.out;
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string ns = testsupport::read_file(state + "/prefix");
    // The namespace name is the first line of the prefix file plus the host's index, 0 for the
    // only host, "lone".
    ns = ns.substr(0, ns.find('\n')) + "0";
    EXPECT_TRUE(namespace_exists(ns));
    reap.now();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Removal follows the owner's death with some delay, so both traces are polled every 100 ms
    // for up to 10 seconds.
    while ((namespace_exists(ns) || testsupport::file_exists(state)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(namespace_exists(ns));
    EXPECT_FALSE(testsupport::file_exists(state));
}

}  // namespace
