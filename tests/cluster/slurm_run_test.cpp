// Cluster runs inside a real Slurm allocation: slurmctld on the master's
// test host, a slurmd on each of three node hosts and one munged, all
// started by the test on its namespace hosts and ended by process id.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/cluster/cluster_run_support.h"
#include "tests/support/netns_hosts.h"
#include "tests/support/slurm_hosts.h"
#include "tests/support/run_program.h"

namespace {

using testsupport::RunResult;

const std::vector<std::string> host_names = {"master", "node1", "node2", "node3"};

using testsupport::SlurmDaemons;

class SlurmRun : public testing::Test {
  protected:
    void SetUp() override {
#if defined(FSBENCH_SANITIZER_BUILD)
        GTEST_SKIP() << "runs through Slurm's launcher: the normal build runs them, the channel and start tests "
                        "cover this code in the sanitizer build";
#endif
        hosts_ = std::make_unique<testsupport::NetnsHosts>(host_names);
        if (hosts_->skipped()) GTEST_SKIP() << hosts_->why();
        ASSERT_TRUE(hosts_->ready()) << hosts_->why();
        chmod(dir_.path().c_str(), 0755);
        program_ = clustertest::copy_program(dir_.path());
        mkdir(work().c_str(), 0777);
    }
    void TearDown() override {
        slurm_.reset();
        hosts_.reset();
    }
    // Starts the daemons with this process tracking; false (skipped) when
    // Slurm cannot run here.
    bool start(const std::string &proctrack) {
        slurm_.reset();
        slurm_ = std::make_unique<SlurmDaemons>(*hosts_, proctrack);
        if (slurm_->skipped()) return false;
        EXPECT_TRUE(slurm_->ok()) << slurm_->why();
        return slurm_->ok();
    }
    std::string work() const { return dir_.file("shared"); }

    // salloc -N 3 on the master's host, then the command inside it.
    RunResult in_allocation(const std::vector<std::string> &command, std::vector<std::string> env = {}) {
        std::vector<std::string> cmd = {"salloc", "--quiet", "-N", "3"};
        cmd.insert(cmd.end(), command.begin(), command.end());
        env.push_back("TAMVEL_JOIN_WAIT=30");
        env.push_back("TAMVEL_STATS_WAIT=60");
        return slurm_->on("master", cmd, env);
    }

    // Nothing left: no client process on any host, no stream file (but the
    // one of a stream killed on purpose), no step.
    void expect_nothing_left(const std::string &killed_file = "") {
        EXPECT_TRUE(clustertest::wait_until(15, [&] { return clustertest::client_pids(program_).empty(); }))
            << "client processes left";
        std::string left;
        for (const auto &e : clustertest::entries(work()))
            if (e != killed_file) left += " " + e;
        EXPECT_EQ(left, "") << work();
        RunResult q = slurm_->on("master", {"squeue", "-h", "-s"});
        EXPECT_EQ(q.out, "") << "steps left";
    }

    testsupport::ScratchDir dir_;
    std::unique_ptr<testsupport::NetnsHosts> hosts_;
    std::unique_ptr<SlurmDaemons> slurm_;
    std::string program_;
};

double min_xfer_of_first_phase(const std::string &out) {
    const size_t block = out.find("initial writers");
    const size_t at = out.find("\tMin xfer \t\t\t\t\t= ", block);
    return at == std::string::npos ? -1 : std::stod(out.substr(at + 18));
}

// --slurm under cgroup process tracking, where a detached client would be
// killed with its step (here each step lives as long as its client), and
// under pgid tracking. The release is staggered (-d) and the streams paced
// (-J), so the first to finish stops the others short of their files.
struct TrackingCase {
    const char *proctrack;
    std::vector<std::string> tests;
    int phases;
};

class SlurmTracking : public SlurmRun, public testing::WithParamInterface<TrackingCase> {};

TEST_P(SlurmTracking, SlurmModeRunsEveryPhaseAndLeavesNothing) {
    const TrackingCase &c = GetParam();
    if (!start(c.proctrack)) GTEST_SKIP() << slurm_->why();
    std::vector<std::string> cmd = {program_, "--slurm", work(), "-t", "3",  "-s",    "256k",
                                    "-r",     "4k",      "-J",   "10", "-d", "200000"};
    cmd.insert(cmd.end(), c.tests.begin(), c.tests.end());
    RunResult r = in_allocation(cmd);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(clustertest::count_in(r.out, "\tChildren see throughput for "), c.phases) << r.out;
    EXPECT_EQ(clustertest::count_in(r.out, " 3 initial writers \t"), 1) << r.out;
    const double least = min_xfer_of_first_phase(r.out);
    EXPECT_GT(least, 0.0) << r.out;
    EXPECT_LT(least, 256.0) << r.out;
    expect_nothing_left();
}

INSTANTIATE_TEST_SUITE_P(Slurm, SlurmTracking,
                         testing::Values(TrackingCase{"cgroup", {"-i", "0", "-i", "1"}, 4},
                                         TrackingCase{"pgid", {"-i", "0", "-+n"}, 1}),
                         [](const testing::TestParamInfo<TrackingCase> &i) { return std::string(i.param.proctrack); });

// The remote-shell path inside an allocation: the srun wrapper, under
// cgroup tracking.
TEST_F(SlurmRun, SrunWrapperAsTheRemoteShell) {
    if (!start("cgroup")) GTEST_SKIP() << slurm_->why();
    std::string text;
    for (int i = 1; i <= 3; i++) text += "node" + std::to_string(i) + " " + work() + " " + program_ + "\n";
    const std::string clients = dir_.file("clients");
    testsupport::write_file(clients, text);
    RunResult r = in_allocation({program_, "-+m", clients, "-t", "3", "-s", "256k", "-r", "4k", "-i", "0", "-+n"},
                                {"RSH=" + std::string(LAUNCHERS_DIR) + "/srun-rsh"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(clustertest::count_in(r.out, " 3 initial writers \t"), 1) << r.out;
    expect_nothing_left();
}

// What cannot run says so at once: more streams than task slots; a node
// whose step cannot start (an srun that fails for node2); a client killed
// in the middle of its phase.
TEST_F(SlurmRun, RefusalsAndFailuresEndBounded) {
    if (!start("cgroup")) GTEST_SKIP() << slurm_->why();
    RunResult too_many = in_allocation({program_, "--slurm", work(), "-t", "4", "-s", "64k", "-r", "4k", "-i", "0"});
    EXPECT_EQ(too_many.status, 202) << too_many.out;
    EXPECT_NE(too_many.out.find("tamvel: -t 4 needs 4 task slots; the allocation has 3\n"), std::string::npos)
        << too_many.out;

    const std::string bin = dir_.file("bin");
    mkdir(bin.c_str(), 0755);
    testsupport::write_file(bin + "/srun",
                            "#!/bin/sh\n"
                            "case \"$*\" in *--nodelist=node2*) exit 1 ;; esac\n"
                            "exec /usr/bin/srun \"$@\"\n");
    chmod((bin + "/srun").c_str(), 0755);
    const auto t0 = std::chrono::steady_clock::now();
    RunResult no_step = in_allocation({"env", "PATH=" + bin + ":/usr/bin:/bin", program_, "--slurm", work(), "-t", "3",
                                       "-s", "64k", "-r", "4k", "-i", "0"});
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(no_step.status, 191) << no_step.out << no_step.err;
    EXPECT_NE(no_step.out.find("Master: the step of client 1 (node2) ended with status 1 before it joined\n"),
              std::string::npos)
        << no_step.out;
    EXPECT_LT(took, 15.0) << "noticed at once, not after the join wait";
    expect_nothing_left();

    std::thread killer([&] {
        const std::string file = work() + "/tamvel.DUMMY.2";
        if (!clustertest::wait_until(60, [&] { return testsupport::file_exists(file); })) return;
        for (pid_t p : clustertest::client_pids(program_)) {
            // The stream of client 1 only: it works on its own file.
            const std::string fds = "/proc/" + std::to_string(p) + "/fd";
            for (const auto &fd : clustertest::entries(fds)) {
                char target[512] = {};
                const std::string l = fds + "/" + fd;
                if (readlink(l.c_str(), target, sizeof target - 1) > 0 &&
                    std::string(target).find("tamvel.DUMMY.1") != std::string::npos)
                    kill(p, SIGKILL);
            }
        }
    });
    const auto t1 = std::chrono::steady_clock::now();
    RunResult killed =
        in_allocation({program_, "--slurm", work(), "-t", "3", "-s", "1m", "-r", "4k", "-i", "0", "-J", "50"});
    killer.join();
    const double bounded = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    EXPECT_EQ(killed.status, 191) << killed.out << killed.err;
    EXPECT_LT(bounded, 45.0);
    // The killed stream's listener outlives it in the step and removes
    // its file too.
    expect_nothing_left();
}

}  // namespace
