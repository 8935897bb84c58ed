// A fixture that calls the write and read tests directly: the record buffers
// of start-up, the clocks, a scratch directory as the current directory and
// standard output captured.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tamvel/measure/clocks.h"
#include "tamvel/result_store/store.h"
#include "tamvel/ground/config.h"
#include "tamvel/single_stream/single_stream.h"
#include "tamvel/test_data/test_data.h"
#include "tests/support/run_program.h"

namespace streamtest {

// Maps align bytes more than asked, then moves up to the next multiple of align, which must be a
// power of two for the mask to work. An already aligned start moves a full step: 0x10000 with
// align 0x1000 gives 0x11000, and exactly size bytes remain. The mapping's own start is not kept,
// so the area lasts as long as the process.
inline char *aligned_area(long long size, long long align) {
    void *p =
        mmap(nullptr, static_cast<size_t>(size + align), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) abort();
    uintptr_t a = (reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(align)) & ~static_cast<uintptr_t>(align - 1);
    return reinterpret_cast<char *>(a);
}

// The options these tests change, back to their defaults.
inline void default_options() {
    // These are globals shared by every test in the process. An option that a test changes but
    // that is missing from this list would carry over into the next test.
    verify = 1;
    sverify = 1;
    diag_v = 0;
    dedup = dedup_interior = dedup_compress = 0;
    noretest = 0;
    OPS_flag = MS_flag = 0;
    Q_flag = 0;
    multi_buffer = mflag = 0;
    purge = pflag = 0;
    fetchon = 1;
    compute_flag = 0;
    compute_time = 0.0f;
    mmapflag = mmapnsflag = mmapasflag = mmapssflag = mmap_mix = 0;
    file_lock = rlocking = disrupt_flag = unbuffered = 0;
    oflag = odsync = include_close = include_flush = 0;
    w_traj_flag = r_traj_flag = 0;
    cpuutilflag = 0;
    silent = 0;
    no_unlink = 0;
    Uflag = 0;
    restf = 0;
    async_flag = 0;
}

class StreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Buffers and clock figures are set up by the first test and then reused, also by fixtures
        // derived from this one, since aligned_area's mappings are never released.
        static bool started = false;
        if (!started) {
            started = true;
            mainbuffer = buffer = aligned_area(2LL * cache_size + MAXBUFFERSIZE, cache_size);
            mbuffer = aligned_area(MAXBUFFERSIZE, 4096);
            get_resolution();
            sc_clk_tck = clk_tck();
        }
        default_options();
        // Multiplying by 0x01010101 repeats the low byte in all four places: 0xA5 becomes
        // 0xA5A5A5A5.
        pattern = (static_cast<uint32_t>(get_pattern()) & 0xFF) * 0x01010101u;
        // A relative name, so the test file lands in the scratch directory once the chdir below is
        // done.
        snprintf(filename, sizeof filename, "%s", "tamvel.tmp");
        current_x = 0;
        current_y = 0;
        res_prob = 0;
        rec_prob = 0;
        // Must be read before the chdir, as TearDown needs it to find the way back.
        if (getcwd(oldcwd_, sizeof oldcwd_) == nullptr) abort();
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }

    void TearDown() override {
        default_options();
        // The latency files stay open for the process; let the next test
        // start its own.
        for (FILE **f : {&wqfd, &rwqfd, &rqfd, &rrqfd}) {
            if (*f) fclose(*f);
            *f = nullptr;
        }
        wol_opened = rol_opened = 0;
        // Leaves the scratch directory before dir_ is destroyed along with the fixture.
        if (chdir(oldcwd_) != 0) abort();
    }

    // Runs fn with standard output going to a file and returns what it
    // printed.
    std::string captured(const std::function<void()> &fn) {
        // Anything still buffered from before must go to the real output now, or it would end up
        // in the captured text.
        fflush(stdout);
        std::string path = dir_.file("stdout.txt");
        int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int saved = dup(1);
        dup2(out, 1);
        close(out);
        fn();
        // Flushed while descriptor 1 still points at the file; later, the tail of fn's output
        // would go to the real output and be missing from the result.
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
        return testsupport::read_file(path);
    }

    // The printed columns of one test call as numbers.
    std::vector<long long> columns(const std::string &text) {
        std::vector<long long> v;
        const char *p = text.c_str();
        char *end;
        for (;;) {
            long long x = strtoll(p, &end, 10);
            // No digits were consumed, so this is the end of the text or something that is not a
            // number; whatever follows is ignored. Leading blanks are skipped by strtoll, so
            // column widths do not matter.
            if (end == p) break;
            v.push_back(x);
            p = end;
        }
        return v;
    }

    // Sizes follow the program's calls: kb in kilobytes but rl in bytes, so (64, 4096) means 16
    // records. The result is the printed figures; data1, if given, receives the first slot.
    std::vector<long long> write_test(long long kb, long long rl, long long *data1 = nullptr) {
        long long d1 = -1, d2 = -7;
        std::string out = captured([&] { write_perf_test(kb, rl, &d1, &d2); });
        EXPECT_EQ(d2, -7) << "the write test leaves its second slot alone";
        if (data1) *data1 = d1;
        return columns(out);
    }

    std::vector<long long> read_test(long long kb, long long rl, long long *data1 = nullptr) {
        long long d1 = -1, d2 = -1;
        std::string out = captured([&] { read_perf_test(kb, rl, &d1, &d2); });
        // Unlike the write test, the read test fills its second slot, so the -1 set above must be
        // gone.
        EXPECT_EQ(d2, 1);
        if (data1) *data1 = d1;
        return columns(out);
    }

    std::string file(const std::string &name) { return testsupport::read_file(dir_.file(name)); }

    testsupport::ScratchDir dir_;
    char oldcwd_[4096];
};

}  // namespace streamtest
