// Interrupts at random moments: the run always ends promptly through the
// abort path, says so, and removes (or with -w keeps) its test file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

using testsupport::Interrupt;
using testsupport::RunResult;
using testsupport::ScratchDir;

namespace {

RunResult interrupted(const std::vector<std::string> &args, const std::string &dir, int after_ms, int sig = SIGINT) {
    // Not before start-up has installed the handlers (a sanitizer build on a
    // loaded machine takes over 100 ms to get there): a signal before that
    // ends any program, and is not what these tests are about.
    const bool silent = std::find(args.begin(), args.end(), "-+s") != args.end();
    return testsupport::run(
        TAMVEL_BIN, args, dir, 60, {},
        Interrupt{sig, after_ms, silent ? dir + "/tamvel.tmp" : "", silent ? "" : "\tOutput is in "});
}

// An interrupted run ends as the shell reports a program the signal ended:
// 128 + its number, so a script tells it from a finished run.
void expect_clean_abort(const RunResult &r, const std::string &what, int sig = SIGINT) {
    EXPECT_FALSE(r.signaled) << what << ": ended by the signal's default action";
    EXPECT_EQ(r.status, 128 + sig) << what << "\n" << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    EXPECT_GE(r.after_signal_s, 0) << what << ": ended before the signal";
    // An automatic run that missed the signal goes on for a minute or more;
    // the bound leaves room for a loaded two-core machine, where the abort
    // path's removal and flush were seen to take 1.6 s.
    EXPECT_LT(r.after_signal_s, 5.0) << what;
    EXPECT_NE(r.out.find("\ntamvel: interrupted\n\n"), std::string::npos) << what;
    EXPECT_NE(r.out.find("exiting tamvel\n\n"), std::string::npos) << what;
    EXPECT_EQ(r.out.find("tamvel test complete."), std::string::npos) << what;
}

TEST(Interrupt, AutomaticRunsEndPromptlyAndLeaveNoFile) {
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> when(30, 700);
    const std::vector<std::vector<std::string>> runs = {
        {"-a", "-i", "0", "-i", "1"},
        {"-a", "-i", "0", "-i", "1", "-R"},
        {"-a", "-R", "-b", "out.xls"},
        {"-a", "-Q"},
    };
    // A closed terminal or ssh connection (SIGHUP) ends the run as an
    // interrupt does.
    const int signals[] = {SIGINT, SIGINT, SIGTERM, SIGHUP};
    for (int round = 0; round < 6; round++) {
        for (const auto &args : runs) {
            ScratchDir dir;
            int ms = when(rng);
            const int sig = signals[(round + (&args - runs.data())) % 4];
            RunResult r = interrupted(args, dir.path(), ms, sig);
            std::string what = "after " + std::to_string(ms) + " ms: " + args[1] + " " + strsignal(sig);
            expect_clean_abort(r, what, sig);
            for (const auto &e : dir.entries()) {
                // Reports and latency files that were asked for stay; test files never.
                EXPECT_TRUE(e == "out.xls" || (e.size() > 4 && e.substr(e.size() - 4) == ".dat"))
                    << what << ": left " << e;
            }
        }
    }
}

TEST(Interrupt, KeepsTheTestFileWithW) {
    ScratchDir dir;
    // Each write test starts by creating and removing the file, so a signal
    // must not land in that moment: 100 ms of compute delay per record keep
    // the write pass going for 1.6 s, and the signal comes well inside it.
    RunResult r = testsupport::run(TAMVEL_BIN, {"-w", "-s", "64", "-r", "4", "-i", "0", "-+n", "-J", "100"}, dir.path(),
                                   60, {}, Interrupt{SIGINT, 100, dir.file("tamvel.tmp"), "", 300});
    expect_clean_abort(r, "-w");
    EXPECT_TRUE(testsupport::file_exists(dir.file("tamvel.tmp")));
}

TEST(Interrupt, ReportPrintsTheRowsFinishedSoFar) {
    ScratchDir dir;
    // Once the first row of the 128 KB file is on the screen, every row of
    // the 64 KB file is finished.
    RunResult r = testsupport::run(TAMVEL_BIN, {"-a", "-R", "-i", "0", "-i", "1"}, dir.path(), 60, {},
                                   Interrupt{SIGINT, 50, "", "\n             128       4"});
    expect_clean_abort(r, "-R");
    size_t report = r.out.find("\"Writer report\"");
    ASSERT_NE(report, std::string::npos) << r.out;
    EXPECT_LT(report, r.out.find("exiting tamvel"));
    // The first file size of automatic mode is finished by then.
    EXPECT_NE(r.out.find("\"64\"", report), std::string::npos);
}

TEST(Interrupt, SilentStillAbortsButPrintsNothing) {
    ScratchDir dir;
    RunResult r = interrupted({"-+s", "-a", "-i", "0", "-i", "1"}, dir.path(), 200);
    EXPECT_EQ(r.status, 128 + SIGINT);
    EXPECT_LT(r.after_signal_s, 5.0) << "a run that missed the signal goes on for a minute";
    EXPECT_EQ(r.out.find("interrupted"), std::string::npos);
    EXPECT_TRUE(dir.entries().empty());
}

}  // namespace

namespace {

// The commands tamvel runs (umount and mount of -U) get the interrupt
// signals back, although tamvel keeps them blocked for its signal thread.
// The stand-in umount is cat, and the "mount point" its own status file,
// so cat prints the mask it runs with (a shell script would not do: the
// shell clears its mask when it starts).
TEST(Interrupt, CommandsRunWithTheSignalsUnblocked) {
    ScratchDir dir;
    const std::string bin = dir.file("bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    ASSERT_EQ(symlink("/bin/cat", (bin + "/umount").c_str()), 0);
    ASSERT_EQ(symlink("/bin/true", (bin + "/mount").c_str()), 0);
    std::string path = "PATH=" + bin + ":" + getenv("PATH");
    RunResult r = testsupport::run(TAMVEL_BIN, {"-U", "/proc/self/status", "-s", "64", "-r", "4", "-i", "0", "-+n"},
                                   dir.path(), 60, {path});
    ASSERT_EQ(r.status, 0) << r.out;
    size_t at = r.out.find("\nSigBlk:");
    ASSERT_NE(at, std::string::npos) << r.out;
    unsigned long long blocked = std::stoull(r.out.substr(at + 8), nullptr, 16);
    EXPECT_EQ(blocked & ((1ULL << (SIGINT - 1)) | (1ULL << (SIGTERM - 1)) | (1ULL << (SIGHUP - 1))), 0u)
        << r.out.substr(at, 30);
}

// An unmount of -U that hangs ends with the run on a termination sent to
// tamvel alone, rather than living on after it.
TEST(Interrupt, AHelperThatHangsEndsWithTheRun) {
    ScratchDir dir;
    const std::string bin = dir.file("bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    testsupport::write_file(bin + "/umount", "#!/bin/sh\necho $$ > " + dir.file("umount.pid") + "\nexec sleep 300\n");
    ASSERT_EQ(chmod((bin + "/umount").c_str(), 0755), 0);
    std::string path = "PATH=" + bin + ":" + getenv("PATH");
    RunResult r = testsupport::run(TAMVEL_BIN, {"-U", dir.file("mnt"), "-s", "64", "-r", "4", "-i", "0", "-+n"},
                                   dir.path(), 60, {path}, Interrupt{SIGTERM, 0, dir.file("umount.pid"), "", 200});
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.out;
    EXPECT_LT(r.after_signal_s, 5.0);
    const pid_t helper = static_cast<pid_t>(std::stol(testsupport::read_file(dir.file("umount.pid"))));
    bool gone = false;
    // Ended is enough: once tamvel is gone, reaping the helper is up to
    // whoever adopted it.
    std::string state;
    for (int i = 0; i < 100 && !gone; i++) {
        state = testsupport::read_file("/proc/" + std::to_string(helper) + "/stat");
        const size_t paren = state.rfind(')');
        gone = kill(helper, 0) != 0 || (paren != std::string::npos && state.compare(paren, 3, ") Z") == 0);
        if (!gone) usleep(20000);
    }
    EXPECT_TRUE(gone) << "the unmount outlived the run: " << state << "\n" << r.out << r.err;
    if (!gone) kill(helper, SIGKILL);
}

}  // namespace
