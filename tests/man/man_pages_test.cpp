// The manual pages: clean under both formatters' checks, and every option
// the programs' own help texts list is described.
#include <unistd.h>

// The sanitizer build makes g++ 12 see uninitialised members inside <regex>.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"

using testsupport::RunResult;
using testsupport::ScratchDir;

namespace {

const std::vector<std::string> PAGES = {"tamvel.1", "kestro.1", "tamvel-report.1"};

std::string page(const std::string &name) { return std::string(MAN_DIR) + "/" + name; }

TEST(ManPages, GroffAndMandocReportNothing) {
    ScratchDir dir;
    bool checked = false;
    for (const std::string &p : PAGES) {
        if (access("/usr/bin/groff", X_OK) == 0) {
            RunResult g = testsupport::run("/usr/bin/groff", {"-ww", "-z", "-man", page(p)}, dir.path());
            EXPECT_EQ(g.status, 0) << p;
            EXPECT_EQ(g.out + g.err, "") << p;
            checked = true;
        }
        if (access("/usr/bin/mandoc", X_OK) == 0) {
            RunResult m = testsupport::run("/usr/bin/mandoc", {"-Tlint", page(p)}, dir.path());
            EXPECT_EQ(m.status, 0) << p << "\n" << m.out << m.err;
            EXPECT_EQ(m.out + m.err, "") << p;
            checked = true;
        }
    }
    if (!checked) GTEST_SKIP() << "neither groff nor mandoc is installed";
}

// The option words of a help text: every "-x" or "-+x" it shows, in the
// usage lines' brackets and at the head of its option lines.
std::set<std::string> help_options(const std::string &help) {
    std::set<std::string> opts;
    const std::regex word("(^|[\\[ ])(-\\+?[A-Za-z])(?=[ \\]#]|$)");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), word); it != std::sregex_iterator(); ++it)
        opts.insert((*it)[2]);
    return opts;
}

// The options a page describes: the word at the head of each .B, .BI or
// .BR line ("\-a", "\-+K", "\-\-json"), written back as the program
// spells it.
std::set<std::string> page_options(const std::string &text) {
    std::set<std::string> opts;
    const std::regex head("^\\.B[IR]? \"?((?:\\\\-)+\\+?[A-Za-z][A-Za-z-\\\\]*)", std::regex::multiline);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), head); it != std::sregex_iterator(); ++it)
        opts.insert(std::regex_replace((*it)[1].str(), std::regex("\\\\-"), "-"));
    return opts;
}

TEST(ManPages, EveryOptionOfTheHelpTextsIsDescribed) {
    ScratchDir dir;
    struct Program {
        const char *bin;
        const char *page;
        std::vector<std::string> more;  // options the help text does not list
    };
    const Program programs[] = {
        {TAMVEL_BIN, "tamvel.1", {"--json",        "--csv",    "--xlsx",     "--quiet-warnings",
                                  "--no-progress", "--repeat", "--interval", "--iodepth",
                                  "-+s",           "-+T",      "-+c",        "-+h",
                                  "-+a",           "-+b",      "-+n",        "-+q",
                                  "-+k",           "-+l",      "-+L",        "-+B",
                                  "-+D",           "-+V",      "-+U"}},
        {KESTRO_BIN, "kestro.1", {"-d", "--json", "--csv", "-P", "--shared", "--repeat"}},
    };
    for (const Program &p : programs) {
        RunResult h = testsupport::run(p.bin, {"-h"}, dir.path());
        ASSERT_EQ(h.status, 0) << p.bin;
        std::set<std::string> want = help_options(h.out);
        ASSERT_GT(want.size(), 8u) << "the help text was read: " << h.out;
        want.insert(p.more.begin(), p.more.end());
        const std::set<std::string> have = page_options(testsupport::read_file(page(p.page)));
        for (const std::string &o : want) EXPECT_TRUE(have.count(o)) << o << " is not described in " << p.page;
    }
}

}  // namespace
