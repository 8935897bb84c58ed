// The uniqueness map of the random test, and the modes in which the stream
// tests stand aside, called directly.
#include <algorithm>

#include "tests/single_stream/stream_fixture.h"

using streamtest::StreamTest;

namespace {

// A refused map (null) comes back as an empty vector, so callers see a fallback as size 0. The
// default limit is the largest unsigned 64-bit value, which leaves the limit out of play.
std::vector<long long> map_of(long long n, unsigned long long limit = ~0ULL) {
    long long *m = make_random_map(n, limit);
    std::vector<long long> v;
    if (m) v.assign(m, m + n);
    free(m);
    return v;
}

}  // namespace

TEST(RandomMap, EveryRecordOnceInTheSameShuffledOrder) {
    for (long long n : {1LL, 2LL, 1000LL}) {
        testing::internal::CaptureStderr();
        std::vector<long long> a = map_of(n);
        rand();  // whatever ran before, the map starts from the same seed
        std::vector<long long> b = map_of(n);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_EQ(a.size(), static_cast<size_t>(n));
        EXPECT_EQ(a, b) << n;
        std::vector<long long> s = a;
        std::sort(s.begin(), s.end());
        for (long long i = 0; i < n; i++) ASSERT_EQ(s[static_cast<size_t>(i)], i) << n;
        // One or two records may well keep their places under a shuffle, so only the long map is
        // checked for movement. A random order of 1000 leaves about one record in place on
        // average, far from the 100 that would fail here.
        if (n == 1000) {
            long long moved = 0;
            for (long long i = 0; i < n; i++) moved += a[static_cast<size_t>(i)] != i;
            EXPECT_GT(moved, 900);
        }
    }
}

TEST(RandomMap, FallsBackRatherThanCutTheMapShort) {
    // The limit counts bytes and an entry takes eight: 16 entries need 128, one byte over 127. For
    // 2^61 entries the product is 2^64, which wraps to 0 in 64 bits and would slip under any limit
    // if it were compared after multiplying.
    struct Case {
        long long numrecs;
        unsigned long long limit;
    } cases[] = {
        {16, 127},                      // one entry more than the limit holds
        {(1LL << 29) + 1, 1ULL << 32},  // just over 4 GiB, on a machine of 4 GiB
        {1LL << 61, ~0ULL},             // bytes beyond 64 bits
        {1LL << 62, ~0ULL},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        long long *m = make_random_map(c.numrecs, c.limit);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Random uniqueness fallback.\n") << c.numrecs;
        EXPECT_EQ(m, nullptr);
        free(m);
    }
    // Exactly at the limit the map is still built: 16 entries of 8 bytes are 128.
    EXPECT_EQ(map_of(16, 128).size(), 16u);
    EXPECT_GE(random_map_limit(), 1ULL << 24);
}

TEST(RandomMap, DrawsSpanSixtyFourBits) {
    // Three values make one number: record numbers far past 2^32 occur.
    const long long n = 1LL << 62;
    // Seeding twice with the same value lets the test draw the three numbers itself, then have
    // random_record draw the same three. The initialisers run left to right, so r1 is the first
    // draw.
    srand(0);
    long long r1 = rand(), r2 = rand(), r3 = rand();
    srand(0);
    EXPECT_EQ(random_record(n), ((r1 << 32) | (r2 << 16) | r3) % n);
    long long high = 0;
    for (int i = 0; i < 100; i++) {
        long long r = random_record(n);
        ASSERT_GE(r, 0);
        ASSERT_LT(r, n);
        // Below 2^62 an even spread falls under 2^40 about once in four million draws, while a
        // single 31-bit value could never pass it.
        high += r > (1LL << 40);
    }
    EXPECT_GT(high, 90);
    for (int i = 0; i < 100; i++) EXPECT_LT(random_record(7), 7);
}

TEST_F(StreamTest, StreamTestsStandAsideInMappedAndAsyncModes) {
    write_test(64, 4096);
    for (int mode = 0; mode < 2; mode++) {
        mmapflag = mode == 0;
        async_flag = mode == 1;
        // The value -5 marks both slots, so a store by either test would show.
        long long d1 = -5, d2 = -5;
        const short x = current_x;
        std::string out = captured([&] {
            fwrite_perf_test(64, 4096, &d1, &d2);
            fread_perf_test(64, 4096, &d1, &d2);
        });
        EXPECT_EQ(out, "") << mode;
        EXPECT_EQ(current_x, x) << "nothing stored";
        EXPECT_EQ(d1, -5);
        EXPECT_EQ(d2, -5);
    }
    mmapflag = 0;
    async_flag = 0;
    // Otherwise the stream tests fill the slots the driver reads.
    long long d1 = -5, d2 = -5;
    std::string out = captured([&] { fread_perf_test(64, 4096, &d1, &d2); });
    EXPECT_GT(d1, 0) << out;
    EXPECT_EQ(d2, 1);
    // The count includes what write_test stored; the calls in the loop added nothing.
    EXPECT_EQ(current_x, 4);
}

TEST_F(StreamTest, OneColumnTestsStoreOneResultEach) {
    write_test(64, 4096);
    const short x = current_x;
    long long d1 = -5, d2 = -5;
    std::string out = captured([&] {
        random_perf_test(64, 4096, &d1, &d2);
        reverse_perf_test(64, 4096, &d1, &d2);
        rewriterec_perf_test(64, 4096, &d1, &d2);
        read_stride_perf_test(64, 4096, &d1, &d2);
        mix_perf_test(64, 4096, &d1, &d2);
    });
    EXPECT_EQ(current_x, x + 5);
    EXPECT_EQ(d1, -5) << "nothing through the slots";
    EXPECT_EQ(d2, -5);
    std::vector<long long> v = columns(out);
    ASSERT_EQ(v.size(), 5u) << out;
    for (long long r : v) EXPECT_GT(r, 0) << out;
    // The stored figures must match the printed ones, in call order, from the column where
    // write_test stopped. Row 0 is the one SetUp selects.
    for (int i = 0; i < 5; i++) EXPECT_EQ(report_array[x + i][0], v[static_cast<size_t>(i)]);
    EXPECT_EQ(next64, 0);
}
