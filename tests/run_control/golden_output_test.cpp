// A fixed set of runs of both programs, their output with the figures
// masked, against the bytes kept in golden/: whatever the code's shape, the
// texts, the order of the lines and the exit statuses stay as they were.
//
// After a change that is meant to alter a text, rewrite the files with
//   FSBENCH_UPDATE_GOLDEN=1 build/tests/test_run_control --gtest_filter='GoldenOutput.*'
// and read the difference before committing it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

using testsupport::RunResult;
using testsupport::ScratchDir;

namespace {

std::string golden_dir() {
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/golden";
}

// Figures are masked by kind, each in the width it and the blanks before it
// take, so that the fixed text and the columns are compared: '#' for an
// integer, '~' for a decimal fraction; '!' and '?' for those of seven or
// more digits before the point, which may outgrow their column (the table
// then gives them one blank and the rest of the row moves right).
// The program's path and the clock's reading are masked too.
// The warning of a poor timer comes and goes with the machine's load (a
// pass that took less than the timer can tell): it is taken out, so that
// the texts never depend on the timer.
std::string masked(std::string text, const std::string &program) {
    for (size_t at; (at = text.find(program)) != std::string::npos;) text.replace(at, program.size(), "PROGRAM");
    static const std::regex poor_timer(
        "Timer resolution is poor\\. Some small transfers may have \n"
        "reported inaccurate results\\. Sizes [0-9]+ Kbytes and below\\.\n");
    text = std::regex_replace(text, poor_timer, "");
    static const std::regex date(R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4})");
    text = std::regex_replace(text, date, "DATE");
    static const std::regex number(R"( *-?([0-9]+)([.][0-9]*)?(e[-+][0-9]+)?)");
    std::string out;
    auto last = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), number), end; it != end; ++it) {
        const std::smatch &m = *it;
        out.append(last, m[0].first);
        const bool fraction = m[2].matched || m[3].matched;
        const bool large = m[1].length() >= 7;
        const char kind = fraction ? (large ? '?' : '~') : (large ? '!' : '#');
        out += std::string(static_cast<size_t>(m[0].length()) - 1, ' ') + kind;
        last = m[0].second;
    }
    out.append(last, text.cend());
    return out;
}

// Equal line by line; a line that holds a large figure (the live rates of a
// fast machine) may have moved right behind it, so there the figures are
// compared by kind and the text with one blank before each figure.
bool same_texts(const std::string &got, const std::string &kept) {
    auto loose = [](std::string s) {
        for (char &c : s) {
            if (c == '!') c = '#';
            if (c == '?') c = '~';
        }
        static const std::regex before(" +([#~])");
        return std::regex_replace(s, before, " $1");
    };
    std::istringstream a(got), b(kept);
    for (std::string x, y;;) {
        const bool more = static_cast<bool>(std::getline(a, x));
        if (more != static_cast<bool>(std::getline(b, y))) return false;
        if (!more) return true;
        if (x == y) continue;
        const bool large = x.find_first_of("!?") != std::string::npos || y.find_first_of("!?") != std::string::npos;
        if (!large || loose(x) != loose(y)) return false;
    }
}

struct Golden {
    const char *name;
    bool kestro;
    std::vector<std::string> args;
};

const Golden kRuns[] = {
    {"single_every_test", false, {"-s", "256", "-r", "4", "-+u", "--quiet-warnings"}},
    {"auto_small_reports",
     false,
     {"-a", "-n", "64", "-g", "128", "-i", "0", "-i", "1", "-R", "-b", "r.xls", "--quiet-warnings"}},
    {"ops_and_latency", false, {"-s", "128", "-r", "8", "-i", "0", "-i", "2", "-O", "-Q", "--quiet-warnings"}},
    {"processes_cpu",
     false,
     {"-t", "2", "-s", "256", "-r", "4", "-i", "0", "-i", "1", "-C", "-+u", "-+n", "-R", "--quiet-warnings"}},
    {"threads_cpu",
     false,
     {"-T", "-t", "2", "-s", "256", "-r", "4", "-i", "0", "-i", "3", "-C", "-+u", "-+n", "--quiet-warnings"}},
    {"failure_record_size", false, {"-s", "64", "-r", "128"}},
    {"kestro_every_row", true, {"-f", "2", "-b", "-w"}},
    {"kestro_sections", true, {"-l", "1", "-u", "2", "-t", "-e"}},
};

TEST(GoldenOutput, MaskedTextsAndStatusesAreAsKept) {
#ifdef FSBENCH_SANITIZER_BUILD
    GTEST_SKIP() << "run in the normal build only: its texts do not depend on the build";
#endif
    const bool update = getenv("FSBENCH_UPDATE_GOLDEN") != nullptr;
    for (const Golden &g : kRuns) {
        SCOPED_TRACE(g.name);
        ScratchDir dir;
        const std::string program = g.kestro ? KESTRO_BIN : TAMVEL_BIN;
        RunResult r = testsupport::run(program, g.args, dir.path(), 120);
        const std::string got = "status " + std::to_string(r.status) + "\n--- standard output\n" +
                                masked(r.out, program) + "--- standard error\n" + masked(r.err, program);
        const std::string path = golden_dir() + "/" + g.name + ".txt";
        if (update) {
            testsupport::write_file(path, got);
            continue;
        }
        ASSERT_TRUE(testsupport::file_exists(path)) << "no " << path << ": run with FSBENCH_UPDATE_GOLDEN=1";
        const std::string kept = testsupport::read_file(path);
        if (!same_texts(got, kept)) {
            EXPECT_EQ(got, kept);
        }
    }
}

}  // namespace
