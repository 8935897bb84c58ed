// The process services of throughput runs, called directly: memory shared
// with forked streams (and only then), the signal sender that -x silences,
// and the pause of the wait loops.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tamvel/ground/config.h"
#include "tamvel/status_area/status_area.h"
#include "tests/support/run_program.h"

namespace {

// Length of the mapping that holds addr, from the process's map table.
long long mapping_length(const void *addr) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    auto a = reinterpret_cast<unsigned long long>(addr);
    while (std::getline(maps, line)) {
        unsigned long long lo, hi;
        if (sscanf(line.c_str(), "%llx-%llx", &lo, &hi) == 2 && a >= lo && a < hi)
            return static_cast<long long>(hi - lo);
    }
    return -1;
}

class ProcessServices : public testing::Test {
  protected:
    void SetUp() override {
        saved_ = {trflag, use_thread, distributed, xflag};
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        cwd_ = here;
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }
    void TearDown() override {
        trflag = saved_[0];
        use_thread = saved_[1];
        distributed = saved_[2];
        xflag = saved_[3];
        ASSERT_EQ(chdir(cwd_.c_str()), 0);
    }
    testsupport::ScratchDir dir_;
    std::string cwd_;
    std::array<flag8, 4> saved_;
};

TEST_F(ProcessServices, SharedMemoryIsSeenAcrossForkAndLeavesNoFile) {
    trflag = 1;
    use_thread = 0;
    distributed = 0;
    // A whole page gets one page more; one byte more is rounded up.
    struct {
        long long bytes, mapped;
    } cases[] = {{page_size, 2 * page_size}, {page_size + 1, 2 * page_size}, {SHM_SIZE, SHM_SIZE + page_size}};
    for (const auto &c : cases) {
        char *p = alloc_mem(c.bytes, 1);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(mapping_length(p), c.mapped) << c.bytes;
        pid_t pid = fork();
        if (pid == 0) {
            strcpy(p, "written by the child");
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        int st = 0;
        waitpid(pid, &st, 0);
        EXPECT_STREQ(p, "written by the child");
        munmap(p, static_cast<size_t>(c.mapped));
    }
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{});
}

TEST_F(ProcessServices, MemoryIsPrivateOutsideForkedStreams) {
    struct {
        flag8 tr, thread;
        int share;
    } cases[] = {{1, 1, 1}, {0, 0, 1}, {1, 0, 0}};
    for (const auto &c : cases) {
        trflag = c.tr;
        use_thread = c.thread;
        distributed = 0;
        char *p = alloc_mem(100, c.share);
        ASSERT_NE(p, nullptr);
        p[page_size - 1] = 1;  // at least a page
        p[0] = 'p';
        pid_t pid = fork();
        if (pid == 0) {
            p[0] = 'c';
            _exit(0);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        EXPECT_EQ(p[0], 'p') << "shared with the child";
        free(p);
    }
}

TEST_F(ProcessServices, KillSendsNothingWithStonewallOff) {
    for (flag8 x : {flag8(0), flag8(1)}) {
        xflag = x;
        pid_t pid = fork();
        if (pid == 0) {
            signal(SIGUSR1, SIG_DFL);
            pause();
            _exit(0);
        }
        usleep(50000);
        Kill(pid, SIGUSR1);
        usleep(200000);
        int st = 0;
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (x) {
            EXPECT_EQ(r, 0) << "the signal went out with -x";
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
        } else {
            ASSERT_EQ(r, pid);
            EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGUSR1);
        }
    }
}

TEST_F(ProcessServices, PollPausesWholeSecondsAndMicroseconds) {
    auto t0 = std::chrono::steady_clock::now();
    Poll(1500000);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(s, 1.5);
    EXPECT_LT(s, 2.5);
}

}  // namespace
