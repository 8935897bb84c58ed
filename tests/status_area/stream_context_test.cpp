// A stream's own generator and data: what a stream fills and checks through
// its context is exactly what the same stream fills as a process of its
// own, and the shared duplicate-content source is never written.
#include <cstring>
#include <vector>

#include "tamvel/status_area/stream_context.h"
#include "tamvel/status_area/status_area.h"
#include "tests/test_data/td_support.h"

namespace {

TEST(StreamRandom, GivesTheLibrarySequenceForEverySeed) {
    stream_random r;
    for (unsigned seed : {0u, 1u, 2317u, 41063266u, 4000000000u}) {
        srand(seed);
        stream_srand(r, seed);
        for (int i = 0; i < 500; ++i) ASSERT_EQ(stream_rand(r), rand()) << seed << " " << i;
    }
    // Unseeded, both start as seed 1.
    stream_random fresh;
    srand(1);
    EXPECT_EQ(stream_rand(fresh), rand());
}

class StreamData : public tdtest::Settings {
  protected:
    static constexpr long long LEN = 3 * 4096 + 100;
    std::vector<char> process_out = std::vector<char>(LEN + 64, 0);
    std::vector<char> stream_out = std::vector<char>(LEN + 64, 0);
};

TEST_F(StreamData, DiagnosticRecordsMatchTheStreamAsAProcess) {
    diag_v = 1;
    sverify = 0;
    stream_context ctx;
    ctx.index = 5;
    for (long long rec : {0LL, 1LL, 77LL}) {
        chid = 5;
        fill_buffer(process_out.data(), LEN, 0, 0, rec);
        chid = 0;
        fill_buffer(ctx, stream_out.data(), LEN, 0, 0, rec);
        ASSERT_EQ(process_out, stream_out) << rec;
        EXPECT_EQ(verify_buffer(ctx, stream_out.data(), LEN, rec, LEN, 0, 0), 0);
        chid = 4;  // another stream's data does not pass
        fill_buffer(process_out.data(), LEN, 0, 0, rec);
        testing::internal::CaptureStdout();
        EXPECT_EQ(verify_buffer(ctx, process_out.data(), LEN, rec, LEN, 0, 0), 1);
        testing::internal::GetCapturedStdout();
    }
    chid = 0;
}

TEST_F(StreamData, DuplicateContentMatchesAProcessAndLeavesTheSourceAlone) {
    // The source as start-up leaves it; a process works on its own copy.
    std::vector<char> shared(2 * LEN + 64);
    touch_dedup(shared.data(), static_cast<unsigned>(shared.size()));
    const std::vector<char> pristine = shared;
    std::vector<char> own_copy = shared;
    std::vector<char> temp(LEN + 64);
    dedup = 60;
    dedup_interior = 50;
    dedup_compress = 40;
    numrecs64 = 9;
    stream_context ctx;
    ctx.index = 3;
    ctx.numrecs = 9;
    ctx.dedup_temp = temp.data();
    // Records of falling and rising lengths: the marks of a longer record
    // stay in the source the shorter ones read.
    for (long long len : {LEN, 1000LL, 4097LL, 10LL, LEN - 3}) {
        for (long long rec : {0LL, 2LL, 8LL}) {
            chid = 3;
            dedup_ibuf = own_copy.data();
            std::fill(process_out.begin(), process_out.end(), 0);
            fill_buffer(process_out.data(), len, 0, 1, rec);
            chid = 0;
            dedup_ibuf = shared.data();
            std::fill(stream_out.begin(), stream_out.end(), 0);
            fill_buffer(ctx, stream_out.data(), len, 0, 1, rec);
            ASSERT_EQ(process_out, stream_out) << len << " " << rec;
            ASSERT_EQ(shared, pristine) << "a stream never writes the shared source";
            verify = 1;
            EXPECT_EQ(verify_buffer(ctx, stream_out.data(), len, rec, len, 0, 1), 0) << len;
        }
    }
    dedup = dedup_interior = dedup_compress = 0;
}

}  // namespace
