// Parsing in one process many times over: restore_config_defaults puts back
// what the program starts with, and repeated options do not pile up memory.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tamvel/ground/config.h"
#include "tamvel/ground/settings_table.h"
#include "tamvel/run_control/options.h"

namespace {

// Every setting of the settings' table, copied before main runs (the
// definitions are constants, so they are in place before any constructor).
#define SCALAR_VAR(type, name, value) X(name)
#define CONFIG_VARS                   SCALAR_SETTINGS(SCALAR_VAR) CLEARED_SETTINGS(X) X(tfile)

struct Snapshot {
#define X(v) decltype(v) v##_;
    CONFIG_VARS
#undef X
    Snapshot() {
#define X(v) memcpy(&v##_, &v, sizeof v);
        CONFIG_VARS
#undef X
    }
};
const Snapshot at_start;

void parse(std::vector<std::string> words) {
    std::vector<char *> argv;
    static char program[] = "tamvel";
    argv.push_back(program);
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    optind = 0;
    parse_options(static_cast<int>(argv.size()) - 1, argv.data());
}

TEST(ConfigDefaults, RestoreUndoesEveryOption) {
    std::vector<std::string> words = {
        "-s",  "64", "-s",  "1m",    "-r",  "4",    "-r",  "8",   "-a",  "-n",  "1m",   "-g",  "2m",   "-y",  "8",
        "-q",  "1m", "-z",  "-j",    "3",   "-S",   "512", "-L",  "64",  "-i",  "2",    "-i",  "3",    "-E",  "-w",
        "-o",  "-c", "-e",  "-p",    "-B",  "-D",   "-G",  "-Z",  "-W",  "-K",  "-J",   "5",   "-V",   "165", "-O",
        "-N",  "-R", "-b",  "x.xls", "-C",  "-x",   "-d",  "7",   "-T",  "-U",  "/mnt", "-f",  "name", "-Q",  "-+n",
        "-+q", "3",  "-+x", "4",     "-+p", "50",   "-+D", "-+l", "-+L", "-+V", "-+B",  "-+k", "-+T",  "-+w", "20",
        "-+y", "5",  "-+C", "5",     "-+h", "host", "-+X", "-+Z", "-+U", "-+d", "-+s",  "-P",  "1"};
    parse(words);
    command_line[0] = 'x';
    filearray[0] = tfile;
    restore_config_defaults();
#define X(v) EXPECT_EQ(memcmp(&at_start.v##_, &v, sizeof v), 0) << #v;
    CONFIG_VARS
#undef X
}

// A -m given again keeps the work area the first one obtained instead of
// leaving it behind.
TEST(ConfigDefaults, RepeatedMultiBufferKeepsOneArea) {
    parse({"-m"});
    char *first = mbuffer;
    ASSERT_NE(first, nullptr);
    parse({"-m", "-m"});
    EXPECT_EQ(mbuffer, first);
    free(mbuffer);
    mbuffer = nullptr;
}

}  // namespace
