// kestro-mpi under mpirun across three test hosts (network namespaces with
// their own ssh servers), every rank working in one directory tree on this
// machine's file system: one rank per host, rank 0's figures of all of
// them, nothing left on any host.

#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/netns_hosts.h"
#include "tests/support/slurm_hosts.h"
#include "tests/support/run_program.h"

using json = nlohmann::json;
using testsupport::read_file;
using testsupport::RunResult;
using testsupport::ScratchDir;

namespace {

[[maybe_unused]] std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Processes of the given name anywhere on the machine (every test host is
// on it) that work on this test's tree: another test's ranks, running at
// the same time, are not this one's.
[[maybe_unused]] int running(const std::string &comm, const std::string &tree) {
    int n = 0;
    for (const std::string &e : names_in("/proc")) {
        if (e.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string c = read_file("/proc/" + e + "/comm");
        if (!c.empty() && c.back() == '\n') c.pop_back();
        if (c != comm) continue;
        std::string words = read_file("/proc/" + e + "/cmdline");
        std::replace(words.begin(), words.end(), '\0', ' ');
        n += words.find(" " + tree + " ") != std::string::npos;
    }
    return n;
}

}  // namespace

TEST(KestroMpi, RanksOnThreeHostsInUniqueAndSharedDirectories) {
#if defined(FSBENCH_SANITIZER_BUILD)
    GTEST_SKIP() << "MPI runs are checked in the normal build";
#elif !defined(KESTRO_MPI_BIN)
    GTEST_SKIP() << "kestro-mpi is not built: no MPI implementation was found";
#else
    testsupport::NetnsHosts hosts({"km1", "km2", "km3"});
    if (!hosts.ready()) {
        if (hosts.skipped()) GTEST_SKIP() << hosts.why();
        FAIL() << hosts.why();
    }
    ScratchDir plain_dir;
    RunResult plain = testsupport::run_kestro({"-f", "3", "--json", "p.json"}, plain_dir.path());
    ASSERT_EQ(0, plain.status);
    json single = json::parse(read_file(plain_dir.file("p.json")));

    for (bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared" : "unique");
        ScratchDir tree, docs;
        std::vector<std::string> args = {"--mca",
                                         "plm_rsh_agent",
                                         "ssh -F " + hosts.ssh_config(),
                                         "--mca",
                                         "plm_rsh_no_tree_spawn",
                                         "1",
                                         "--mca",
                                         "btl",
                                         "tcp,self",
                                         "--mca",
                                         "btl_tcp_if_include",
                                         "10.213.7.0/24",
                                         "--mca",
                                         "oob_tcp_if_include",
                                         "10.213.7.0/24",
                                         "-H",
                                         "km1,km2,km3",
                                         "-np",
                                         "3",
                                         KESTRO_MPI_BIN,
                                         "-f",
                                         "3",
                                         "-b",
                                         "-d",
                                         tree.path(),
                                         "--json",
                                         docs.file("m.json")};
        if (shared) args.push_back("--shared");
        RunResult r =
            hosts.exec("km1", "mpirun", args, 120, {"OMPI_ALLOW_RUN_AS_ROOT=1", "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1"});
        ASSERT_EQ(0, r.status) << r.out << r.err;
        // Rank 0 alone prints: one table, one heading.
        const std::string heading = std::string("Workers: 3, ") + (shared ? "shared" : "unique") + " directories";
        EXPECT_NE(std::string::npos, r.out.find(heading)) << r.out;
        EXPECT_EQ(r.out.find("Kestro:"), r.out.rfind("Kestro:"));
        for (const char *row : {"\nA    3 ", "\nB    3 ", "\nG    3 ", "\nS    3 ", "\nL    3 ", "\nF    3 "})
            EXPECT_NE(std::string::npos, r.out.find(row)) << row;
        EXPECT_TRUE(names_in(tree.path()).empty()) << names_in(tree.path()).size() << " entries left";
        EXPECT_EQ(0, running("kestro-mpi", tree.path()));

        json doc = json::parse(read_file(docs.file("m.json")));
        EXPECT_EQ("mpi", doc["settings"]["workers_kind"]);
        EXPECT_EQ(shared, doc["settings"]["shared_directories"]);
        const json &ops = doc["metadata"]["runs"][0]["operations"];
        for (size_t op = 0; op < ops.size(); op++) {
            const long long one = single["metadata"]["runs"][0]["operations"][op]["count"];
            EXPECT_EQ(3 * one, ops[op]["count"]);
            std::vector<std::string> where;
            for (const json &w : ops[op]["workers"]["per_worker"]) {
                EXPECT_EQ(one, w["count"]);
                where.push_back(w["host"]);
            }
            EXPECT_EQ((std::vector<std::string>{"km1", "km2", "km3"}), where);
        }
    }
#endif
}

// mpirun inside a Slurm allocation starts its daemons through srun: a rank
// per node, the figures of rank 0, nothing left on any node.
TEST(KestroMpi, RanksInsideASlurmAllocation) {
#if defined(FSBENCH_SANITIZER_BUILD)
    GTEST_SKIP() << "MPI runs are checked in the normal build";
#elif !defined(KESTRO_MPI_BIN)
    GTEST_SKIP() << "kestro-mpi is not built: no MPI implementation was found";
#else
    testsupport::NetnsHosts hosts({"master", "node1", "node2", "node3"});
    if (!hosts.ready()) {
        if (hosts.skipped()) GTEST_SKIP() << hosts.why();
        FAIL() << hosts.why();
    }
    testsupport::SlurmDaemons slurm(hosts, "cgroup");
    if (slurm.skipped()) GTEST_SKIP() << slurm.why();
    ASSERT_TRUE(slurm.ok()) << slurm.why();
    ScratchDir tree, docs;
    chmod(tree.path().c_str(), 0777);
    chmod(docs.path().c_str(), 0777);
    RunResult r = slurm.on("master",
                           {"salloc",
                            "--quiet",
                            "-N",
                            "3",
                            "mpirun",
                            "--mca",
                            "btl",
                            "tcp,self",
                            "--mca",
                            "btl_tcp_if_include",
                            "10.213.7.0/24",
                            "--mca",
                            "oob_tcp_if_include",
                            "10.213.7.0/24",
                            "-np",
                            "3",
                            KESTRO_MPI_BIN,
                            "-f",
                            "2",
                            "-b",
                            "-d",
                            tree.path(),
                            "--json",
                            docs.file("s.json")},
                           {"OMPI_ALLOW_RUN_AS_ROOT=1", "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1"});
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Workers: 3, unique directories")) << r.out;
    EXPECT_EQ(r.out.find("Kestro:"), r.out.rfind("Kestro:"));
    EXPECT_TRUE(names_in(tree.path()).empty()) << names_in(tree.path()).size() << " entries left";
    EXPECT_EQ(0, running("kestro-mpi", tree.path()));
    json doc = json::parse(read_file(docs.file("s.json")));
    std::vector<std::string> where;
    for (const json &w : doc["metadata"]["runs"][0]["operations"][0]["workers"]["per_worker"])
        where.push_back(w["host"]);
    std::sort(where.begin(), where.end());
    EXPECT_EQ((std::vector<std::string>{"node1", "node2", "node3"}), where);
    // A job that has ended may still show as completing (CG) for a moment
    // on a busy machine; one still there after 20 s is left behind.
    RunResult q = slurm.on("master", {"squeue", "-h"});
    for (int i = 0; i < 40 && !q.out.empty(); i++) {
        usleep(500000);
        q = slurm.on("master", {"squeue", "-h"});
    }
    EXPECT_EQ(q.out, "") << "jobs left";
#endif
}

// A rank killed outright (SIGKILL) cannot remove its tree: the run's
// document says the run failed in it, killed, and names it as lost with its
// tree perhaps left, standard error says so, and the next run's rank of that number refuses to start until
// it is removed. Ranks on this host, under a local mpirun.
TEST(KestroMpi, ARankKilledOutrightIsNamedAndTheNextRunSaysSo) {
#if defined(FSBENCH_SANITIZER_BUILD)
    GTEST_SKIP() << "MPI runs are checked in the normal build";
#elif !defined(KESTRO_MPI_BIN)
    GTEST_SKIP() << "kestro-mpi is not built: no MPI implementation was found";
#else
    if (access("/usr/bin/mpirun", X_OK) != 0) GTEST_SKIP() << "mpirun is not installed";
    ScratchDir tree, docs;
    std::vector<std::string> mpirun = {"--oversubscribe", "-np", "3"};
    if (geteuid() == 0) mpirun.insert(mpirun.begin(), "--allow-run-as-root");
    std::vector<std::string> args = mpirun;
    // The launcher gives the ranks it stops 1 s before it kills them; on a
    // loaded machine rank 0 may need longer to wait for the lost rank and
    // write the document.
    args.insert(args.end(), {"--mca", "odls_base_sigkill_timeout", "10"});
    args.insert(args.end(), {KESTRO_MPI_BIN, "-f", "20", "-d", tree.path(), "--json", docs.file("r.json")});
    std::thread killer([&] {
        // Rank 1 once its tree has begun.
        for (int i = 0; i < 3000; i++) {
            if (testsupport::file_exists(tree.file("kestro.1/tamvel_L1_0"))) break;
            usleep(10000);
        }
        const std::string marker = read_file(tree.file("kestro.1.running"));
        long pid = 0;
        if (sscanf(marker.c_str(), "rank 1 host %*s process %ld", &pid) == 1 && pid > 0)
            kill(static_cast<pid_t>(pid), SIGKILL);
    });
    RunResult r = testsupport::run("/usr/bin/mpirun", args, docs.path(), 120);
    killer.join();
    EXPECT_EQ(r.status, 128 + SIGKILL) << r.out << r.err;
    const json doc = json::parse(read_file(docs.file("r.json")));
    // The run failed in rank 1, which was killed: it was not interrupted.
    EXPECT_EQ(doc["status"], "failed");
    EXPECT_EQ(doc["error"]["worker"], 1);
    EXPECT_EQ(doc["error"]["message"], "rank 1 was killed");
    ASSERT_EQ(doc["error"]["workers"].size(), 1u) << doc["error"].dump();
    EXPECT_EQ(doc["error"]["workers"][0]["worker"], 1);
    EXPECT_EQ(doc["error"]["workers"][0]["killed"], true);
    EXPECT_NE(r.err.find("kestro: rank 1 was killed (its launcher's status says by which signal)\n"), std::string::npos)
        << r.err;
    ASSERT_TRUE(doc.contains("lost_workers")) << doc.dump();
    ASSERT_EQ(doc["lost_workers"].size(), 1u);
    EXPECT_EQ(doc["lost_workers"][0]["worker"], 1);
    EXPECT_EQ(doc["lost_workers"][0]["tree_may_remain"], true);
    EXPECT_NE(r.err.find("ended without removing what it made; its tree may remain\n"), std::string::npos) << r.err;
    // The ranks the launcher stopped removed theirs.
    EXPECT_EQ(names_in(tree.path()), (std::vector<std::string>{"kestro.1", "kestro.1.running"}));

    std::vector<std::string> again = mpirun;
    again.insert(again.end(), {KESTRO_MPI_BIN, "-f", "2", "-d", tree.path()});
    RunResult next = testsupport::run("/usr/bin/mpirun", again, docs.path(), 120);
    EXPECT_NE(next.status, 0);
    EXPECT_NE(next.out.find("An earlier run's rank 1 host "), std::string::npos) << next.out;
    EXPECT_NE(next.out.find("ended without removing what it made (" + tree.path() + "/kestro.1): remove it"),
              std::string::npos)
        << next.out;
    EXPECT_EQ(names_in(tree.path()), (std::vector<std::string>{"kestro.1", "kestro.1.running"}))
        << "the other ranks made nothing that stayed";
#endif
}

// Ranks build the shapes as processes do: a shared tree's counts, and a
// cut create phase after which each rank stats what its neighbour made.
// Ranks on this host, under a local mpirun.
TEST(KestroMpi, RanksBuildShapesAndShiftToTheirNeighbours) {
#if defined(FSBENCH_SANITIZER_BUILD)
    GTEST_SKIP() << "MPI runs are checked in the normal build";
#elif !defined(KESTRO_MPI_BIN)
    GTEST_SKIP() << "kestro-mpi is not built: no MPI implementation was found";
#else
    if (access("/usr/bin/mpirun", X_OK) != 0) GTEST_SKIP() << "mpirun is not installed";
    std::vector<std::string> mpirun = {"--oversubscribe", "-np", "3"};
    if (geteuid() == 0) mpirun.insert(mpirun.begin(), "--allow-run-as-root");
    auto op_of = [](const json &doc, const char *name) -> json {
        for (const json &o : doc["metadata"]["runs"][0]["operations"])
            if (o["operation"] == name) return o;
        return json();
    };
    {
        ScratchDir tree, docs;
        std::vector<std::string> args = mpirun;
        args.insert(args.end(), {KESTRO_MPI_BIN, "--items", "40", "--depth", "1", "--branch", "3", "--shared", "-d",
                                 tree.path(), "--json", docs.file("r.json")});
        RunResult r = testsupport::run("/usr/bin/mpirun", args, docs.path(), 120);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const json doc = json::parse(read_file(docs.file("r.json")));
        // The shared tree is made untimed before the phase: only the
        // entries are the ranks' calls.
        EXPECT_EQ(op_of(doc, "mkdir")["count"], 3 * 40);
        EXPECT_EQ(op_of(doc, "create")["count"], 3 * 40);
        // Each rank reads the shared tree: 30 files and 3 directories in
        // its root, 30 files in each of the 3 below.
        EXPECT_EQ(op_of(doc, "readdir")["count"], 3 * 123);
        EXPECT_TRUE(names_in(tree.path()).empty());
    }
    {
        ScratchDir tree, docs;
        std::vector<std::string> args = mpirun;
        args.insert(args.end(),
                    {KESTRO_MPI_BIN, "--items", "1000000", "--files-only", "--no-sync", "-s", "0", "--time-limit", "1",
                     "--shift", "1", "-d", tree.path(), "--json", docs.file("r.json")});
        RunResult r = testsupport::run("/usr/bin/mpirun", args, docs.path(), 120);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const json doc = json::parse(read_file(docs.file("r.json")));
        const json create = op_of(doc, "create");
        ASSERT_TRUE(create["cut"].get<bool>());
        const json &made_by = create["workers"]["per_worker"];
        const json stat = op_of(doc, "stat");
        // A loaded machine may cut the stat phase too: then each rank
        // stats fewer than its neighbour made.
        for (int w = 0; w < 3; w++) {
            const long long theirs = made_by[(w + 1) % 3]["count"], mine = stat["workers"]["per_worker"][w]["count"];
            if (stat["cut"].get<bool>())
                EXPECT_LE(mine, theirs) << w;
            else
                EXPECT_EQ(theirs, mine) << w;
        }
        EXPECT_TRUE(names_in(tree.path()).empty());
    }
#endif
}

// A rank whose call fails sends its message to rank 0 before it aborts the
// run: the document says the run failed in that rank, with its message.
TEST(KestroMpi, AFailingRanksMessageReachesTheResults) {
#if defined(FSBENCH_SANITIZER_BUILD)
    GTEST_SKIP() << "MPI runs are checked in the normal build";
#elif !defined(KESTRO_MPI_BIN)
    GTEST_SKIP() << "kestro-mpi is not built: no MPI implementation was found";
#else
    if (access("/usr/bin/mpirun", X_OK) != 0) GTEST_SKIP() << "mpirun is not installed";
    ScratchDir tree, docs;
    // Rank 1 cannot make its directory: a file is in its place.
    { std::ofstream(tree.file("kestro.1")) << "x"; }
    std::vector<std::string> args = {"--oversubscribe", "-np", "3"};
    if (geteuid() == 0) args.insert(args.begin(), "--allow-run-as-root");
    args.insert(args.end(), {KESTRO_MPI_BIN, "-f", "4", "-d", tree.path(), "--json", docs.file("r.json")});
    RunResult r = testsupport::run("/usr/bin/mpirun", args, docs.path(), 120);
    EXPECT_NE(r.status, 0);
    const std::string msg = "Cannot make the worker directory " + tree.path() + "/kestro.1: File exists";
    const json doc = json::parse(read_file(docs.file("r.json")));
    EXPECT_EQ(doc["status"], "failed");
    EXPECT_EQ(doc["error"]["worker"], 1);
    EXPECT_EQ(doc["error"]["message"], msg);
    ASSERT_EQ(doc["error"]["workers"].size(), 1u) << doc["error"].dump();
    EXPECT_EQ(doc["error"]["workers"][0]["message"], msg);
    EXPECT_NE(r.err.find("kestro: rank 1 failed: " + msg + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(names_in(tree.path()), std::vector<std::string>{"kestro.1"}) << "only the planted file is left";
#endif
}
