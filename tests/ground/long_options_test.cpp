// The long options come out of the command line before the short-option
// parser sees it, in both spellings, and leave everything else in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tamvel/ground/long_options.h"
#include "tests/support/run_program.h"

namespace {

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
    Taken t = take({"tamvel", "-s", "64", "--json", "a.json", "-r", "4", "--csv=b.csv", "--quiet-warnings", "--xlsx",
                    "c.xlsx", "--no-progress", "-i", "0"});
    EXPECT_EQ(t.rest, (std::vector<std::string>{"tamvel", "-s", "64", "-r", "4", "-i", "0"}));
    EXPECT_EQ(t.json, "a.json");
    EXPECT_EQ(t.csv, "b.csv");
    EXPECT_EQ(t.xlsx, "c.xlsx");
    EXPECT_EQ(t.quiet, 1);
    EXPECT_EQ(t.no_progress, 1);
}

TEST(LongOptions, WordsAfterTheEndMarkAndValuesOfShortOptionsStay) {
    Taken t = take({"tamvel", "-f", "--odd", "-+m", "--clients", "-s64", "--", "--json", "x"});
    EXPECT_EQ(t.rest,
              (std::vector<std::string>{"tamvel", "-f", "--odd", "-+m", "--clients", "-s64", "--", "--json", "x"}));
    EXPECT_EQ(t.json, "");
}

TEST(LongOptions, AMissingOrOverlongFileNameStopsTheProgram) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"--json"}, "tamvel: --json needs a file name\n"},
        {{"-s", "64", "--csv="}, "tamvel: --csv needs a file name\n"},
        {{"--xlsx", ""}, "tamvel: --xlsx needs a file name\n"},
        // A long option where the name belongs is a name left out, never a
        // file named after the option (./--csv names one).
        {{"--json", "--csv", "r.csv"}, "tamvel: --json needs a file name\n"},
        {{"--csv=--no-progress"}, "tamvel: --csv needs a file name\n"},
        {{"--no-progress=1"}, "tamvel: --no-progress takes no value\n"},
        // The longest name a buffer holds is 4095 bytes: one more is refused,
        // never cut to name another file.
        {{"--json", std::string(4096, 'j')}, "tamvel: the file name of --json is too long\n"},
        {{"--csv=" + std::string(4096, 'c')}, "tamvel: the file name of --csv is too long\n"},
        {{"--xlsx", std::string(4096, 'x')}, "tamvel: the file name of --xlsx is too long\n"},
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

// 4095 bytes is still a name: taken whole, so the system's own refusal of a
// component that long is what the user sees.
// The rate over time is kept only in a results file: asked for without one,
// the run says so once and goes on.
TEST(LongOptions, AnIntervalWithoutAResultsFileIsSaid) {
    const std::string warning =
        "tamvel: warning: --interval records the rate over time only in a results file (--json, --csv or --xlsx), "
        "and none is named\n";
    testsupport::ScratchDir dir;
    testsupport::RunResult r = testsupport::run_tamvel(
        {"-s", "64k", "-r", "4k", "-i", "0", "--interval", "100", "--quiet-warnings"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, warning);
    testsupport::RunResult with = testsupport::run_tamvel(
        {"-s", "64k", "-r", "4k", "-i", "0", "--interval", "100", "--quiet-warnings", "--json", "r.json"}, dir.path());
    EXPECT_EQ(with.status, 0);
    EXPECT_EQ(with.err.find("warning: --interval"), std::string::npos);
}

TEST(LongOptions, ANameThatLooksLikeAnOptionIsWrittenWithItsPath) {
    Taken t = take({"tamvel", "--json", "./--csv", "-i", "0"});
    EXPECT_EQ(t.json, "./--csv");
    EXPECT_EQ(t.rest, (std::vector<std::string>{"tamvel", "-i", "0"}));
}

TEST(LongOptions, TheLongestNameIsTakenWhole) {
    for (const char *opt : {"--json", "--csv", "--xlsx"}) {
        const std::string name(4095, 'n');
        Taken t = take({"tamvel", opt, name});
        const std::string &got = opt[2] == 'j' ? t.json : opt[2] == 'c' ? t.csv : t.xlsx;
        EXPECT_EQ(got, name) << opt;
    }
}

// A length of time is a whole number of seconds above 0 with at most one
// unit letter; the options that take one, and the switches that go with a
// throughput run, are refused before anything runs when they cannot hold.
TEST(LongOptions, TimesAndThroughputOnlyOptionsAreRefusedWithTheirReason) {
    struct Seconds {
        const char *text;
        bool ok;
        double seconds;
    };
    const Seconds times[] = {{"10", true, 10},    {"10s", true, 10},
                             {"2m", true, 120},   {"1H", true, 3600},
                             {"0", false, 0},     {"-1", false, 0},
                             {"1.5", false, 0},   {"5x", false, 0},
                             {"5ms", false, 0},   {"8784h", true, 8784 * 3600.0},
                             {"8785h", false, 0}, {"", false, 0},
                             {"m", false, 0},     {"1234567890", false, 0}};
    for (const Seconds &t : times) {
        double s = -1;
        EXPECT_EQ(parse_duration(t.text, s), t.ok) << t.text;
        if (t.ok) {
            EXPECT_EQ(s, t.seconds) << t.text;
        }
    }
    const std::string not_a_time =
        " is not a time: give a whole number of seconds from 1 to a year, and at most one unit letter (s, m or h)\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {{"-t", "2", "--runtime", "0"}, EXIT_LONG_OPTION, "Error: --runtime 0" + not_a_time},
        {{"-t", "2", "--runtime=1.5"}, EXIT_LONG_OPTION, "Error: --runtime 1.5" + not_a_time},
        {{"-t", "2", "--runtime", "3", "--ramp", "-1"}, EXIT_LONG_OPTION, "Error: --ramp -1" + not_a_time},
        {{"-t", "2", "--runtime", "3", "--runtime", "4"}, 17, "tamvel: --runtime is given twice\n"},
        {{"-t", "2", "--ramp", "1"}, 17, "tamvel: --ramp needs --runtime: the ramp comes before a timed window\n"},
        {{"-s", "64", "--runtime", "2"},
         17,
         "tamvel: --runtime times the write, read and random tests of a single stream: select them with -i 0, -i 1 "
         "and -i 2 only\n"},
        {{"-s", "64", "-i", "0", "-i", "3", "--runtime", "2"},
         17,
         "tamvel: --runtime times the write, read and random tests of a single stream: select them with -i 0, -i 1 "
         "and -i 2 only\n"},
        {{"-t", "2", "-J", "10", "--runtime", "2"},
         17,
         "tamvel: --runtime does not go with -J: the figures leave out the delays a window holds\n"},
        {{"-s", "64", "--shift-reads"},
         17,
         "tamvel: --shift-reads needs a throughput run of 2 or more streams (-t N)\n"},
        {{"-t", "1", "--shift-reads"},
         17,
         "tamvel: --shift-reads needs a throughput run of 2 or more streams (-t N)\n"},
        {{"-t", "2", "--status-interval", "0"},
         EXIT_LONG_OPTION,
         "tamvel: --status-interval 0: give the seconds between status lines, from 1 to 86400\n"},
    };
    for (const Case &c : cases) {
        testsupport::ScratchDir dir;
        testsupport::RunResult r = testsupport::run_tamvel(c.args, dir.path());
        EXPECT_EQ(r.status, c.status) << c.out;
        // The refusals of the options' values come first; the others after
        // the run's header.
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        EXPECT_TRUE(dir.entries().empty());
    }
}
