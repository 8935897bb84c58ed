// The live table's columns: a figure that fills its column keeps a blank
// before it, every other figure prints as its format alone prints it.
#include <sstream>
#include <string>
#include <vector>

#include "tamvel/single_stream/pass_common.h"
#include "tests/single_stream/stream_fixture.h"

using streamtest::StreamTest;

namespace {

class Columns : public StreamTest {};

TEST_F(Columns, AFigureThatFillsItsColumnGetsOneBlank) {
    struct Case {
        const char *fmt;
        long long value;
        const char *printed;
    };
    const Case cases[] = {
        {"%8lld", 1234567, " 1234567"},  // fits: as before
        {"%8lld", 0, "       0"},
        {"%8lld", 12345678, " 12345678"},    // fills the column
        {"%8lld", 123456789, " 123456789"},  // wider than the column
        {"%8lld", -1234567, " -1234567"},
        {"%9lld", 12345678, " 12345678"},
        {"%9lld", 1234567890, " 1234567890"},
        {" %8lld", 123456789, " 123456789"},  // the format's own blank is enough
        {" %8lld", 42, "       42"},
        {"%16lld", 1048576, "         1048576"},
    };
    for (const Case &c : cases) {
        std::string out = captured([&] { print_column(c.fmt, c.value); });
        EXPECT_EQ(out, c.printed) << c.fmt << " " << c.value;
    }
}

TEST_F(Columns, ARowOfWideFiguresSplitsIntoItsFigures) {
    // Every test's column formats in the order of a full row, each given a
    // figure that fills or overflows it: the row still splits on blanks
    // into the figures themselves.
    const char *const fmts[] = {"%8lld",  "%8lld",  "%9lld", "%9lld", "%8lld", "%8lld", "%8lld",
                                " %8lld", " %8lld", "%9lld", "%9lld", "%8lld", "%9lld"};
    const int n = sizeof fmts / sizeof fmts[0];
    std::vector<result_column> cols;
    std::vector<long long> want;
    for (int i = 0; i < n; i++) {
        const long long v = (i % 2 ? 123456789LL : 10505581LL) + i;
        cols.push_back({fmts[i], v});
        want.push_back(v);
    }
    std::vector<pass_cpu> cpu(n);
    silent = 0;
    std::string out = captured([&] { report_results(cols.data(), cpu.data(), n); });
    std::istringstream in(out);
    std::vector<long long> got;
    for (long long x; in >> x;) got.push_back(x);
    EXPECT_EQ(got, want) << out;
}

}  // namespace
