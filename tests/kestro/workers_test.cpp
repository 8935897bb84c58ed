// kestro -P N: worker processes on one host, each on a tree of its own or
// all in the same directories. Counts must add up, the directories must
// hold what the mode says while the run is in them, and every way a run can
// stop early must leave no tree and no worker behind.

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"

using json = nlohmann::json;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::RunResult;
using testsupport::ScratchDir;

namespace {

// The order is that of the operations array in a results document: CountsAddUpInEveryMode uses one
// index for both, so index 11 is unlink in each. The names label failure traces there.
const char *const kOps[] = {"mkdir", "rmdir", "create", "write", "close",   "stat",
                            "open",  "read",  "access", "chmod", "readdir", "unlink"};

// Names come back sorted, so a result can be compared directly with a list written in order. A
// directory that cannot be opened gives an empty list, the same as one with nothing in it.
std::vector<std::string> entries_of(const std::string &dir) {
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Every operation's count in the first pass of a results document.
std::vector<long long> counts_of(const json &doc) {
    // An operation with no count is entered as -1 instead of being left out, so that index op
    // still means the same operation in two documents.
    std::vector<long long> c;
    for (const json &o : doc["metadata"]["runs"][0]["operations"]) c.push_back(o.value("count", -1LL));
    return c;
}

// A death by signal is mapped the way a shell does it: SIGINT, signal 2, gives 128 + 2 = 130. A
// program that exits with 130 and one killed by SIGINT therefore look alike to the callers.
int status_of(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

// kestro started in a process group of its own, its output in files.
struct Started {
    pid_t pid = -1;
    std::string out, err;
};

// Returns without waiting, so the caller can signal the run while it works and must later pass the
// pid to finish() to reap it. The output goes to outs and not to dir, which lets the tests demand
// that dir is empty afterwards.
Started start(const std::vector<std::string> &args, const std::string &dir, const ScratchDir &outs) {
    Started s;
    s.out = outs.file("out");
    s.err = outs.file("err");
    s.pid = fork();
    if (s.pid == 0) {
        setpgid(0, 0);
        int o = open(s.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(s.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The child leaves by _exit, which skips the test program's exit handlers and does not
        // flush stdio buffers copied by fork. Status 126 means that the set-up failed, 127 that
        // execv did.
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char *> argv{const_cast<char *>(KESTRO_BIN)};
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(KESTRO_BIN, argv.data());
        _exit(127);
    }
    // Parent and child both set the group because either may run first. Whichever wins, the group
    // exists before a caller signals -pid; if the child has already called execv, this call fails
    // harmlessly, as the child has made its own.
    setpgid(s.pid, s.pid);
    return s;
}

// Polls with WNOHANG so that a hung run cannot hang the test. At the deadline the whole group is
// killed, the coordinator is reaped, and -1 is returned, which matches no status the tests expect.
// Call it once per pid, since the process is reaped here.
int finish(pid_t pid, int timeout_s = 120) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    int st = 0;
    for (;;) {
        if (waitpid(pid, &st, WNOHANG) == pid) return status_of(st);
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-pid, SIGKILL);
            waitpid(pid, &st, 0);
            ADD_FAILURE() << "kestro did not end in time";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The condition is tested before the clock, so it is tried at least once. The short sleep matters
// where a test must catch a run in a passing state. Conditions may fill captured variables, which
// then hold what the last try saw.
bool wait_until(const std::function<bool()> &what, int timeout_s = 60) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (!what()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// The workers: the children of the coordinator.
std::vector<pid_t> children_of(pid_t parent) {
    // The pids follow the text order of the /proc names, so 1000 comes before 999. A caller that
    // wants them in numeric order has to sort them.
    std::vector<pid_t> kids;
    for (const std::string &e : entries_of("/proc")) {
        if (e.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = read_file("/proc/" + e + "/stat");
        // The command name stands in parentheses and may itself hold spaces or a ')'. Searching
        // from the end finds the real end of the name: in "123 (a) b) S 77" the scan starts after
        // the second ')' and reads S and 77.
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state;
        int ppid = 0;
        // The state is read just to step over it, so a child that has ended but has not been
        // reaped still counts.
        if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
            kids.push_back(std::stoi(e));
    }
    return kids;
}

// No process of the run's group is left.
bool group_gone(pid_t pgid) { return kill(-pgid, 0) != 0 && errno == ESRCH; }

}  // namespace

// -P 1 makes the calls of a plain run; -P N and --shared make N times as
// many, each worker as many as a plain run, and the rows of the workers
// follow the table's.
TEST(KestroWorkers, CountsAddUpInEveryMode) {
    ScratchDir plain_dir;
    RunResult plain = testsupport::run_kestro({"-f", "4", "--json", "p.json"}, plain_dir.path());
    ASSERT_EQ(0, plain.status) << plain.err;
    const std::vector<long long> single = counts_of(json::parse(read_file(plain_dir.file("p.json"))));
    // The loop over the operations below runs to single.size(), so a short document would quietly
    // check less. It also keeps single[11] in range.
    ASSERT_EQ(12u, single.size());

    struct Case {
        std::vector<std::string> args;
        int workers;
        const char *heading;
    };
    const Case cases[] = {
        {{"-P", "1"}, 1, "Workers: 1, unique directories"},
        {{"-P", "4"}, 4, "Workers: 4, unique directories"},
        {{"-P", "3", "--shared"}, 3, "Workers: 3, shared directories"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.heading);
        ScratchDir d;
        std::vector<std::string> args = {"-f", "4", "-b", "--json", "w.json", "--csv", "w.csv"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = testsupport::run_kestro(args, d.path());
        ASSERT_EQ(0, r.status) << r.out << r.err;
        EXPECT_EQ("", r.err);
        // Nothing but the results files is left.
        EXPECT_EQ((std::vector<std::string>{"w.csv", "w.json"}), entries_of(d.path()));

        EXPECT_NE(
            std::string::npos,
            r.out.find(
                std::string(c.heading) +
                " (G=Aggregate, S=Sum of the workers' rates, L=Slowest worker, F=Fastest worker)\n .      mkdir"));
        // The rows in order, each counting every worker's files.
        std::vector<char> letters;
        size_t at = r.out.find(" .      mkdir");
        // Starts at the end of the mkdir heading line and takes the first character of each line
        // after it as the row's letter. The final newline has nothing behind it and ends the loop.
        // If the heading is missing, no letters are gathered and the comparison below fails.
        for (size_t nl = r.out.find('\n', at); nl != std::string::npos && nl + 1 < r.out.size();
             nl = r.out.find('\n', nl + 1)) {
            letters.push_back(r.out[nl + 1]);
            std::string line = r.out.substr(nl + 1, r.out.find('\n', nl + 1) - nl - 1);
            // With -f 4 a tree has 4 * 4 * 4 = 64 files, so three workers must show 192. The
            // line's last five characters are then compared with " 192 "; the leading space keeps
            // 1192 from passing.
            const long long files = 64LL * c.workers;
            EXPECT_EQ(" " + std::to_string(files) + " ", line.substr(line.size() - std::to_string(files).size() - 2))
                << line;
        }
        EXPECT_EQ((std::vector<char>{'A', 'B', 'G', 'S', 'L', 'F'}), letters);

        json doc = json::parse(read_file(d.file("w.json")));
        EXPECT_EQ(c.workers, doc["settings"]["workers"]);
        std::vector<long long> counts = counts_of(doc);
        for (size_t op = 0; op < single.size(); op++) {
            SCOPED_TRACE(kOps[op]);
            EXPECT_EQ(single[op] * c.workers, counts[op]);
            const json &o = doc["metadata"]["runs"][0]["operations"][op];
            const json &w = o["workers"];
            ASSERT_EQ(static_cast<size_t>(c.workers), w["per_worker"].size());
            // The starting values lie outside any plausible rate, so the first worker replaces
            // both lo and hi.
            double sum = 0, lo = 1e300, hi = 0;
            for (const json &one : w["per_worker"]) {
                EXPECT_EQ(single[op], one["count"]);
                const double rate = one["rate"]["value"];
                sum += rate;
                lo = std::min(lo, rate);
                hi = std::max(hi, rate);
            }
            EXPECT_DOUBLE_EQ(sum, w["sum_of_rates"]["value"].get<double>());
            EXPECT_DOUBLE_EQ(lo, w["slowest"]["value"].get<double>());
            EXPECT_DOUBLE_EQ(hi, w["fastest"]["value"].get<double>());
            // The aggregate is the files of all workers over one common window, and so differs
            // from the sum of rates, where each worker is divided by its own time. For example,
            // 192 calls in a window of 0.5 s give 384 per second.
            const double window = w["window_seconds"];
            EXPECT_GT(window, 0);
            EXPECT_NEAR(static_cast<double>(counts[op]) / window, w["aggregate"]["value"].get<double>(),
                        1e-6 * w["aggregate"]["value"].get<double>());
            // No worker's own timed calls can take longer than the window
            // that holds them all.
            for (const json &one : w["per_worker"])
                EXPECT_LE(one["count"].get<double>() / one["rate"]["value"].get<double>(), window * (1 + 1e-9));
        }
        // The CSV holds the same per-worker rows.
        const std::string csv = read_file(d.file("w.csv"));
        // Workers are numbered from 0, so this looks for the last one's unlink row: worker 2 of 3,
        // or worker 0 of 1.
        EXPECT_NE(std::string::npos,
                  csv.find("kestro,metadata,,," + std::to_string(c.workers) + ",," + std::to_string(c.workers - 1) +
                           ",,4,unlink,count,ok," + std::to_string(single[11]) + ",,,\r\n"));
    }
}

// While the files are read, each worker's directory holds a plain run's
// tree; with --shared every level-2 directory holds every worker's files.
TEST(KestroWorkers, DirectoriesHoldWhatTheModeSays) {
    const int n = 8, workers = 3;
    for (bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared" : "unique");
        bool checked = false;
        // The run may pass the reading phase before the stop reaches it. Such an attempt checks no
        // tree and is repeated in fresh directories, up to three times in all.
        for (int attempt = 0; attempt < 3 && !checked; attempt++) {
            ScratchDir d, outs;
            std::vector<std::string> args = {"-f", std::to_string(n), "-t", "-P", std::to_string(workers)};
            if (shared) args.push_back("--shared");
            Started s = start(args, d.path(), outs);
            // Once the stat section is printed, the workers are reading.
            ASSERT_TRUE(wait_until([&] { return read_file(s.out).find("stat:    Files") != std::string::npos; }));
            // Stopping the whole group freezes coordinator and workers together, so the trees hold
            // still while they are listed. The output is read again afterwards because the run
            // went on between the poll and the stop; a readdir section by then means the moment
            // has passed.
            kill(-s.pid, SIGSTOP);
            const bool too_late = read_file(s.out).find("readdir:") != std::string::npos;
            if (!too_late) {
                checked = true;
                for (int i = 0; i < n; i++)
                    for (int j = 0; j < n; j++) {
                        const std::string l2 = "tamvel_L1_" + std::to_string(i) + "/tamvel_L1_" + std::to_string(i) +
                                               "_L2_" + std::to_string(j);
                        const std::string prefix = "tamvel_file_" + std::to_string(i) + "_" + std::to_string(j) + "_";
                        std::set<std::string> want;
                        // A unique directory must hold 8 names, such as tamvel_file_2_5_0 to
                        // tamvel_file_2_5_7. A shared one holds 8 * 3 = 24, each name ending in
                        // the worker's number, as in tamvel_file_2_5_0.1. Comparing whole sets
                        // catches missing and extra files alike.
                        for (int k = 0; k < n; k++) {
                            if (!shared) want.insert(prefix + std::to_string(k));
                            for (int w = 0; shared && w < workers; w++)
                                want.insert(prefix + std::to_string(k) + "." + std::to_string(w));
                        }
                        for (int w = 0; w < (shared ? 1 : workers); w++) {
                            const std::string dir =
                                shared ? d.file(l2) : d.file("kestro." + std::to_string(w) + "/" + l2);
                            std::vector<std::string> got = entries_of(dir);
                            ASSERT_EQ(want, std::set<std::string>(got.begin(), got.end())) << dir;
                        }
                    }
                if (shared) {
                    EXPECT_FALSE(file_exists(d.file("kestro.0")));
                } else {
                    std::vector<std::string> want_top = {"kestro.0", "kestro.1", "kestro.2"};
                    EXPECT_EQ(want_top, entries_of(d.path()));
                }
            }
            // The group has to be resumed before finish(), even when the attempt came too late: a
            // stopped run cannot end and would use up the whole timeout.
            kill(-s.pid, SIGCONT);
            EXPECT_EQ(0, finish(s.pid)) << read_file(s.err);
            EXPECT_TRUE(entries_of(d.path()).empty());
        }
        EXPECT_TRUE(checked) << "the run was never caught while it read the files";
    }
}

// Each way a run stops early: a signal to the coordinator, to the whole
// group (a terminal's interrupt), or to one worker; a worker killed; a
// worker's call that fails. Every tree goes, every worker ends.
TEST(KestroWorkers, EveryStopRemovesEveryTree) {
    enum Target { coordinator, group, one_worker };
    struct Case {
        const char *name;
        std::vector<std::string> args;
        // A path inside the run's directory. Its appearance shows that the run has reached the
        // wanted phase, and the signal is sent then.
        std::string once_exists;
        int sig;
        Target to;
        // As status_of() gives it: 128 plus the signal for SIGHUP (129), SIGINT (130) and SIGTERM
        // (143), even when the signal went to one worker. The worker killed by SIGKILL makes the
        // coordinator end with 1 instead.
        int status;
        // An empty string is found in any text, so those cases put no demand on standard error.
        const char *err;  // standard error holds this
    };
    const std::string first_file = "tamvel_L1_0/tamvel_L1_0_L2_0/tamvel_file_0_0_0";
    const Case cases[] = {
        {"interrupt to the coordinator while files are made",
         {"-f", "30", "-P", "3"},
         "kestro.2/" + first_file,
         SIGINT,
         coordinator,
         130,
         ""},
        {"interrupt to the group in shared directories",
         {"-f", "30", "-P", "3", "--shared"},
         first_file + ".1",
         SIGINT,
         group,
         130,
         ""},
        {"hang-up while the bare tree is built",
         {"-f", "40", "-P", "2"},
         "kestro.1/tamvel_L1_1",
         SIGHUP,
         coordinator,
         129,
         ""},
        {"termination sent to one worker",
         {"-f", "30", "-P", "3"},
         "kestro.1/" + first_file,
         SIGTERM,
         one_worker,
         143,
         ""},
        {"a worker killed",
         {"-f", "30", "-P", "3", "--shared"},
         first_file + ".2",
         SIGKILL,
         one_worker,
         1,
         "was killed by signal 9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir d, outs;
        std::vector<std::string> args = c.args;
        // The results document goes to outs, since d must be empty once the run has ended.
        if (c.sig == SIGKILL) args.insert(args.end(), {"--json", outs.file("k.json")});
        Started s = start(args, d.path(), outs);
        ASSERT_TRUE(wait_until([&] { return file_exists(d.file(c.once_exists)); }));
        if (c.to == coordinator) {
            kill(s.pid, c.sig);
        } else if (c.to == group) {
            kill(-s.pid, c.sig);
        } else {
            std::vector<pid_t> kids = children_of(s.pid);
            ASSERT_EQ(3u, kids.size());
            // Any of the three would do. The position in this list does not tell the worker's
            // number, which is why the document's two mentions of the worker are later compared
            // with each other and not with 1.
            kill(kids[1], c.sig);
        }
        EXPECT_EQ(c.status, finish(s.pid));
        EXPECT_NE(std::string::npos, read_file(s.err).find(c.err)) << read_file(s.err);
        EXPECT_TRUE(entries_of(d.path()).empty()) << entries_of(d.path()).size() << " entries left";
        // A worker may outlast the coordinator for a moment, so the group is given ten seconds to
        // vanish instead of being tested once.
        EXPECT_TRUE(wait_until([&] { return group_gone(s.pid); }, 10)) << "a worker is left";
        if (c.sig == SIGKILL) {
            // The document names the worker and the signal that killed it.
            const json doc = json::parse(read_file(outs.file("k.json")));
            EXPECT_EQ("failed", doc["status"]);
            ASSERT_EQ(1u, doc["error"]["workers"].size()) << doc["error"].dump();
            EXPECT_EQ("SIGKILL", doc["error"]["workers"][0]["signal"]);
            EXPECT_EQ(doc["error"]["worker"], doc["error"]["workers"][0]["worker"]);
        }
    }
}

// A worker whose call fails ends the run with the failure's message and
// status; what the run did not make stays.
TEST(KestroWorkers, FailuresEndTheRunAndKeepWhatIsNotTheRuns) {
    {
        SCOPED_TRACE("a worker directory that is there already");
        ScratchDir d;
        // Only the name of worker 1 is taken. The directories of workers 0 and 2 must be gone at
        // the end, while this one stays with its content untouched.
        ASSERT_EQ(0, mkdir(d.file("kestro.1").c_str(), 0755));
        testsupport::write_file(d.file("kestro.1/mine"), "keep");
        RunResult r = testsupport::run_kestro({"-f", "2", "-P", "3", "--json", "f.json"}, d.path());
        EXPECT_EQ(1, r.status);
        EXPECT_NE(std::string::npos, r.out.find("Cannot make the worker directory ./kestro.1: File exists\n"));
        EXPECT_EQ((std::vector<std::string>{"f.json", "kestro.1"}), entries_of(d.path()));
        EXPECT_EQ("keep", read_file(d.file("kestro.1/mine")));
        EXPECT_EQ("failed", json::parse(read_file(d.file("f.json")))["status"]);
    }
    {
        SCOPED_TRACE("a worker's mkdir that fails in shared directories");
        ScratchDir d;
        // In shared directories a worker's number ends the names it makes, so a plain file with
        // this name stands in the way of worker 1 and not of the other two. Its mkdir fails with
        // "File exists", and the file must survive the clean-up.
        testsupport::write_file(d.file("tamvel_L1_2.1"), "keep");
        RunResult r = testsupport::run_kestro({"-f", "4", "-P", "3", "--shared", "--json", "f.json"}, d.path());
        EXPECT_EQ(1, r.status);
        EXPECT_NE(std::string::npos, r.out.find("Mkdir failed\n"));
        EXPECT_NE(std::string::npos, r.err.find("kestro: mkdir ./tamvel_L1_2.1: File exists\n")) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("kestro: worker 1 stopped with status 1\n")) << r.err;
        EXPECT_EQ((std::vector<std::string>{"f.json", "tamvel_L1_2.1"}), entries_of(d.path()));
        json doc = json::parse(read_file(d.file("f.json")));
        EXPECT_EQ("Mkdir failed", doc["error"]["message"]);
        EXPECT_EQ("failed", doc["metadata"]["runs"][0]["operations"][0]["status"]);
    }
}

// The cases take the values just outside the range, 0 and 1025, a number with a letter behind it,
// --shared without -P, and a misspelt option. Status 2 tells a refused command line from a run
// that failed, which gives 1, and nothing may have been created.
TEST(KestroWorkers, BadWorkerOptionsAreRefused) {
    struct Case {
        std::vector<std::string> args;
        const char *err;
    };
    const Case cases[] = {
        {{"-f", "2", "-P", "0"}, "kestro: -P 0: give a number of workers from 1 to 1024\n"},
        {{"-f", "2", "-P", "2x"}, "kestro: -P 2x: give a number of workers from 1 to 1024\n"},
        {{"-f", "2", "-P", "1025"}, "kestro: -P 1025: give a number of workers from 1 to 1024\n"},
        {{"-f", "2", "--shared"},
         "kestro: --shared needs -P: it puts several workers' files in the same directories\n"},
        {{"-f", "2", "--sharde"}, "kestro: unknown option --sharde; did you mean --shared?\n"},
    };
    for (const Case &c : cases) {
        ScratchDir d;
        RunResult r = testsupport::run_kestro(c.args, d.path());
        EXPECT_EQ(2, r.status) << c.err;
        EXPECT_EQ(c.err, r.err);
        EXPECT_TRUE(entries_of(d.path()).empty());
    }
}

// One worker held back (stopped for 400 ms while the others run, so that
// the workers' figures differ): each operation's figures come from every
// worker's own slot (the sum of their rates, the slowest and the fastest of
// them), and the repeated run's summary of the slowest is made of each
// pass's slowest.
TEST(KestroWorkers, EveryPerWorkerFigureIsItsOwnWithAWorkerHeldBack) {
    ScratchDir dir, outs;
    Started s = start({"-f", "12", "-P", "3", "--repeat", "2", "--json", outs.file("r.json")}, dir.path(), outs);
    std::vector<pid_t> kids;
    // Waits for all three workers and for the first directory of worker 1, so that the stop falls
    // into a run under way. Each try replaces kids, leaving the list from the successful one.
    ASSERT_TRUE(wait_until([&] {
        kids = children_of(s.pid);
        return kids.size() == 3 && file_exists(dir.file("kestro.1/tamvel_L1_0"));
    }));
    std::sort(kids.begin(), kids.end());
    // The signal goes to one pid, not to the group, so the other workers run on and the rates
    // drift apart. With equal rates, a mix-up of slowest and fastest could go unnoticed.
    kill(kids[1], SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    kill(kids[1], SIGCONT);
    ASSERT_EQ(finish(s.pid), 0) << read_file(s.err);
    const json doc = json::parse(read_file(outs.file("r.json")));
    std::map<std::string, std::vector<double>> slowest_of;
    size_t checked = 0;
    for (const json &run : doc["metadata"]["runs"])
        for (const json &o : run["operations"]) {
            if (!o.contains("workers") || !o["workers"].contains("slowest")) continue;
            const json &w = o["workers"];
            const std::string op = o["operation"];
            SCOPED_TRACE(op);
            std::vector<double> rates;
            for (const json &one : w["per_worker"]) rates.push_back(one["rate"]["value"].get<double>());
            ASSERT_EQ(rates.size(), 3u);
            double sum = 0;
            for (double r : rates) sum += r;
            EXPECT_NEAR(w["sum_of_rates"]["value"].get<double>(), sum, 1e-9 * sum);
            EXPECT_DOUBLE_EQ(w["slowest"]["value"].get<double>(), *std::min_element(rates.begin(), rates.end()));
            EXPECT_DOUBLE_EQ(w["fastest"]["value"].get<double>(), *std::max_element(rates.begin(), rates.end()));
            // Passes are visited in document order, so each operation's list holds pass 1's
            // slowest and then pass 2's, the order in which the summary's values are compared.
            slowest_of[op].push_back(w["slowest"]["value"].get<double>());
            checked++;
        }
    // Two passes of 12 operations give at most 24. The lower bound keeps the skip above from
    // letting the test pass with little or nothing checked.
    EXPECT_GE(checked, 20u);
    for (const json &f : doc["repetitions"]["figures"]) {
        if (f["figure"] != "slowest") continue;
        // An operation that no pass reported gives an empty list here, so a summary with values
        // for it fails the comparison.
        const std::vector<double> &want = slowest_of[f["operation"].get<std::string>()];
        std::vector<double> got;
        for (const json &v : f["values"]) got.push_back(v.get<double>());
        EXPECT_EQ(got, want) << f["operation"];
    }
}

// With no core to spare (as many cores as workers, or one more), each
// worker keeps a core of its own, as MPI ranks do; the scheduler alone
// stacks two on one core now and then and measures one of them waiting.
TEST(KestroWorkers, WorkersWithNoCoreToSpareKeepACoreEach) {
    cpu_set_t mine;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof mine, &mine));
    std::vector<int> cpus;
    // Takes the first two cores this process may use, which need not be 0 and 1: where 4 to 7 are
    // allowed, it takes 4 and 5.
    for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; c++)
        if (CPU_ISSET(c, &mine)) cpus.push_back(c);
    if (cpus.size() < 2) GTEST_SKIP() << "one core only";
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int c : cpus) CPU_SET(c, &two);
    ScratchDir d, outs;
    // The run inherits the two cores; the test's own thread gets its back.
    ASSERT_EQ(0, sched_setaffinity(0, sizeof two, &two));
    // Affinity is inherited through fork and execv, so the run must be started between narrowing
    // the mask and restoring it.
    Started s = start({"-f", "40", "-P", "2"}, d.path(), outs);
    sched_setaffinity(0, sizeof mine, &mine);
    std::set<std::string> kept;
    const bool pinned = wait_until(
        [&] {
            // Cleared on every try, or the masks seen before the workers were pinned would stay in
            // the set and it could never match.
            kept.clear();
            for (pid_t kid : children_of(s.pid)) {
                const std::string status = read_file("/proc/" + std::to_string(kid) + "/status");
                const size_t at = status.find("Cpus_allowed_list:");
                if (at == std::string::npos) continue;
                // 18 is the length of "Cpus_allowed_list:", so the search starts right behind the
                // label and the value runs to the end of the line.
                const size_t from = status.find_first_not_of(" \t", at + 18);
                kept.insert(status.substr(from, status.find('\n', from) - from));
            }
            // With cores 4 and 5, an unpinned worker shows "4-5", and two workers on the same core
            // leave a single entry. Only one worker on each core gives the set {"4", "5"}.
            return kept == std::set<std::string>{std::to_string(cpus[0]), std::to_string(cpus[1])};
        },
        20);
    // The masks are all this test needs, so the run is cut short and its status ignored. The
    // directory must still end up empty.
    kill(-s.pid, SIGTERM);
    finish(s.pid);
    EXPECT_TRUE(pinned) << "the workers' cores: " << [&] {
        std::string all;
        for (const std::string &k : kept) all += k + " ";
        return all;
    }();
    EXPECT_TRUE(d.entries().empty());
}
