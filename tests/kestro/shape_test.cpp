// kestro's shaped trees: the tree each shape leaves on disk, the counts a
// run reports for it with and without workers, the cut of --time-limit,
// the neighbour's files of --shift, and every refusal of a bad shape.

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kestro/kestro.h"
#include "kestro/shape.h"
#include "kestro/tree.h"
#include "tests/support/run_program.h"

using json = nlohmann::json;
using testsupport::read_file;
using testsupport::RunResult;
using testsupport::ScratchDir;

namespace {

std::vector<std::string> names_in(const std::string &path) {
    std::vector<std::string> names;
    if (DIR *d = opendir(path.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// What a tree holds: its directories, and for each depth below the
// test directory the files and directory entries found there.
struct Census {
    long long dirs = 0;
    long long files = 0, dir_entries = 0;
    long long most_in_one = 0;  // entries (files or directory entries) in one directory
    std::map<int, long long> files_at_depth;
};

void count_tree(const std::string &path, int depth, Census &c) {
    long long here = 0;
    for (const std::string &n : names_in(path)) {
        const std::string p = path + "/" + n;
        if (n.rfind("tamvel_f_", 0) == 0) {
            c.files++;
            c.files_at_depth[depth]++;
            here++;
        } else if (n.rfind("tamvel_d_", 0) == 0) {
            c.dir_entries++;
            here++;
        } else {
            c.dirs++;
            count_tree(p, depth + 1, c);
        }
    }
    c.most_in_one = std::max(c.most_in_one, here);
}

// Runs fn in a forked child and returns the figures it wrote, one a line
// (empty when the child failed).
std::vector<long long> figures_of_child(const std::function<std::vector<long long>()> &fn) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string out;
        for (long long v : fn()) out += std::to_string(v) + "\n";
        const ssize_t w = write(fds[1], out.data(), out.size());
        _exit(w == static_cast<ssize_t>(out.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string got;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return {};
    std::vector<long long> v;
    for (size_t at = 0; at < got.size();) {
        const size_t nl = got.find('\n', at);
        v.push_back(std::stoll(got.substr(at, nl - at)));
        at = nl + 1;
    }
    return v;
}

struct ShapeCase {
    const char *name;
    long long items;
    int depth;
    long long branch, per_dir;
    bool leaves_only;
    long long dirs;         // directories of the tree, its root included
    long long most_in_one;  // entries in the fullest directory
    int leaf_depth;         // with --leaves-only: the depth of every file (the root's entries: 1)
};

}  // namespace

// The phases one by one, in a child: the tree after the mkdir and the
// create phases against the shape's own counts, and nothing left after
// the phases that remove.
TEST(KestroShape, EachShapeLeavesTheTreeItNames) {
    const ShapeCase cases[] = {
        {"one directory", 10, 0, 1, 0, false, 1, 10, 0},
        {"depth 2 branch 3", 100, 2, 3, 0, false, 13, 8, 0},
        {"leaves of depth 3", 50, 3, 2, 0, true, 15, 7, 4},
        {"one directory split by per-dir", 1000, 0, 1, 300, false, 5, 300, 2},
        {"leaves split by per-dir", 25, 1, 4, 2, true, 21, 2, 3},
    };
    for (const ShapeCase &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir d;
        const std::string dir = d.path();
        const std::vector<long long> f = figures_of_child([&] {
            thedir = dir.c_str();
            sz = 3;
            mbuffer = static_cast<char *>(malloc(3));
            shape = tree_shape{};
            shape.on = true;
            shape.items = c.items;
            shape.depth = c.depth;
            shape.branch = c.branch;
            shape.per_dir = c.per_dir;
            shape.leaves_only = c.leaves_only;
            kestro_internal::shape_settle();
            Census made, files;
            dir_create(x);
            count_tree(dir, 0, made);
            dir_delete(x);
            const bool dirs_gone = names_in(dir).empty();
            file_create(x);
            count_tree(dir, 0, files);
            file_stat(x);
            file_readdir(x);
            file_delete(x);
            const bool files_gone = names_in(dir).empty();
            return std::vector<long long>{made.dirs,
                                          made.dir_entries,
                                          files.dirs,
                                          files.files,
                                          files.most_in_one,
                                          static_cast<long long>(files.files_at_depth.size()),
                                          files.files_at_depth.begin()->first,
                                          stats[op_mkdir].count,
                                          stats[op_create].count,
                                          stats[op_stat].count,
                                          static_cast<long long>(dirs_gone),
                                          static_cast<long long>(files_gone)};
        });
        ASSERT_EQ(12u, f.size());
        EXPECT_EQ(c.dirs, f[0]) << "directories after mkdir";
        EXPECT_EQ(c.items, f[1]) << "directory entries";
        EXPECT_EQ(c.dirs, f[2]) << "directories after create";
        EXPECT_EQ(c.items, f[3]) << "files";
        EXPECT_EQ(c.most_in_one, f[4]) << "entries in the fullest directory";
        if (c.leaf_depth) {
            EXPECT_EQ(1, f[5]) << "files at more than one depth";
            EXPECT_EQ(c.leaf_depth, f[6]);
        }
        // The tree's own directories (not its root) and the entries are
        // the mkdir phase's calls.
        EXPECT_EQ(c.dirs - 1 + c.items, f[7]);
        EXPECT_EQ(c.items, f[8]);
        EXPECT_EQ(c.items, f[9]);
        EXPECT_EQ(1, f[10]) << "the rmdir phase left directories";
        EXPECT_EQ(1, f[11]) << "the delete phase left entries";
    }
}

// The coordinator makes a shared tree between phases, untimed, while the
// last phase's cut is still on record: the whole tree must be made.
TEST(KestroShape, TheSharedTreeIsWholeAfterACutPhase) {
    ScratchDir d;
    const std::string dir = d.path();
    const std::vector<long long> f = figures_of_child([&] {
        thedir = dir.c_str();
        shape = tree_shape{};
        shape.on = true;
        shape.items = 100;
        shape.depth = 2;
        shape.branch = 3;
        kestro_internal::shape_settle();
        kestro_internal::phase_cut = true;
        kestro_internal::make_shared_shape();
        Census made;
        count_tree(dir, 0, made);
        return std::vector<long long>{made.dirs};
    });
    ASSERT_EQ(1u, f.size());
    EXPECT_EQ(13, f[0]) << "directories of a depth 2, branch 3 tree";
}

namespace {

const char *const kOps[] = {"mkdir", "rmdir", "create", "write", "close",   "stat",
                            "open",  "read",  "access", "chmod", "readdir", "unlink"};

const json &op_of(const json &doc, const char *name) {
    for (const json &o : doc["metadata"]["runs"][0]["operations"])
        if (o["operation"] == name) return o;
    static const json none;
    return none;
}

// The A row's last figure: the files the table says it counted.
std::string total_files_of(const std::string &out) {
    const size_t a = out.find("\nA ");
    if (a == std::string::npos) return "";
    const std::string row = out.substr(a + 1, out.find('\n', a + 1) - a - 1);
    const size_t end = row.find_last_not_of(' ');
    return row.substr(row.find_last_of(' ', end) + 1, end - row.find_last_of(' ', end));
}

}  // namespace

// The counts of a shaped run with and without workers, unique and shared:
// a tree of 4 directories (a root and 3 under it) with 40 entries each.
TEST(KestroShape, RunsCountTheShapesEntries) {
    struct Case {
        std::vector<std::string> args;
        long long mkdir, create, readdir, total_files;
    };
    // Unique: the root holds 10 files and the 3 directories, each of
    // those 10 files, which the readdir phase reads too. Shared: the tree
    // is everyone's, made before the mkdir and create phases and removed
    // after the rmdir and delete phases, untimed; each worker reads 20 + 3
    // in the root and 20 in each of the others.
    const Case cases[] = {
        {{}, 43, 40, 43, 40},
        {{"-P", "2"}, 86, 80, 86, 80},
        {{"-P", "2", "--shared"}, 80, 80, 2 * 83, 80},
        {{"-P", "2", "--dirs-only"}, 86, 0, 0, 80},
        {{"--files-only"}, 3, 40, 43, 40},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"--items", "40", "--depth", "1", "--branch", "3", "--json", "r.json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string trace;
        for (const std::string &a : c.args) trace += a + " ";
        SCOPED_TRACE(trace);
        ScratchDir d;
        RunResult r = testsupport::run_kestro(args, d.path());
        ASSERT_EQ(0, r.status) << r.out << r.err;
        EXPECT_EQ("", r.err);
        EXPECT_EQ(std::vector<std::string>{"r.json"}, d.entries());
        EXPECT_NE(std::string::npos, r.out.find("Kestro:  Tree: depth 1, branch 3, 4 directories, 40 "));
        EXPECT_EQ(std::to_string(c.total_files), total_files_of(r.out)) << r.out;
        const json doc = json::parse(read_file(d.file("r.json")));
        EXPECT_EQ(4, doc["metadata"]["runs"][0]["directories"]);
        EXPECT_EQ(40, doc["settings"]["tree"]["items_per_worker"]);
        EXPECT_EQ(c.mkdir, op_of(doc, "mkdir")["count"]);
        EXPECT_EQ(c.mkdir, op_of(doc, "rmdir")["count"]);
        for (const char *op : {"create", "write", "close", "stat", "open", "read", "access", "chmod", "unlink"})
            EXPECT_EQ(c.create, op_of(doc, op)["count"]) << op;
        EXPECT_EQ(c.readdir, op_of(doc, "readdir")["count"]);
    }
}

// A later phase works on the files the cut create phase made: all of them,
// unless (a slow machine) it is cut at the limit too, and then fewer.
// Returns whether it reached them all.
namespace {
bool reached_all(const json &o, long long made) {
    if (o["cut"].get<bool>()) {
        EXPECT_LT(o["count"].get<long long>(), made);
        return false;
    }
    EXPECT_EQ(made, o["count"]);
    return true;
}
}  // namespace

// A phase stops at --time-limit: its window is the limit and the call
// that crossed it, the later phases work on the files it made and no more, and with
// --shift each worker stats exactly the files its neighbour made.
TEST(KestroShape, TimeLimitCutsAPhaseAndLaterPhasesSeeWhatItMade) {
    ScratchDir d;
    RunResult r = testsupport::run_kestro({"--items", "1000000", "--files-only", "--no-sync", "-s", "0", "--time-limit",
                                           "1", "-P", "2", "--shift", "1", "--json", "r.json"},
                                          d.path());
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ(std::vector<std::string>{"r.json"}, d.entries());
    EXPECT_NE(std::string::npos, r.out.find("Kestro:  Each phase stops 1 second after its start\n"));
    EXPECT_NE(std::string::npos,
              r.out.find("Kestro:  Each worker stats and reads the files of worker (w + 1) mod 2\n"));
    const json doc = json::parse(read_file(d.file("r.json")));
    EXPECT_EQ(1, doc["settings"]["time_limit_seconds"]);
    const json &create = op_of(doc, "create");
    ASSERT_TRUE(create["cut"].get<bool>()) << "2,000,000 files in a second";
    // The window runs from the release to the cut, which comes at the first
    // call to end past the limit: at least the limit, and it holds each
    // worker's own timed calls of the phase, by the program's own clock
    // readings (a loaded machine may make the crossing call as long as it
    // likes, so no fixed bound above the limit is right).
    const double window = create["workers"]["window_seconds"];
    EXPECT_GE(window, 1.0);
    for (int w = 0; w < 2; w++) {
        double calls = 0;
        for (const char *name : {"create", "write", "close"}) {
            const json &one = op_of(doc, name)["workers"]["per_worker"][w];
            calls += one["count"].get<double>() / one["rate"]["value"].get<double>();
        }
        EXPECT_LE(calls, window) << "worker " << w;
    }
    const long long made = create["count"];
    EXPECT_GT(made, 0);
    EXPECT_LT(made, 2000000);
    const json &made_by = create["workers"]["per_worker"];
    for (const char *name : {"stat", "open", "read", "access", "chmod", "unlink"}) {
        SCOPED_TRACE(name);
        const json &o = op_of(doc, name);
        if (!reached_all(o, made)) continue;
        const json &each = o["workers"]["per_worker"];
        ASSERT_EQ(2u, each.size());
        const bool shifted = std::string(name) != "unlink";
        for (int w = 0; w < 2; w++) EXPECT_EQ(made_by[shifted ? (w + 1) % 2 : w]["count"], each[w]["count"]);
    }
}

// The X^3 tree is cut the same way: what the create phase made is a
// prefix of its walk, and the readdir phase reads the directories that
// hold any of it; shifted, each worker stats what its neighbour made.
TEST(KestroShape, TimeLimitCutsThePlainTree) {
    for (bool workers : {false, true}) {
        SCOPED_TRACE(workers ? "2 workers, shifted" : "one process");
        ScratchDir d;
        std::vector<std::string> args = {"-f", "200", "--no-sync", "-s", "0", "--time-limit", "1", "--json", "r.json"};
        if (workers) args.insert(args.end(), {"-P", "2", "--shift", "1"});
        RunResult r = testsupport::run_kestro(args, d.path());
        ASSERT_EQ(0, r.status) << r.out << r.err;
        EXPECT_EQ(std::vector<std::string>{"r.json"}, d.entries());
        const json doc = json::parse(read_file(d.file("r.json")));
        // The rmdir phase removes what the mkdir phase made, timed up to
        // its own cut and untimed past it.
        const json &rmdir = op_of(doc, "rmdir");
        if (rmdir["cut"].get<bool>())
            EXPECT_LT(rmdir["count"].get<long long>(), op_of(doc, "mkdir")["count"].get<long long>());
        else
            EXPECT_EQ(op_of(doc, "mkdir")["count"], rmdir["count"]);
        const json &create = op_of(doc, "create");
        ASSERT_TRUE(create["cut"].get<bool>());
        const long long made = create["count"];
        for (const char *name : {"stat", "read", "access", "chmod", "unlink"}) {
            SCOPED_TRACE(name);
            reached_all(op_of(doc, name), made);
        }
        if (!workers) {
            EXPECT_LT(create["total_seconds"].get<double>(), 1.0);
            if (!op_of(doc, "readdir")["cut"].get<bool>()) {
                EXPECT_EQ((made + 199) / 200, op_of(doc, "readdir")["count"]);
            }
            continue;
        }
        if (op_of(doc, "stat")["cut"].get<bool>()) continue;
        const json &made_by = create["workers"]["per_worker"];
        const json &stat_by = op_of(doc, "stat")["workers"]["per_worker"];
        for (int w = 0; w < 2; w++) EXPECT_EQ(made_by[(w + 1) % 2]["count"], stat_by[w]["count"]) << w;
    }
}

// A directory of many entries costs no memory per entry: ten times the
// entries, the same peak within a page table's worth, and its readdir
// phase reads every one.
TEST(KestroShape, ADirectoryOfManyEntriesRunsInBoundedMemory) {
    long rss[2] = {};
    const long long counts[2] = {20000, 200000};
    for (int k = 0; k < 2; k++) {
        ScratchDir d;
        const std::string n = std::to_string(counts[k]);
        RunResult r = testsupport::run_kestro(
            {"--items", n, "--per-dir", n, "--files-only", "--no-sync", "-s", "0", "--json", "r.json"}, d.path(), 300);
        ASSERT_EQ(0, r.status) << r.out << r.err;
        const json doc = json::parse(read_file(d.file("r.json")));
        EXPECT_EQ(counts[k], op_of(doc, "readdir")["count"]);
        EXPECT_EQ(1, doc["metadata"]["runs"][0]["directories"]);
        rss[k] = r.max_rss_kb;
    }
    EXPECT_LT(rss[1] - rss[0], 1024) << rss[0] << " KB against " << rss[1] << " KB";
}

// Every bad shape is refused before anything is made, with its own line
// and the option status.
TEST(KestroShape, BadShapesAreRefused) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string need = "the tree's options need --items: the number of entries each worker makes";
    const Case cases[] = {
        {{"--items", "0"}, "--items 0: give a number of entries from 1 to 1099511627776"},
        {{"--items", "-4"}, "--items -4: give a number of entries from 1 to 1099511627776"},
        {{"--items=ten"}, "--items ten: give a number of entries from 1 to 1099511627776"},
        {{"--items", "5", "--depth", "0"}, "--depth 0: give a depth from 1 to 64"},
        {{"--items", "5", "--depth", "65"}, "--depth 65: give a depth from 1 to 64"},
        {{"--items", "5", "--branch", "2x"}, "--branch 2x: give a number of directories from 1 to 1048576"},
        {{"--items", "5", "--per-dir", "0"}, "--per-dir 0: give a number of entries from 1 to 1099511627776"},
        {{"-f", "3", "--time-limit", "0"},
         "--time-limit 0: give a number of seconds from 1 to 10000000, or with a unit (s, m or h)"},
        {{"-f", "3", "--time-limit", "1.5"},
         "--time-limit 1.5: give a number of seconds from 1 to 10000000, or with a unit (s, m or h)"},
        {{"-f", "3", "-P", "2", "--shift", "0"}, "--shift 0: give a number of workers from 1 to 1023"},
        {{"--depth", "2"}, need},
        {{"--files-only"}, need},
        {{"--items", "5", "--files-only", "--dirs-only"},
         "--files-only and --dirs-only leave nothing to make: give one"},
        {{"--items", "5", "-f", "3"}, "-f sets the X^3 tree and --items a tree of its own: give one"},
        {{"--items", "5", "--items", "6"}, "--items is given twice"},
        {{"--items", "5", "--leaves-only=yes"}, "--leaves-only takes no value"},
        {{"--items", "5", "--depth", "40", "--branch", "100"},
         "--depth and --branch make a tree of more than 2^40 directories"},
        {{"-f", "3", "--shift", "1"}, "--shift needs workers (-P, or ranks under MPI): it works on another's entries"},
        {{"-f", "3", "-P", "2", "--shared", "--shift", "1"},
         "--shift with --shared: every worker's entries are everyone's already"},
        {{"-f", "3", "-P", "2", "--shift", "4"}, "--shift 4 with 2 workers: each would work on its own entries"},
        {{"--item", "5"}, "unknown option --item; did you mean --items?"},
    };
    for (const Case &c : cases) {
        std::string trace;
        for (const std::string &a : c.args) trace += a + " ";
        SCOPED_TRACE(trace);
        ScratchDir d;
        RunResult r = testsupport::run_kestro(c.args, d.path());
        EXPECT_EQ(2, r.status);
        EXPECT_EQ("kestro: " + c.err + "\n", r.err);
        EXPECT_EQ("", r.out);
        EXPECT_TRUE(d.entries().empty());
    }
}

// A shape the test directory has no room for is refused before the first
// phase: the inodes, then the bytes of its files.
TEST(KestroShape, AShapeWithoutRoomIsRefused) {
    ScratchDir d;
    struct statvfs sv;
    ASSERT_EQ(0, statvfs(d.path().c_str(), &sv));
    if (sv.f_files > 0) {
        RunResult r = testsupport::run_kestro({"--items", "1099511627776", "--files-only"}, d.path());
        EXPECT_EQ(2, r.status);
        EXPECT_EQ(0u, r.err.find("kestro: the tree needs 1099511627777 inodes and . has ")) << r.err;
        EXPECT_TRUE(d.entries().empty());
    }
    RunResult r = testsupport::run_kestro({"--items", "100000", "--files-only", "-s", "1g"}, d.path());
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(0u, r.err.find("kestro: the tree's files need 107374182400000 bytes and . has ")) << r.err;
    EXPECT_TRUE(d.entries().empty());
}
