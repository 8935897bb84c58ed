// The remote start: the command text, the argument vector, and running it
// without a local shell.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tamvel/cluster/cluster.h"
#include "tamvel/ground/config.h"
#include "tamvel/ground/long_options.h"
#include "tests/support/in_child.h"
#include "tests/support/run_program.h"

namespace {

class RemoteStart : public testing::Test {
  protected:
    void SetUp() override {
        const char *rsh = getenv("RSH");
        had_rsh_ = rsh != nullptr;
        if (rsh) old_rsh_ = rsh;
        unsetenv("RSH");
        snprintf(saved_host_, sizeof saved_host_, "%s", controlling_host_name);
        snprintf(controlling_host_name, sizeof controlling_host_name, "node0");
        child_ident &e = child_idents[0];
        e = child_ident{};
        snprintf(e.client_host, sizeof e.client_host, "node1");
        snprintf(e.work_dir, sizeof e.work_dir, "/w");
        snprintf(e.execute_path, sizeof e.execute_path, "/opt/t");
    }
    void TearDown() override {
        if (had_rsh_)
            setenv("RSH", old_rsh_.c_str(), 1);
        else
            unsetenv("RSH");
        snprintf(controlling_host_name, sizeof controlling_host_name, "%s", saved_host_);
    }
    bool had_rsh_ = false;
    std::string old_rsh_;
    char saved_host_[256];
};

std::vector<std::string> words(const start_args &a) {
    std::vector<std::string> v;
    for (int i = 0; a.argv[i]; i++) v.push_back(a.argv[i]);
    return v;
}

TEST_F(RemoteStart, CommandTextAndVector) {
    char text[512];
    ASSERT_GT(build_start_command(0, text, sizeof text), 0);
    EXPECT_STREQ(text, "rsh node1 -n '/opt/t -+s -t 1 -r 4 -s 4 -+c node0 '");
    ASSERT_GT(build_remote_command(0, text, sizeof text), 0);
    EXPECT_STREQ(text, "/opt/t -+s -t 1 -r 4 -s 4 -+c node0 ");

    start_args a;
    EXPECT_EQ(build_start_argv(0, a), 4);
    EXPECT_EQ(words(a), (std::vector<std::string>{"rsh", "node1", "-n", "/opt/t -+s -t 1 -r 4 -s 4 -+c node0 "}));

    setenv("RSH", "ssh", 1);
    ASSERT_GT(build_start_command(0, text, sizeof text), 0);
    EXPECT_EQ(std::string(text).rfind("ssh node1 -n '", 0), 0u) << text;

    setenv("RSH", "  ssh -o BatchMode=yes\t-i /k/id ", 1);
    EXPECT_EQ(build_start_argv(0, a), 8);
    EXPECT_EQ(words(a), (std::vector<std::string>{"ssh", "-o", "BatchMode=yes", "-i", "/k/id", "node1", "-n",
                                                  "/opt/t -+s -t 1 -r 4 -s 4 -+c node0 "}));

    setenv("RSH", "   ", 1);
    EXPECT_EQ(build_start_argv(0, a), 4);
    EXPECT_STREQ(a.argv[0], "rsh");
}

TEST_F(RemoteStart, UnusableInputIsRefused) {
    start_args a;
    auto r = clustertest::in_child([&] {
        snprintf(controlling_host_name, sizeof controlling_host_name, "node0;reboot");
        printf("%d\n", build_start_argv(0, a));
    });
    EXPECT_EQ(r.out, "The master's host name \"node0;reboot\" holds a character no host name has\n-1\n");

    r = clustertest::in_child([&] {
        setenv("RSH", std::string(300, 's').c_str(), 1);
        printf("%d\n", build_start_argv(0, a));
    });
    EXPECT_EQ(r.out, "RSH is longer than 255 characters\n-1\n");

    r = clustertest::in_child([&] {
        std::string many;
        for (int i = 0; i < 40; i++) many += "w ";
        setenv("RSH", many.c_str(), 1);
        printf("%d\n", build_start_argv(0, a));
    });
    EXPECT_EQ(r.out, "RSH holds too many words\n-1\n");
}

TEST_F(RemoteStart, RunsTheVectorWithoutAShell) {
    testsupport::ScratchDir dir;
    std::string log = dir.file("args");
    std::string shell = dir.file("fake rsh");  // a blank in its own path
    testsupport::write_file(shell, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$LOG\"\nexit 3\n");
    chmod(shell.c_str(), 0755);
    setenv("LOG", log.c_str(), 1);

    start_args a;
    ASSERT_EQ(build_start_argv(0, a), 4);
    a.argv[0] = const_cast<char *>(shell.c_str());
    EXPECT_EQ(run_remote_start(a.argv), 3);
    EXPECT_EQ(testsupport::read_file(log), "[node1]\n[-n]\n[/opt/t -+s -t 1 -r 4 -s 4 -+c node0 ]\n");

    // The stand-in remote shell of one-host tests runs the command as a
    // remote host's shell would.
    std::string program = dir.file("fake-tamvel");
    testsupport::write_file(program, "#!/bin/sh\necho \"$*\" > \"$LOG\"\n");
    chmod(program.c_str(), 0755);
    snprintf(child_idents[0].execute_path, sizeof child_idents[0].execute_path, "%s", program.c_str());
    setenv("RSH", LOCAL_RSH_SCRIPT, 1);
    ASSERT_EQ(build_start_argv(0, a), 4);
    EXPECT_EQ(run_remote_start(a.argv), 0);
    EXPECT_EQ(testsupport::read_file(log), "-+s -t 1 -r 4 -s 4 -+c node0\n");
    unsetenv("LOG");

    char *missing[] = {const_cast<char *>("/nonexistent/rsh"), nullptr};
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_remote_start(missing), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Master: cannot start the remote shell \"/nonexistent/rsh\": No such file or directory\n");
}

}  // namespace

namespace {

// The moved ports and the run's token join the client's command; the token
// is never shown in a message.
TEST_F(RemoteStart, PortBaseAndTokenInTheClientCommand) {
    cluster_port_base = 24000;
    snprintf(cluster_token, sizeof cluster_token, "%s", "00112233445566778899aabbccddeeff");
    char remote[512];
    ASSERT_GT(build_remote_command(0, remote, sizeof remote), 0);
    EXPECT_STREQ(remote,
                 "/opt/t -+s -t 1 -r 4 -s 4 -+c node0 --cluster-ports 24000 "
                 "--cluster-token 00112233445566778899aabbccddeeff ");
    char shown[1024];
    ASSERT_GT(build_start_command(0, shown, sizeof shown), 0);
    EXPECT_EQ(std::string(shown).find("00112233"), std::string::npos) << shown;
    EXPECT_NE(std::string(shown).find("--cluster-token XXXXXXXX"), std::string::npos) << shown;

    // The job step: srun on the client's node, the same command, and the
    // option that keeps the client in the foreground of its step.
    start_args step;
    ASSERT_GT(build_step_argv(0, step), 0);
    const std::vector<std::string> w = words(step);
    const std::vector<std::string> head = {"srun",
                                           "--nodes=1",
                                           "--ntasks=1",
                                           "--overlap",
                                           "--input=none",
                                           "--quiet",
                                           "--job-name=tamvel-client",
                                           "--nodelist=node1",
                                           "/opt/t"};
    ASSERT_GE(w.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(w.begin(), w.begin() + static_cast<long>(head.size())), head);
    EXPECT_EQ(w.back(), "--slurm-step");

    cluster_port_base = 0;
    cluster_token[0] = '\0';
    ASSERT_GT(build_remote_command(0, remote, sizeof remote), 0);
    EXPECT_STREQ(remote, "/opt/t -+s -t 1 -r 4 -s 4 -+c node0 ") << "without them, the command as it was";
}

TEST(SlurmAllocation, TasksPerNode) {
    struct Case {
        const char *text;
        bool ok;
        std::vector<int> counts;
    } cases[] = {
        {"1", true, {1}},
        {"2(x3)", true, {2, 2, 2}},
        {"2(x3),1", true, {2, 2, 2, 1}},
        {"1,4(x2)", true, {1, 4, 4}},
        {"", false, {}},
        {"0", false, {}},
        {"2(3)", false, {}},
        {"2(x0)", false, {}},
        {"1,", false, {}},
        {"x", false, {}},
        {"99999999", false, {}},
        {"1(x99999999)", false, {}},
        // More slots on a node than a run takes streams: taken as they are.
        {"300(x2)", true, {300, 300}},
        {"99999", true, {99999}},
    };
    for (const Case &c : cases) {
        std::vector<int> got;
        EXPECT_EQ(parse_tasks_per_node(c.text, got), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(got, c.counts) << c.text;
        }
    }
}

}  // namespace

namespace {

// Outside an allocation --slurm has no clients; beside -+m it would have two
// lists; without -t it is no throughput run.
TEST(SlurmAllocation, RefusedOutsideAnAllocationBesideAClientFileAndWithoutStreams) {
    testsupport::ScratchDir d;
    testsupport::write_file(d.file("clients"), "localhost /tmp /usr/bin/tamvel\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string line;
    } cases[] = {
        {{"--slurm", d.path(), "-t", "1", "-s", "64k"},
         188,
         "tamvel: --slurm: runs inside a Slurm allocation (salloc or sbatch); SLURM_JOB_ID is not set\n"},
        {{"--slurm", d.path(), "-+m", "clients", "-t", "1"},
         17,
         "tamvel: --slurm makes its own client list: it does not go with -+m or -+c\n"},
        {{"--slurm", d.path(), "-s", "64k"}, 17, "tamvel: --slurm is a throughput run: give -t N\n"},
    };
    for (const Case &c : cases) {
        testsupport::RunResult r =
            testsupport::run(TAMVEL_BIN, c.args, d.path(), 30, {"SLURM_JOB_ID=", "SLURM_JOB_NODELIST="});
        EXPECT_EQ(r.status, c.status) << c.line;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    }
    EXPECT_EQ(d.entries(), std::vector<std::string>{"clients"});
}

// --slurm against stand-in scontrol and srun on PATH (no daemons): task
// lists that do not fit the nodes, a node name that would split into a
// client's fields, a program path longer than the old 199 characters, a
// step that ends at once, and an scontrol that hangs (bounded, and ended
// with the run on an interrupt).
TEST(SlurmAllocation, StandInsShowEachRefusalAndBound) {
    testsupport::ScratchDir d;
    const std::string bin = d.file("bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    auto script = [&](const std::string &name, const std::string &body) {
        testsupport::write_file(bin + "/" + name, "#!/bin/sh\n" + body);
        ASSERT_EQ(chmod((bin + "/" + name).c_str(), 0755), 0);
    };
    // scontrol prints what the file "nodes" holds; srun fails at once.
    script("scontrol", "if [ -f " + d.file("hang") + " ]; then echo $$ > " + d.file("scontrol.pid") +
                           "; exec sleep 300; fi\ncat " + d.file("nodes") + "\n");
    script("srun", "exit 1\n");
    // The same program under a path of over 199 characters.
    std::string deep = d.path();
    for (int i = 0; i < 5; i++) {
        deep += "/" + std::string(50, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    const std::string program = deep + "/tamvel";
    testsupport::write_file(program, testsupport::read_file(TAMVEL_BIN));
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    const std::string path = "PATH=" + bin + ":/usr/bin:/bin";
    struct Case {
        const char *name;
        std::string nodes, tasks;
        int status;
        std::string line;
    } const cases[] = {
        {"three counts over two nodes", "node1\nnode2\n", "2(x3)", 188,
         "tamvel: --slurm: SLURM_TASKS_PER_NODE does not fit the allocation's nodes\n"},
        {"no count", "node1\nnode2\n", "2(x0),1", 188,
         "tamvel: --slurm: SLURM_TASKS_PER_NODE does not fit the allocation's nodes\n"},
        {"a node name of three words", "localhost /tmp /bin/true\n", "1", 187,
         "Client file entry 0: the host name \"localhost /tmp /bin/true\" begins with \"-\" or holds a character "
         "no host name has\n"},
        // More slots than streams, the long path read: the step that fails is
        // noticed at once, not at the join wait.
        {"300 slots on each of two nodes", "localhost\nlocalhost\n", "300(x2)", 191,
         "Master: the step of client 0 (localhost) ended with status 1 before it joined\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::write_file(d.file("nodes"), c.nodes);
        const auto t0 = std::chrono::steady_clock::now();
        testsupport::RunResult r = testsupport::run(
            program, {"--slurm", d.path(), "-t", "2", "-s", "64k", "-r", "4k", "-i", "0"}, d.path(), 60,
            {path, "SLURM_JOB_ID=7", "SLURM_JOB_NODELIST=node[1-2]", "SLURM_TASKS_PER_NODE=" + c.tasks,
             "TAMVEL_JOIN_WAIT=40"});
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("own path"), std::string::npos) << r.out;
    }
    // An scontrol that never ends: at 30 s the run ends it and stops.
    testsupport::write_file(d.file("hang"), "");
    {
        const auto t1 = std::chrono::steady_clock::now();
        testsupport::RunResult hung =
            testsupport::run(program, {"--slurm", d.path(), "-t", "2", "-s", "64k", "-r", "4k", "-i", "0"}, d.path(),
                             90, {path, "SLURM_JOB_ID=7", "SLURM_JOB_NODELIST=node[1-2]"});
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
        EXPECT_EQ(hung.status, 188) << hung.out;
        EXPECT_NE(hung.out.find("tamvel: --slurm: \"scontrol show hostnames\" did not end within 30 seconds\n"),
                  std::string::npos)
            << hung.out;
        EXPECT_GE(took, 29.0);
        EXPECT_LT(took, 60.0);
        const pid_t left = static_cast<pid_t>(std::stol(testsupport::read_file(d.file("scontrol.pid"))));
        EXPECT_NE(kill(left, 0), 0) << "scontrol outlived its bound";
        unlink(d.file("scontrol.pid").c_str());
    }
    // And an interrupt ends the run and it at once.
    testsupport::Interrupt in{SIGTERM, 0, d.file("scontrol.pid"), "", 200};
    const auto t0 = std::chrono::steady_clock::now();
    testsupport::RunResult r =
        testsupport::run(program, {"--slurm", d.path(), "-t", "2", "-s", "64k", "-r", "4k", "-i", "0"}, d.path(), 60,
                         {path, "SLURM_JOB_ID=7", "SLURM_JOB_NODELIST=node[1-2]"}, in);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.out;
    const pid_t helper = static_cast<pid_t>(std::stol(testsupport::read_file(d.file("scontrol.pid"))));
    bool gone = false;
    for (int i = 0; i < 100 && !gone; i++) {
        gone = kill(helper, 0) != 0;
        if (!gone) usleep(20000);
    }
    EXPECT_TRUE(gone) << "scontrol " << helper << " outlived the run";
    if (!gone) kill(helper, SIGKILL);
}

}  // namespace
