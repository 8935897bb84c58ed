// kestro as it meets trouble: interrupts, links planted in its tree while it
// runs, and a full file system. Each run must end with its message and its
// exit status and leave nothing of its tree behind.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/scratch_mount.h"

using testsupport::file_exists;
using testsupport::Interrupt;
using testsupport::run_kestro;
using testsupport::RunResult;
using testsupport::ScratchDir;

namespace {

const std::string kBanner = "\nKestro:  File size is 1,  Output is in Ops/sec. (A=Avg, B=Best, W=Worst)\n";
const std::string kHeader =
    " .      mkdir  rmdir create   open   read  write  close   stat access  chmod readdir "
    "delete  Total_files\n";

const std::string kFirstFile = "tamvel_L1_0/tamvel_L1_0_L2_0/tamvel_file_0_0_0";

std::string level2_rel(int i, int j) {
    return "tamvel_L1_" + std::to_string(i) + "/tamvel_L1_" + std::to_string(i) + "_L2_" + std::to_string(j);
}

std::string file_rel(int i, int j, int k) {
    return level2_rel(i, j) + "/tamvel_file_" + std::to_string(i) + "_" + std::to_string(j) + "_" + std::to_string(k);
}

mode_t mode_of(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

int status_of(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

// Starts kestro in dir with its output going to files in outs; the child
// has the default action for every signal the test sends.
pid_t start_kestro(const std::vector<std::string> &args, const std::string &dir, const ScratchDir &outs,
                   int stdout_fd = -1) {
    std::string out = outs.file("out"), err = outs.file("err");
    pid_t pid = fork();
    if (pid == 0) {
        int o = stdout_fd >= 0 ? stdout_fd : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(dir.c_str()) != 0) _exit(126);
        signal(SIGPIPE, SIG_DFL);
        std::vector<char *> argv{const_cast<char *>(KESTRO_BIN)};
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(KESTRO_BIN, argv.data());
        _exit(127);
    }
    return pid;
}

// Waits for the child, killing it after timeout_s seconds.
int wait_for(pid_t pid, int timeout_s = 120) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    int st = 0;
    for (;;) {
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid) return status_of(st);
        if (r < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            ADD_FAILURE() << "kestro did not end in time";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Runs kestro in dir; once ready() holds it is stopped, plant() changes its
// tree (or returns false when the moment does not suit it, and the run goes
// on a little to be stopped again) and the run goes on.
RunResult run_paused(const std::vector<std::string> &args, const ScratchDir &dir, const ScratchDir &outs,
                     const std::function<bool()> &ready, const std::function<bool()> &plant, bool *planted) {
    *planted = false;
    pid_t pid = start_kestro(args, dir.path(), outs);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int st = 0;
    bool ended = false;
    while (!*planted && std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &st, WNOHANG) == pid) {
            ended = true;
            break;
        }
        if (!ready()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        kill(pid, SIGSTOP);
        if (waitpid(pid, &st, WUNTRACED) != pid) break;
        if (!WIFSTOPPED(st)) {
            ended = true;
            break;
        }
        *planted = plant();
        kill(pid, SIGCONT);
        if (!*planted) std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    RunResult r;
    r.status = ended ? status_of(st) : wait_for(pid);
    r.out = testsupport::read_file(outs.file("out"));
    r.err = testsupport::read_file(outs.file("err"));
    return r;
}

}  // namespace

// Each signal, at several moments of a pass: the run dies of that signal
// (the shell sees 128 + its number) once the tree is gone.
TEST(KestroInterrupt, SignalRemovesTheTree) {
    struct Case {
        const char *name;
        int sig;
        std::vector<std::string> args;
        std::string once_exists;  // relative to the test directory
        std::string once_printed;
        bool table;  // output is the banner and header only
    };
    const Case cases[] = {
        {"interrupt while the bare tree is built", SIGINT, {"-f", "40"}, "tamvel_L1_0", "", true},
        {"interrupt while files are created", SIGINT, {"-f", "40"}, kFirstFile, "", true},
        {"termination while files are created", SIGTERM, {"-f", "40"}, kFirstFile, "", true},
        {"hang-up while files are created", SIGHUP, {"-f", "40"}, kFirstFile, "", true},
        {"hang-up once the files are read", SIGHUP, {"-f", "8", "-t"}, "", "stat:    Files", false},
        {"termination in a later pass", SIGTERM, {"-l", "1", "-u", "40"}, "", "\nA    3 ", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir d;
        Interrupt in;
        in.signal = c.sig;
        if (!c.once_exists.empty()) in.once_exists = d.file(c.once_exists);
        in.once_printed = c.once_printed;
        RunResult r = testsupport::run(KESTRO_BIN, c.args, d.path(), 120, {}, in);
        EXPECT_EQ(128 + c.sig, r.status);
        EXPECT_EQ("", r.err);
        EXPECT_TRUE(d.entries().empty()) << "tree entries left: " << d.entries().size();
        if (c.table) {
            EXPECT_EQ(kBanner + kHeader, r.out);
        }
    }
}

// A reader that went away ends the run as the broken pipe would, with the
// tree removed first.
TEST(KestroInterrupt, BrokenPipeRemovesTheTree) {
    ScratchDir d, outs;
    int p[2];
    ASSERT_EQ(0, pipe(p));
    close(p[0]);  // nobody will read: the first section written breaks the pipe
    pid_t pid = start_kestro({"-f", "12", "-t", "-e"}, d.path(), outs, p[1]);
    close(p[1]);
    EXPECT_EQ(128 + SIGPIPE, wait_for(pid));
    EXPECT_EQ("", testsupport::read_file(outs.file("err")));
    EXPECT_TRUE(d.entries().empty());
}

// A hang-up the caller chose to ignore (nohup) stays ignored: the run
// finishes and reports.
TEST(KestroInterrupt, IgnoredHangUpStaysIgnored) {
    ScratchDir d;
    Interrupt in;
    in.signal = SIGHUP;
    in.once_exists = d.file(kFirstFile);
    RunResult r = testsupport::run("/bin/sh", {"-c", std::string("trap '' HUP; exec ") + KESTRO_BIN + " -f 8 -e"},
                                   d.path(), 120, {}, in);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(0u, r.out.find(kHeader + "A    8 ")) << r.out;
    EXPECT_TRUE(d.entries().empty());
}

// Links planted in the tree while the run goes on are never followed: the
// run names the entry, ends with 1, removes what it made and leaves what
// the link points to as it was.
TEST(KestroLinks, PlantedLinkIsRefused) {
    struct Case {
        const char *name;
        // Plants in the test directory d, with the victim in outs; false
        // when the moment does not suit. Sets where to the entry planted.
        std::function<bool(const ScratchDir &d, const ScratchDir &outs, std::string &where)> plant;
        std::string out;  // after the header; "@" stands for the entry planted
        std::string err;
        std::vector<std::string> left;  // what the test directory holds after
    };
    const int X = 6;
    auto victim = [](const ScratchDir &outs) { return outs.file("victim"); };
    const Case cases[] = {
        {"link where a file is about to be created",
         [&](const ScratchDir &d, const ScratchDir &outs, std::string &where) {
             // The last level-2 directory made lacks its last file yet.
             for (int i = X - 1; i >= 0; i--)
                 for (int j = X - 1; j >= 0; j--) {
                     if (!file_exists(d.file(level2_rel(i, j)))) continue;
                     where = file_rel(i, j, X - 1);
                     if (file_exists(d.file(where))) return false;
                     return symlink(victim(outs).c_str(), d.file(where).c_str()) == 0;
                 }
             return false;
         },
         "Create failed\n",
         "kestro: create ./@: a symbolic link, not followed\n",
         {}},
        // O_EXCL, not O_NOFOLLOW, is what refuses these two: neither a file
        // someone put there nor a hard link to theirs is truncated.
        {"regular file where a file is about to be created",
         [&](const ScratchDir &d, const ScratchDir &, std::string &where) {
             for (int i = X - 1; i >= 0; i--)
                 for (int j = X - 1; j >= 0; j--) {
                     if (!file_exists(d.file(level2_rel(i, j)))) continue;
                     where = file_rel(i, j, X - 1);
                     if (file_exists(d.file(where))) return false;
                     testsupport::write_file(d.file(where), "theirs");
                     return true;
                 }
             return false;
         },
         "Create failed\n",
         "kestro: create ./@: File exists\n",
         {}},
        {"hard link to a victim where a file is about to be created",
         [&](const ScratchDir &d, const ScratchDir &outs, std::string &where) {
             for (int i = X - 1; i >= 0; i--)
                 for (int j = X - 1; j >= 0; j--) {
                     if (!file_exists(d.file(level2_rel(i, j)))) continue;
                     where = file_rel(i, j, X - 1);
                     if (file_exists(d.file(where))) return false;
                     return link(victim(outs).c_str(), d.file(where).c_str()) == 0;
                 }
             return false;
         },
         "Create failed\n",
         "kestro: create ./@: File exists\n",
         {}},
        {"link in place of a file made",
         [&](const ScratchDir &d, const ScratchDir &outs, std::string &where) {
             where = kFirstFile;
             return unlink(d.file(where).c_str()) == 0 && symlink(victim(outs).c_str(), d.file(where).c_str()) == 0;
         },
         "Open failed\n",
         "kestro: open ./@: a symbolic link, not followed\n",
         {}},
        {"level-1 directory moved and a link put in its place",
         [&](const ScratchDir &d, const ScratchDir &, std::string &where) {
             where = "tamvel_L1_0";
             return rename(d.file(where).c_str(), d.file("moved").c_str()) == 0 &&
                    symlink("moved", d.file(where).c_str()) == 0;
         },
         "Cannot enter ./@: a symbolic link, not followed\n",
         "kestro: cannot remove ./@: a symbolic link, not followed\n",
         {"moved", "tamvel_L1_0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir d, outs;
        testsupport::write_file(victim(outs), "precious");
        chmod(victim(outs).c_str(), 0600);
        std::string where;
        bool planted = false;
        RunResult r = run_paused(
            {"-f", std::to_string(X)}, d, outs, [&] { return file_exists(d.file(kFirstFile)); },
            [&] { return c.plant(d, outs, where); }, &planted);
        ASSERT_TRUE(planted) << "the run ended before the link could be planted";
        auto with_entry = [&](std::string s) {
            size_t at = s.find('@');
            return at == std::string::npos ? s : s.replace(at, 1, where);
        };
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(kBanner + kHeader + with_entry(c.out), r.out);
        EXPECT_EQ(with_entry(c.err), r.err);
        EXPECT_EQ(c.left, d.entries());
        EXPECT_EQ("precious", testsupport::read_file(victim(outs)));
        EXPECT_EQ(0600u, mode_of(victim(outs)));
        if (!c.left.empty()) {
            // The moved directory is not followed into: its first file was
            // neither changed nor removed by the later phases.
            std::string moved_file = d.file("moved/tamvel_L1_0_L2_0/tamvel_file_0_0_0");
            EXPECT_TRUE(file_exists(moved_file));
            EXPECT_NE(0666u, mode_of(moved_file));
        }
    }
}

namespace {

std::vector<std::string> entries_of(const std::string &path) {
    std::vector<std::string> names;
    if (DIR *d = opendir(path.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

}  // namespace

// A file system that fills while the tree is built: each ends with the
// message of the call that failed, the entry and the reason, exit 1 and an
// empty file system.
TEST(KestroFullDisk, FillingFileSystemLeavesNothing) {
    struct Case {
        const char *name;
        const char *options;
        std::string out;
        std::string err;
    };
    const std::string full = ": No space left on device\n";
    const Case cases[] = {
        {"inodes run out in the bare tree", "nr_inodes=8", "Mkdir failed\n",
         "kestro: mkdir ./tamvel_L1_1/tamvel_L1_1_L2_2" + full},
        {"inodes run out as the tree is built again", "nr_inodes=14", "Mkdir failed\n",
         "kestro: mkdir ./tamvel_L1_1" + full},
        {"inodes run out at a create", "nr_inodes=30", "Create failed\n",
         "kestro: create ./" + file_rel(2, 0, 1) + full},
        {"blocks run out at a write", "size=64k", "Write failed\n", "kestro: write ./" + file_rel(1, 2, 1) + full},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir d;
        testsupport::ScratchMount fs(d.file("fs"), "tmpfs", c.options);
        if (!fs.ok()) GTEST_SKIP() << testsupport::ScratchMount::skip_reason() << "; full-disk cases skipped";
        RunResult r = run_kestro({"-f", "3"}, fs.path());
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(kBanner + kHeader + c.out, r.out);
        EXPECT_EQ(c.err, r.err);
        EXPECT_TRUE(entries_of(fs.path()).empty()) << "entries left: " << entries_of(fs.path()).size();
    }
}

// Workers that fill the file system at once: each says so on a line of its
// own, with its number, and the results name the worker, its message and
// its operation.
TEST(KestroFullDisk, WorkersSayWhoFailedOnLinesOfTheirOwn) {
    ScratchDir d;
    testsupport::ScratchMount fs(d.file("fs"), "tmpfs", "size=300k");
    if (!fs.ok()) GTEST_SKIP() << testsupport::ScratchMount::skip_reason() << "; full-disk cases skipped";
    RunResult r = run_kestro({"-f", "10", "-s", "64k", "-P", "3", "--json", d.file("r.json")}, fs.path());
    EXPECT_EQ(1, r.status);
    const std::regex line("(^|\n)worker [0-2]: Write failed\n");
    EXPECT_TRUE(std::regex_search(r.out, line)) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("failedWrite")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("failedworker")) << r.out;
    const nlohmann::json doc = nlohmann::json::parse(testsupport::read_file(d.file("r.json")));
    EXPECT_EQ("failed", doc["status"]);
    EXPECT_EQ("Write failed", doc["error"]["message"]);
    EXPECT_EQ("write", doc["error"]["operation"]);
    ASSERT_TRUE(doc["error"].contains("worker"));
    const int w = doc["error"]["worker"];
    EXPECT_NE(std::string::npos, r.err.find("kestro: worker " + std::to_string(w) + " stopped with status 1\n"))
        << r.err;
    EXPECT_TRUE(entries_of(fs.path()).empty()) << "entries left: " << entries_of(fs.path()).size();
}
