// Record contents: default pattern, filling, checking and their reports,
// duplicate-content records and the cache helpers.
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/test_data/td_support.h"

using tdtest::capture;

namespace {

// A 32-bit pattern; the fill repeats it in both halves of each 64-bit word, so filled memory reads
// as 0xA5 in every byte.
constexpr long long PAT_A5 = 0xA5A5A5A5LL;

// Copies the bytes out with memcpy because the buffers are plain char arrays: a cast to a wider
// pointer could break alignment and aliasing rules.
uint64_t word_at(const char *p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}
uint32_t word32_at(const char *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// googletest builds a new fixture object for each test, so every test starts with the whole area
// at 0x11. That byte serves as the "not written" marker: a position that still holds it after a
// fill was left alone.
class Patterns : public tdtest::Settings {
  protected:
    // Slack behind every record, as the record buffer has.
    std::vector<char> area = std::vector<char>(1 << 20, 0x11);
    // Must stay declared after area, since members are initialised in declaration order. It points
    // into the vector's storage, so area must not be resized while buf is in use.
    char *buf = area.data();
};

TEST_F(Patterns, DefaultPatternIsFixedAndOverriddenByZThenX) {
    // Recreates the default by hand: the low byte of the first rand() after this seed.
    srand(2317);
    const int expected = rand() & 0xFF;
    EXPECT_EQ(get_pattern(), expected);
    // Moves the shared generator on by one value. Without a reseed inside get_pattern() the next
    // call would continue from here instead of returning the same byte again.
    rand();
    EXPECT_EQ(get_pattern(), expected) << "each call reseeds";
    Z_flag = 1;
    EXPECT_EQ(get_pattern(), 0xA5);
    X_flag = 1;
    EXPECT_EQ(get_pattern(), 0xBB);
    // X_flag has already won with both flags set; clearing Z_flag shows that it also works alone.
    Z_flag = 0;
    EXPECT_EQ(get_pattern(), 0xBB);
}

TEST_F(Patterns, FullModeFillsWholeCacheLinesOnly) {
    // With 32-byte lines, 100 / 32 gives 3 whole lines, so 96 bytes are filled. Bytes 96 to 99
    // belong to the record but to no whole line, and the check skips them as well, which is why
    // the verify below still passes.
    fill_buffer(buf, 100, PAT_A5, 0, 0);
    for (int i = 0; i < 96; ++i) ASSERT_EQ(static_cast<unsigned char>(buf[i]), 0xA5) << i;
    for (int i = 96; i < 104; ++i) EXPECT_EQ(buf[i], 0x11) << i;
    EXPECT_EQ(verify_buffer(buf, 100, 0, 100, PAT_A5, 0), 0);

    // Below one line nothing is written or compared.
    std::vector<char> small(64, 0x11);
    // One byte short of a 32-byte line, so the count of whole lines is zero for both the fill and
    // the check.
    fill_buffer(small.data(), 31, PAT_A5, 0, 0);
    EXPECT_EQ(small, std::vector<char>(64, 0x11));
    EXPECT_EQ(verify_buffer(small.data(), 31, 0, 31, PAT_A5, 0), 0);
}

TEST_F(Patterns, PageModeTouchesOnlyTheFirstWordOfEachPage) {
    // 6144 bytes are one and a half pages of 4096, so page words start at 0 and 4096. The loop
    // runs on to 8192 to cover the space behind the record too.
    fill_buffer(buf, 6144, PAT_A5, 1, 0);
    for (int i = 0; i < 8192; ++i) {
        const bool page_word = (i < 8) || (i >= 4096 && i < 4104);
        ASSERT_EQ(static_cast<unsigned char>(buf[i]), page_word ? 0xA5 : 0x11) << i;
    }
    EXPECT_EQ(verify_buffer(buf, 6144, 0, 6144, PAT_A5, 1), 0);
    buf[100] = 0;  // not a page word
    EXPECT_EQ(verify_buffer(buf, 6144, 0, 6144, PAT_A5, 1), 0);

    // Below one cache line the word at 0 is still written and compared.
    std::vector<char> small(64, 0x11);
    fill_buffer(small.data(), 16, PAT_A5, 1, 0);
    EXPECT_EQ(word_at(small.data()), 0xA5A5A5A5A5A5A5A5ULL);
    small[3] = 0;
    // verify_buffer returns 1 on a mismatch and prints a report; capture keeps that report out of
    // the test output.
    capture([&] { EXPECT_EQ(verify_buffer(small.data(), 16, 0, 16, PAT_A5, 1), 1); });
}

TEST_F(Patterns, RecordEndingInsideAPageWordIsTouchedOnlyUpToItsEnd) {
    // The record may end the -m work area: nothing past it is read or written.
    for (long long len : {4100LL, 4097LL, 4LL, 8LL}) {
        SCOPED_TRACE(len);
        // Eight spare bytes leave room for a full word written across the record's end, so such an
        // overrun shows up as a changed marker and not as a heap error.
        std::vector<char> rec(static_cast<size_t>(len) + 8, 0x11);
        fill_buffer(rec.data(), len, PAT_A5, 1, 0);
        // Start of the last page word. For 4100 it is 4096, so bytes 4096 to 4099 must be 0xA5 and
        // 4100 to 4107 must keep 0x11; for 4 and 8 the only page word is the one at 0.
        const long long last = len > 4096 ? 4096 : 0;
        for (long long i = last; i < len + 8; ++i)
            ASSERT_EQ(static_cast<unsigned char>(rec[i]), i < len && i < last + 8 ? 0xA5 : 0x11) << i;
        rec[len] = 0;  // past the record: not compared
        EXPECT_EQ(verify_buffer(rec.data(), len, 0, len, PAT_A5, 1), 0);
        EXPECT_EQ(verify_buffer(rec.data(), len, 0, len, PAT_A5, 2), 0);
        // For all four lengths this byte lies inside the last page word (offsets 4099, 4096, 3 and
        // 7), so page mode has to notice it.
        rec[len - 1] = 0;  // the record's last byte still is
        capture([&] { EXPECT_EQ(verify_buffer(rec.data(), len, 0, len, PAT_A5, 1), 1); });
    }
}

TEST_F(Patterns, PageModeMismatchReport) {
    fill_buffer(buf, 6144, PAT_A5, 1, 0);
    buf[4096] = 0x5A;
    long long result = -1;
    // The record size passed for the report (8192) differs on purpose from the length compared
    // (6144). The position is built from the former: 2 * 8192 + 4096 = 20480.
    std::string out = capture([&] { result = verify_buffer(buf, 6144, 2, 8192, PAT_A5, 1); });
    EXPECT_EQ(result, 1);
    // Read back from the buffer instead of written as a constant, because which end of the word
    // holds the 0x5A depends on the machine's byte order.
    const uint64_t found = word_at(buf + 4096);
    const unsigned long addr = reinterpret_cast<unsigned long>(buf + 4096);
    char want[512];
    snprintf(want, sizeof want,
             "\n\nError in file: Found ?%llx? Expecting ?a5a5a5a5a5a5a5a5? addr %lx\n"
             "Error in file: Position 20480 \n"
             "Record # 2 Record size 8 kb \n"
             "where %8.8lx loop 4096\n",
             static_cast<unsigned long long>(found), addr, addr);
    EXPECT_EQ(out, want);
}

TEST_F(Patterns, FullModeSingleByteMismatchReport) {
    Z_flag = 1;
    // Multiplying by 0x01010101 copies the pattern byte into all four bytes, here giving
    // 0xA5A5A5A5.
    const long long pat = get_pattern() * 0x01010101LL;
    fill_buffer(buf, 4096, pat, 0, 3);
    buf[77] = 0x5A;
    long long result = -1;
    std::string out = capture([&] { result = verify_buffer(buf, 4096, 3, 4096, pat, 0); });
    EXPECT_EQ(result, 1);
    // The three numbers are line, word in the line and byte in the word: 77 = 2 * 32 + 1 * 8 + 5.
    // The file position is 3 * 4096 + 77 = 12365. The expected byte prints as ffffffa5 because a
    // signed char is sign-extended when it is passed as an int.
    EXPECT_EQ(out,
              "\n\nError in file: Position 2 1 5 \n"
              "Error in file: Position 12365 \n"
              "Record # 3 Record size 4 kb \n"
              "Found pattern: Char >>Z<< Expecting >>\xA5<<\n"
              "Found pattern: Hex >>5a<< Expecting >>ffffffa5<<\n");
}

TEST_F(Patterns, MismatchInLastWordOfALargeRecordIsFound) {
    // The first difference is located past the fast comparison.
    const long long len = 512 * 1024;
    fill_buffer(buf, len, PAT_A5, 0, 0);
    EXPECT_EQ(verify_buffer(buf, len, 0, len, PAT_A5, 0), 0);
    buf[len - 1] = 0;
    buf[len - 9] = 0;  // a later word must not hide the earlier one
    std::string out = capture([&] { EXPECT_EQ(verify_buffer(buf, len, 0, len, PAT_A5, 0), 1); });
    // The damaged bytes sit in the last two words of the last line, and the lower one must be
    // reported: 524279 = 16383 * 32 + 2 * 8 + 7.
    EXPECT_NE(out.find("Error in file: Position 16383 2 7 \n"), std::string::npos) << out;
    EXPECT_NE(out.find("Error in file: Position 524279 \n"), std::string::npos) << out;
}

TEST_F(Patterns, OddCacheLineSizeStepsByLineAndWritesWholeWords) {
    cache_line_size = 12;  // one word per line, four bytes of gap
    // 40 / 12 gives 3 whole lines, so writing stops before byte 36, and in each line bytes 8 to 11
    // stay untouched.
    fill_buffer(buf, 40, PAT_A5, 0, 0);
    for (int i = 0; i < 48; ++i) {
        const bool written = (i % 12) < 8 && i < 36;
        ASSERT_EQ(static_cast<unsigned char>(buf[i]), written ? 0xA5 : 0x11) << i;
    }
    EXPECT_EQ(verify_buffer(buf, 40, 0, 40, PAT_A5, 0), 0);
    buf[26] = 0;
    std::string out = capture([&] { EXPECT_EQ(verify_buffer(buf, 40, 1, 1024, PAT_A5, 0), 1); });
    EXPECT_NE(out.find("Position 2 0 2 \nError in file: Position 1050 \n"), std::string::npos) << out;
}

TEST_F(Patterns, DiagnosticWordsGrowWordByWordFromARecordSeed) {
    diag_v = 1;
    sverify = 0;
    fill_buffer(buf, 4096, PAT_A5, 0, 7);
    // The subtraction is unsigned, so the step stays the same even where a word wraps past its
    // largest value.
    for (int w = 1; w < 512; ++w) ASSERT_EQ(word_at(buf + 8 * w) - word_at(buf + 8 * (w - 1)), 0x0101010101010101ULL);
    EXPECT_EQ(verify_buffer(buf, 4096, 7, 4096, PAT_A5, 0), 0);
    // The same bytes checked as record 8 must fail, which proves that the record number takes part
    // in the seed.
    std::string other = capture([&] { EXPECT_EQ(verify_buffer(buf, 4096, 8, 4096, PAT_A5, 0), 1); });
    EXPECT_NE(other.find("Record # 8 Record size 4 kb \n"), std::string::npos) << other;

    // A later word: position reported with the growing expectation.
    buf[8 * 100 + 3] ^= 0x40;
    std::string out = capture([&] { EXPECT_EQ(verify_buffer(buf, 4096, 7, 4096, PAT_A5, 0), 1); });
    // The changed byte is at 803 = 25 * 32 + 0 * 8 + 3, and in the file at 7 * 4096 + 803 = 29475.
    EXPECT_NE(out.find("Error in file: Position 25 0 3 \n"), std::string::npos) << out;
    EXPECT_NE(out.find("Error in file: Position 29475 \n"), std::string::npos) << out;
}

TEST_F(Patterns, DiagnosticContentIsReproducibleOnlyWithNoUnlink) {
    diag_v = 1;
    std::vector<char> first(4096), second(4096);
    base_time = 1000;
    fill_buffer(first.data(), 4096, PAT_A5, 0, 2);
    base_time = 2000;
    fill_buffer(second.data(), 4096, PAT_A5, 0, 2);
    EXPECT_NE(first, second) << "the start-up second takes part";

    no_unlink = 1;
    base_time = 1000;
    fill_buffer(first.data(), 4096, PAT_A5, 0, 2);
    // With no_unlink set, the fill clears base_time itself. That drops the start-up second from
    // the seed, so a later run can check a file kept from an earlier one.
    EXPECT_EQ(base_time, 0);
    base_time = 2000;  // a later run
    fill_buffer(second.data(), 4096, PAT_A5, 0, 2);
    EXPECT_EQ(first, second);
    base_time = 3000;
    EXPECT_EQ(verify_buffer(first.data(), 4096, 2, 4096, PAT_A5, 0), 0);

    // Each stream has its own content unless the file is shared.
    chid = 1;
    // base_time no longer counts here, so the stream number alone makes the difference; share_file
    // then takes that out of the seed as well.
    fill_buffer(second.data(), 4096, PAT_A5, 0, 2);
    EXPECT_NE(first, second);
    share_file = 1;
    fill_buffer(second.data(), 4096, PAT_A5, 0, 2);
    EXPECT_EQ(first, second);
}

TEST_F(Patterns, PageModeUsesPatternWordsEvenInDiagnosticMode) {
    diag_v = 1;
    fill_buffer(buf, 8192, PAT_A5, 1, 5);
    EXPECT_EQ(word_at(buf), 0xA5A5A5A5A5A5A5A5ULL);
    EXPECT_EQ(word_at(buf + 4096), 0xA5A5A5A5A5A5A5A5ULL);
    EXPECT_EQ(buf[8], 0x11);
    EXPECT_EQ(verify_buffer(buf, 8192, 5, 8192, PAT_A5, 1), 0);
}

TEST_F(Patterns, ReadOnlyKindComparesNothing) {
    fill_buffer(buf, 4096, PAT_A5, 2, 0);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(static_cast<unsigned char>(buf[i]), 0xA5);
    // Every byte is now wrong, yet kind 2 must return 0 and print nothing. Kind 2 fills like full
    // mode and differs only in the check.
    memset(buf, 0, 4096);
    EXPECT_EQ(capture([&] { EXPECT_EQ(verify_buffer(buf, 4096, 0, 4096, PAT_A5, 2), 0); }), "");
}

TEST_F(Patterns, VerifyOffPrintsOopsAndStillChecks) {
    verify = 0;
    fill_buffer(buf, 4096, PAT_A5, 0, 0);
    std::string out = capture([&] { EXPECT_EQ(verify_buffer(buf, 4096, 0, 4096, PAT_A5, 0), 0); });
    EXPECT_EQ(out, "\nOOPS You have entered verify_buffer unexpectedly !!! \n");
    buf[0] = 0;
    out = capture([&] { EXPECT_EQ(verify_buffer(buf, 4096, 0, 4096, PAT_A5, 0), 1); });
    // rfind with start 0 tests for a prefix: the notice comes first and the mismatch report
    // follows it directly.
    EXPECT_EQ(out.rfind("\nOOPS You have entered verify_buffer unexpectedly !!! \n\n\nError", 0), 0u) << out;
}

// ---- duplicate-content records ----

class Dedup : public Patterns {
  protected:
    std::vector<char> src = std::vector<char>(1 << 16);
    std::vector<char> out = std::vector<char>(1 << 16, 0x11);
    void SetUp() override {
        Patterns::SetUp();
        touch_dedup(src.data(), static_cast<unsigned>(src.size()));
        numrecs64 = 16;
    }
    // Leaves chid set to the given stream, so later direct calls in the same test use that stream
    // too. The check inside is an EXPECT because googletest's ASSERT macros cannot be used in a
    // function that returns a value.
    std::vector<char> gen(long seed, long long stream, int size, int pct, int interior, int compress, int all = 1) {
        chid = stream;
        std::vector<char> o(1 << 16, 0x11);
        EXPECT_EQ(gen_new_buf(src.data(), o.data(), seed, size, pct, interior, compress, all), 0);
        return o;
    }
};

TEST_F(Dedup, RefusedArgumentsWriteNothing) {
    // One snapshot serves all the refused calls, since each must leave the output exactly as it
    // was.
    const auto before = out;
    EXPECT_EQ(gen_new_buf(nullptr, out.data(), 0, 4096, 50, 0, 0, 1), -1);
    EXPECT_EQ(gen_new_buf(src.data(), nullptr, 0, 4096, 50, 0, 0, 1), -1);
    EXPECT_EQ(gen_new_buf(src.data(), out.data(), 0, 4096, 101, 0, 0, 1), -1);
    EXPECT_EQ(gen_new_buf(src.data(), out.data(), 0, 4096, -1, 0, 0, 1), -1);
    EXPECT_EQ(gen_new_buf(src.data(), out.data(), 0, 0, 50, 0, 0, 1), -1);
    // Shares that would place the nested parts outside the record.
    EXPECT_EQ(gen_new_buf(src.data(), out.data(), 0, 4096, 50, 101, 0, 1), -1);
    EXPECT_EQ(gen_new_buf(src.data(), out.data(), 0, 4096, 50, -50, 20, 1), -1);
    EXPECT_EQ(gen_new_buf(src.data(), out.data(), 0, 4096, 50, 50, 127, 1), -1);
    EXPECT_EQ(gen_new_buf(src.data(), out.data(), 0, 4096, 50, 50, -128, 1), -1);
    EXPECT_EQ(out, before);
}

TEST_F(Dedup, RegionsDependOnWhatTheyShare) {
    // D = 2048, N = 1024, K = 512 of a 4096-byte record.
    const auto r0s0 = gen(0, 0, 4096, 50, 50, 50);
    const auto r1s0 = gen(1, 0, 4096, 50, 50, 50);
    const auto r0s1 = gen(0, 1, 4096, 50, 50, 50);
    // Each share is taken of the one before: D is 50% of 4096, N is 50% of D and K is 50% of N.
    // The marked words fill 0 to K, the in-file part K to N, the record part N to D, and unique
    // data the rest.
    for (int t = 0; t < 512; t += 4) {
        ASSERT_EQ(word32_at(r0s0.data() + t), 0xDEADBEEFu);
        ASSERT_EQ(word32_at(src.data() + t), 0xDEADBEEFu) << "the source is marked too";
    }
    EXPECT_NE(word32_at(r0s0.data() + 512), 0xDEADBEEFu);
    auto eq = [](const std::vector<char> &a, const std::vector<char> &b, int from, int to) {
        return memcmp(a.data() + from, b.data() + from, static_cast<size_t>(to - from)) == 0;
    };
    // In-file part: same for every record of a stream, differs between streams.
    EXPECT_TRUE(eq(r0s0, r1s0, 512, 1024));
    EXPECT_FALSE(eq(r0s0, r0s1, 512, 1024));
    // Record part: same record in every stream, differs between records.
    EXPECT_TRUE(eq(r0s0, r0s1, 1024, 2048));
    EXPECT_FALSE(eq(r0s0, r1s0, 1024, 2048));
    // The rest repeats nowhere.
    EXPECT_FALSE(eq(r0s0, r1s0, 2048, 4096));
    EXPECT_FALSE(eq(r0s0, r0s1, 2048, 4096));
    EXPECT_EQ(r0s0[4096], 0x11);
}

TEST_F(Dedup, NoDuplicatePartAndFullDuplicate) {
    const auto a = gen(0, 0, 4096, 0, 0, 0);
    const auto b = gen(1, 0, 4096, 0, 0, 0);
    for (int t = 0; t < 4096; t += 4) {
        // Compares word by word, since a single equal word would already be a duplicate that a 0%
        // share does not allow.
        ASSERT_NE(word32_at(a.data() + t), word32_at(b.data() + t)) << t;
        ASSERT_NE(word32_at(a.data() + t), 0xDEADBEEFu) << t;
    }
    EXPECT_EQ(a[4096], 0x11);

    // All duplicate and all shared: every record of every stream is equal.
    const auto c = gen(3, 0, 4096, 100, 100, 0);
    const auto d = gen(9, 5, 4096, 100, 100, 0);
    // Compares the full 64 KB vectors, so the untouched 0x11 bytes behind both records have to
    // match as well.
    EXPECT_EQ(c, d);
}

TEST_F(Dedup, NothingIsWrittenPastTheRecord) {
    // Odd sizes, and a compress share whose positions run ahead of the counter.
    struct Case {
        int size, pct, interior, compress;
    } cases[] = {{4096, 50, 5, 1},      {4097, 50, 50, 50}, {4097, 100, 100, 0},
                 {4099, 100, 100, 100}, {3, 0, 0, 0},       {4098, 70, 33, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        // The same record generated with room behind it: the bytes of the
        // record itself are unchanged.
        const auto roomy = gen(7, 2, c.size, c.pct, c.interior, c.compress);
        std::vector<char> exact(static_cast<size_t>(c.size) + 8, 0x11);
        // Uses the stream that gen() has just left in chid, so this is the same record 7 of stream
        // 2, this time with only eight guard bytes behind it.
        ASSERT_EQ(gen_new_buf(src.data(), exact.data(), 7, c.size, c.pct, c.interior, c.compress, 1), 0);
        EXPECT_EQ(memcmp(exact.data(), roomy.data(), static_cast<size_t>(c.size)), 0);
        EXPECT_EQ(std::string(exact.data() + c.size, 8), std::string(8, 0x11));
    }

    // A record shorter than a word is checked over its own bytes only.
    dedup = 50;
    dedup_ibuf = src.data();
    dedup_temp = out.data();
    std::vector<char> rec(8, 0x11);
    fill_buffer(rec.data(), 3, 0, 1, 5);
    EXPECT_EQ(rec[3], 0x11);
    // Changes the byte next to the record after the fill. A check that compared a whole 4-byte
    // word would see the difference and fail.
    rec[3] = 0x22;
    EXPECT_EQ(verify_buffer(rec.data(), 3, 5, 3, 0, 1), 0);
}

TEST_F(Dedup, ExpectedWordOnlyCoversTheSharedPart) {
    // all = 0 writes the N shared bytes, plus one word when N is below 4.
    const auto a = gen(0, 0, 4096, 50, 50, 0, 0);
    EXPECT_EQ(word32_at(a.data() + 1020), 0xDEADBEEFu);
    // N is 1024 here, so this is the first byte outside the shared part. Below, an interior share
    // of 0 makes N zero and only the single word at 0 to 3 is written.
    EXPECT_EQ(a[1024], 0x11);
    const auto b = gen(0, 0, 4096, 50, 0, 0, 0);
    EXPECT_NE(word32_at(b.data()), 0x11111111u);
    EXPECT_EQ(b[4], 0x11);
}

TEST_F(Dedup, FillAndVerifyThroughTheSource) {
    dedup = 60;
    dedup_interior = 0;
    dedup_temp = out.data();
    dedup_ibuf = src.data();
    std::vector<char> rec(8192, 0);
    fill_buffer(rec.data(), 4096, 0, 1, 3);
    EXPECT_EQ(capture([&] { EXPECT_EQ(verify_buffer(rec.data(), 4096, 3, 4096, 0, 1), 0); }), "");

    // Taken before the damage, since the report prints both the found and the expected word. The
    // mismatch is in the first word, so the position is the record's own start, 3 * 4096 = 12288.
    const uint32_t good = word32_at(rec.data());
    rec[0] ^= 0x01;
    const uint32_t bad = word32_at(rec.data());
    long long result = -1;
    std::string text = capture([&] { result = verify_buffer(rec.data(), 4096, 3, 4096, 0, 1); });
    EXPECT_EQ(result, 1);
    char want[200];
    snprintf(want, sizeof want, "\nDedup mis-compare at 12288\nFound %.lx Expecting %.lx \n",
             static_cast<unsigned long>(bad), static_cast<unsigned long>(good));
    EXPECT_EQ(text, want);
    silent = 1;
    text = capture([&] { verify_buffer(rec.data(), 4096, 3, 4096, 0, 1); });
    // With silent set the position line is dropped and the found and expected values remain.
    EXPECT_EQ(text, std::string(want).substr(std::string(want).find("Found")));
}

TEST_F(Dedup, MismatchIsFoundWhenTheWorkAreaIsTheRecordBuffer) {
    // The regenerated record goes to the start of the record buffer itself.
    dedup = 60;
    dedup_ibuf = src.data();
    std::vector<char> rec(8192, 0);
    // Regenerating the expected record overwrites the one under test. The check has to take what
    // it needs from the record first, or it would compare the regenerated data with itself and
    // never fail.
    dedup_temp = rec.data();
    fill_buffer(rec.data(), 4096, 0, 1, 3);
    EXPECT_EQ(verify_buffer(rec.data(), 4096, 3, 4096, 0, 1), 0);
    fill_buffer(rec.data(), 4096, 0, 1, 4);  // the wrong record
    std::string text = capture([&] { EXPECT_EQ(verify_buffer(rec.data(), 4096, 3, 4096, 0, 1), 1); });
    EXPECT_EQ(text.rfind("\nDedup mis-compare at 12288\n", 0), 0u) << text;
}

TEST_F(Dedup, SourceIsTheSameEveryTimeAndCoversWholeWords) {
    std::vector<char> a(16, 0x11), b(16, 0x22);
    // The two buffers start with different bytes, so equal results show that the old content plays
    // no part. A length of 10 is rounded down to 8, which leaves bytes 8 and 9 alone.
    touch_dedup(a.data(), 10);
    touch_dedup(b.data(), 10);
    EXPECT_EQ(memcmp(a.data(), b.data(), 8), 0);
    EXPECT_EQ(a[8], 0x11);
    EXPECT_EQ(b[8], 0x22);
}

// ---- cache helpers ----

TEST_F(Patterns, PrepageWritesThePatternByteOncePerLine) {
    // Three whole 32-byte lines fit in 100 bytes, so exactly bytes 0, 32 and 64 change; the
    // partial line at 96 is skipped.
    prepage(buf, 100);
    const char p = static_cast<char>(get_pattern());
    for (int i = 0; i < 128; ++i) ASSERT_EQ(buf[i], (i % 32 == 0 && i < 96) ? p : 0x11) << i;
}

TEST_F(Patterns, FetchAndPurgeOnlyRead) {
    const auto before = area;
    fetchit(buf, 1 << 19);
    EXPECT_EQ(area, before);

    cache_size = 65536;
    std::vector<char> purge_area(3 * 65536, 0x33);
    // Adding one cache size and rounding down gives an aligned address at most 65536 bytes into
    // the vector, so two full cache sizes always remain behind it.
    pbuffer = reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(purge_area.data()) + 65536) & ~uintptr_t{65535});
    // 512 KB is 16384 lines of 32 bytes, while two cache sizes hold 4096, so the walk has to wrap
    // inside the purge area. The odd start offset covers an unaligned record.
    purgeit(buf + 12345, 1 << 19);  // more lines than the purge area holds
    EXPECT_EQ(area, before);
    // The vector dies with this test; the global pointer must not outlive it.
    pbuffer = nullptr;
}

TEST_F(Patterns, PurgeAreaIsAlignedToTheCacheSize) {
    // Set before the allocation, because both the alignment and the size of the area are expected
    // to follow it.
    cache_size = 65536;
    alloc_pbuf();
    ASSERT_NE(pbuffer, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pbuffer) % 65536, 0u);
    memset(pbuffer, 0, 2 * 65536);  // two cache sizes lie behind it
    purgeit(buf, 4096);
}

}  // namespace
