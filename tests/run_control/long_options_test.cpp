// The long options come out of the command line before the short-option
// parser sees it, in both spellings, and leave everything else in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tamvel/run_control/long_options.h"
#include "tests/support/run_program.h"

namespace {

// Runs the option taker in-process on an argument vector built from strings, and checks what is
// left in it and what was stored. The last test runs the whole program instead, since a missing
// file name ends the process. The parsed values live in globals, so the helper resets them before
// and after its call and hands back string copies, which stay valid once its argument words are
// gone.
struct Taken {
    std::vector<std::string> rest;
    std::string json, csv, xlsx;
    int quiet, no_progress;
};

Taken take(std::vector<std::string> words) {
    restore_long_option_defaults();
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // The closing null is pushed but not counted, as in main's argv; the check below wants a null
    // at the new argc too, after the list has shrunk.
    int argc = static_cast<int>(words.size());
    take_long_options(argc, argv.data());
    Taken t;
    for (int i = 0; i < argc; i++) t.rest.push_back(argv[i]);
    EXPECT_EQ(argv[argc], nullptr);
    t.json = json_filename;
    t.csv = csv_filename;
    t.xlsx = xlsx_filename;
    t.quiet = quiet_warnings;
    t.no_progress = no_progress;
    restore_long_option_defaults();
    return t;
}

TEST(LongOptions, TakenOutInEitherSpellingTheRestKeptInOrder) {
    Taken t = take({"tamvel", "-s", "64", "--json", "a.json", "-r", "4", "--csv=b.csv",
                    "--quiet-warnings", "--xlsx", "c.xlsx", "--no-progress", "-i", "0"});
    EXPECT_EQ(t.rest, (std::vector<std::string>{"tamvel", "-s", "64", "-r", "4", "-i", "0"}));
    EXPECT_EQ(t.json, "a.json");
    EXPECT_EQ(t.csv, "b.csv");
    EXPECT_EQ(t.xlsx, "c.xlsx");
    EXPECT_EQ(t.quiet, 1);
    EXPECT_EQ(t.no_progress, 1);
}

TEST(LongOptions, UnknownOnesAndWordsAfterTheEndMarkStay) {
    // --jsonx begins with --json and must not be taken for it.
    Taken t = take({"tamvel", "--jsonx", "--", "--json", "x"});
    EXPECT_EQ(t.rest, (std::vector<std::string>{"tamvel", "--jsonx", "--", "--json", "x"}));
    EXPECT_EQ(t.json, "");
}

TEST(LongOptions, AMissingFileNameStopsTheProgram) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // The name can be missing in three ways: no word follows, nothing follows the equals sign, or
    // the next word is empty.
    const Case cases[] = {
        {{"--json"}, "tamvel: --json needs a file name\n"},
        {{"-s", "64", "--csv="}, "tamvel: --csv needs a file name\n"},
        {{"--xlsx", ""}, "tamvel: --xlsx needs a file name\n"},
    };
    for (const Case &c : cases) {
        testsupport::ScratchDir dir;
        testsupport::RunResult r = testsupport::run_tamvel(c.args, dir.path());
        EXPECT_EQ(r.status, EXIT_LONG_OPTION) << c.out;
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(dir.entries().empty());
    }
}

}  // namespace
