// The command line through the built program: error exits with their exact
// messages, help and version texts, mode lines, the saved command line.
// The sanitizer build inlines std::regex deeply enough for a false
// maybe-uninitialized warning inside <functional>.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "tamvel/ground/config.h"
#include "tamvel/run_control/options.h"
#include "tests/support/run_program.h"

using testsupport::RunResult;
using testsupport::ScratchDir;

namespace {

// The cases stop at the command line: those that use -k to stop once the
// mode lines are out run where io_uring is refused, as the shortest way.
RunResult tamvel(const std::vector<std::string> &args) {
    // Each call gets a directory of its own, so an entry found in it afterwards comes from this
    // run and not from an earlier case.
    ScratchDir dir;
    RunResult r = testsupport::run_tamvel_without_io_uring(args, dir.path());
    // Nothing that stops at the command line leaves a file behind.
    EXPECT_TRUE(dir.entries().empty()) << "left behind: " << dir.entries().size() << " entries";
    return r;
}

// Reads an expected text from the golden directory beside this source file, found by cutting
// __FILE__ at its last slash. The path is the one the compiler was given, so the source tree must
// still be in that place when the test runs.
std::string golden(const char *name) {
    std::string here = __FILE__;
    return testsupport::read_file(here.substr(0, here.rfind('/')) + "/golden/" + name);
}

// One command line that ends before any test is run. A status of 0 is a valid expectation too: -+t
// and the unsupported plus options print their line and end that way.
struct ErrorCase {
    std::vector<std::string> args;
    int status;
    std::string out;  // the whole of standard output
};

// Errors found while parsing print only their message. Errors of the checks
// after parsing are preceded by the start-up lines unless -+s is given, so
// those cases carry -+s.
const ErrorCase kErrors[] = {
    {{"-r", "17m"}, 23, "Error: maximum record size 17408 KB is greater than maximum buffer size 16384 KB\n "},
    {{"-q", "20m"}, 23, "Error: maximum record size 20480 KB is greater than maximum buffer size 16384 KB\n "},
    {{"-r", "16385"}, 23, "Error: maximum record size 16385 KB is greater than maximum buffer size 16384 KB\n "},
    // The g suffix of a record length is gigabytes for each option.
    {{"-r", "1g"}, 23, "Error: maximum record size 1048576 KB is greater than maximum buffer size 16384 KB\n "},
    {{"-q", "1G"}, 23, "Error: maximum record size 1048576 KB is greater than maximum buffer size 16384 KB\n "},
    {{"-+s", "-y", "1g"}, 23, "Error: minimum record size 1048576 KB is greater than maximum record size 16384 KB\n "},
    {{"-+s", "-y", "64", "-q", "4"},
     23,
     "Error: minimum record size 64 KB is greater than maximum record size 4 KB\n "},
    // Sizes whose byte count does not fit in 64 bits are refused, not
    // saturated or wrapped into a run that measures nothing.
    {{"-+s", "-s", "9223372036854775807", "-s", "9223372036854775806"},
     97,
     "Error: -s 9223372036854775807 is too large: its size in bytes does not fit in 64 bits\n"},
    {{"-s", "99999999999999999999k"},
     97,
     "Error: -s 99999999999999999999k is too large: its size in bytes does not fit in 64 bits\n"},
    {{"-s", "9007199254740992"},
     97,
     "Error: -s 9007199254740992 is too large: its size in bytes does not fit in 64 bits\n"},
    {{"-s", "8796093022208m"},
     97,
     "Error: -s 8796093022208m is too large: its size in bytes does not fit in 64 bits\n"},
    {{"-s", "99999999999999g"},
     97,
     "Error: -s 99999999999999g is too large: its size in bytes does not fit in 64 bits\n"},
    {{"-s", "8388608t"}, 97, "Error: -s 8388608t is too large: its size in bytes does not fit in 64 bits\n"},
    // A unit the reader does not know, read by its leading digits, would
    // run another size than the one meant.
    {{"-s", "1GB"}, 97, "Error: -s 1GB is not a size: give digits and at most one unit letter (k, m, g or t)\n"},
    {{"-s", "1GiB"}, 97, "Error: -s 1GiB is not a size: give digits and at most one unit letter (k, m, g or t)\n"},
    {{"-s", "1.5g"}, 97, "Error: -s 1.5g is not a size: give digits and at most one unit letter (k, m, g or t)\n"},
    {{"-s", "64mb"}, 97, "Error: -s 64mb is not a size: give digits and at most one unit letter (k, m, g or t)\n"},
    {{"-s", "abc"}, 97, "Error: -s abc is not a size: give digits and at most one unit letter (k, m, g or t)\n"},
    {{"-r", "0.1"}, 97, "Error: -r 0.1 is not a size: give digits and at most one unit letter (k, m, g or t)\n"},
    {{"-r", "4KB"}, 97, "Error: -r 4KB is not a size: give digits and at most one unit letter (k, m, g or t)\n"},
    {{"-n", "1x"}, 97, "Error: -n 1x is not a size: give digits and at most one unit letter (k, m, g or t)\n"},
    {{"-g", ""}, 97, "Error: -g  is not a size: give digits and at most one unit letter (k, m, g or t)\n"},
    {{"-y", "8 k"}, 97, "Error: -y 8 k is not a size: give digits and at most one unit letter (k, m, g or t)\n"},
    {{"-q", "16M!"}, 97, "Error: -q 16M! is not a size: give digits and at most one unit letter (k, m, g or t)\n"},
    // The t of a record length is terabytes, past the buffer.
    {{"-r", "1t"}, 23, "Error: maximum record size 1073741824 KB is greater than maximum buffer size 16384 KB\n "},
    {{"-r", "99999999t"}, 97, "Error: -r 99999999t is too large: its size in bytes does not fit in 64 bits\n"},
    // A mistyped long option is refused, never split into short ones.
    {{"-s", "64", "--output=x.json"}, 98, "tamvel: unknown option --output\n"},
    {{"--jsn", "f"}, 98, "tamvel: unknown option --jsn; did you mean --json?\n"},
    {{"--time_based=1"}, 98, "tamvel: unknown option --time_based\n"},
    {{"--no-prog"}, 98, "tamvel: unknown option --no-prog; did you mean --no-progress?\n"},
    {{"--csv", "a.csv", "--cvs", "b.csv"}, 98, "tamvel: unknown option --cvs; did you mean --csv?\n"},
    {{"--json", "a.json", "--json", "b.json"},
     17,
     "tamvel: --json is given twice; only one file can be written for it\n"},
    {{"--json", "-", "--csv", "-"},
     17,
     "tamvel: --json and --csv both name standard output (-); only one can go there\n"},
    {{"--xlsx", "-"}, 98, "tamvel: --xlsx needs a file name: a workbook cannot go to standard output\n"},
    // A single run of a record longer than its file, and automatic bounds
    // the wrong way round, would report zeros or nothing as a result.
    {{"-+s", "-s", "64k", "-r", "128"}, 23, "Error: record length 131072 is greater than filesize 64 KB\n "},
    {{"-+s", "-a", "-n", "1m", "-g", "64k"},
     23,
     "Error: minimum file size 1024 KB is greater than maximum file size 64 KB\n "},
    {{"-l", "257"}, 4, "Invalid options: maximum streams for throughput is MAXSTREAMS\n"},
    {{"-U", "/mnt", "-l", "2"}, 5, "Can not run throughput tests with unmount & remounts.\n"},
    {{"-u", "300"}, 6, "Invalid options: maximum streams for throughput is MAXSTREAMS\n"},
    {{"-U", "/mnt", "-u", "2"}, 7, "Can not run throughput tests with unmount & remounts.\n"},
    {{"-t", "2", "-F", "a", "b", "-f", "x"}, 10, "invalid options: -f and -F are mutually exclusive\n"},
    {{"-f", "x", "-t", "2", "-F", "a", "b"}, 11, "invalid options: -f and -F are mutually exclusive\n"},
    {{"-F", "a"}, 12, "invalid options: must specify -t N before -F\n"},
    {{"-t", "3", "-F", "a", "b"}, 13, "invalid options: not enough filenames for 3 streams\n"},
    {{"-t", "257"}, 14, "invalid options: maximum streams for throughput is MAXSTREAMS\nNumchild 257 257\n"},
    {{"-U", "/mnt", "-t", "2"}, 15, "Can not run throughput tests with unmount & remounts.\n"},
    {{"-t", "2", "-U", "/mnt"}, 16, "Can not run throughput tests with unmount & remounts.\n"},
    {{"-+s", "-a", "-t", "2"}, 17, "\n\tCan not mix throughput mode and auto-mode flags.\n"},
    {{"-+s", "-t", "2", "-N"}, 17, "\n\tMicrosecond mode not supported in throughput mode.\n"},
    {{"-+s", "-t", "2", "-f", "x"}, 17, "\n\tYou must use -F when using multiple threads or processes.\n"},
    {{"-+s", "-t", "2", "-g", "1m"}, 17, "\n\tCan not mix throughput mode and auto-mode flags.\n"},
    {{"-+s", "-k", "4"}, 19, "\n\tSorry ... This version does not support async I/O\n"},
    {{"-+s", "-H", "2"}, 19, "\n\tSorry ... This version does not support async I/O\n"},
    {{"-+s", "-B", "-k", "4"}, 18, "\n\tSorry ... Only mmap or async but not both\n"},
    {{"-+s", "-+d", "-+w", "50"}, 20, "\n\tCan not do both -+d and -+w\n"},
    {{"-+s", "-+y", "5", "-+d"}, 20, "\n\tCan not do both -+d and -+w\n"},
    {{"-+m", "clients"}, 176, "Unable to open client file \"clients\"\n"},
    // The speed check without a client file checks nobody.
    {{"-+t"}, 0, "Checking 0 clients\n"},
    {{"-i", "9"}, 183, "\tPread tests not available on this operating system.\n"},
    {{"-+x"}, 200, "-+x takes an operand !!\n"},
    {{"-+c"}, 200, "-+c takes an operand !!\n"},
    {{"-+h"}, 200, "-+h takes an operand !!\n"},
    {{"-+p"}, 200, "-+p takes an operand !!\n"},
    {{"-+q"}, 200, "-+q takes an operand !!\n"},
    {{"-+w"}, 200, "-+w takes an operand !!\n"},
    {{"-+y"}, 200, "-+y takes an operand !!\n"},
    {{"-+C"}, 200, "-+C takes an operand !!\n"},
    {{"-+K"}, 204, "-+K takes an operand !!\n"},
    {{"-+m"}, 201, "-+m takes an operand. ( filename )\n"},
    {{"-+z"}, 0, "Unsupported Plus option -> z <-\n"},
    {{"-+", "zebra"}, 0, "Unsupported Plus option -> zebra <-\n"},
    {{"-+r"}, 0, "Unsupported Plus option -> r <-\n"},
    // Too many size options and over-long paths are refused, not truncated.
    {{"-f", std::string(1000, 'p')}, 22, "Error: the argument of -f is longer than 999 characters\n"},
    {{"-f", std::string(995, 'p')}, 22, "Error: the argument of -f is longer than 993 characters\n"},
    {{"-U", std::string(1000, 'p')}, 22, "Error: the argument of -U is longer than 999 characters\n"},
    {{"-b", std::string(4000, 'p')}, 22, "Error: the argument of -b is longer than 999 characters\n"},
    {{"-+m", std::string(256, 'p')}, 22, "Error: the argument of -+m is longer than 255 characters\n"},
    {{"-t", "2", "-F", "a", std::string(990, 'p')}, 22, "Error: the argument of -F is longer than 989 characters\n"},
    {{"-l", "2", "-F", std::string(990, 'p')}, 22, "Error: the argument of -F is longer than 989 characters\n"},
};

// The size limits in the table sit right at the edge: 9007199254740992 KB is 2^53 times 1024,
// which is 2^63 bytes and one more than a signed 64-bit count can hold. 8796093022208m and
// 8388608t come to the same 2^63. The mode line cases hold the other side of the edge, where
// 9007199254740991 is accepted.
TEST(CommandLine, ErrorExitsPrintTheirExactMessage) {
    for (const auto &c : kErrors) {
        RunResult r = tamvel(c.args);
        std::string shown;
        // Shortens the label of a failure only: an argument of more than 20 characters is cut
        // there, so a path of 4000 letters does not flood the report. The run itself gets the full
        // argument.
        for (const auto &a : c.args) shown += (a.size() > 20 ? a.substr(0, 20) + "..." : a) + " ";
        EXPECT_EQ(r.status, c.status) << shown;
        // The whole output is compared, so the blank after the last newline of the record size
        // messages counts as well. EXPECT lets the rows after a failing one run.
        EXPECT_EQ(r.out, c.out) << shown;
    }
}

TEST(CommandLine, MoreThanAHundredSizesAreRefused) {
    for (const char *opt : {"-s", "-r"}) {
        std::vector<std::string> args;
        // One more than the limit of 100. Each value is a valid size, so the number of options is
        // the only ground for refusal, and each option is tried alone because the message names
        // it.
        for (int i = 0; i < 101; i++) {
            args.push_back(opt);
            args.push_back("4");
        }
        RunResult r = tamvel(args);
        EXPECT_EQ(r.status, 21) << opt;
        EXPECT_EQ(r.out, std::string("Error: at most 100 ") + opt + " options can be given\n");
    }
}

TEST(CommandLine, NoArgumentsPrintsOnlyTheUsageLine) {
    // An empty argument list is not an error: the status is 0, and neither the banner nor a mode
    // line comes before the usage line.
    RunResult r = tamvel({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\tUsage: For usage information type tamvel -h \n\n");
}

TEST(CommandLine, HelpTextByteForByte) {
    RunResult r = tamvel({"-h"});
    EXPECT_EQ(r.status, 0);
    // Any change to the help text, even of a blank, has to be made in golden/help.txt as well.
    EXPECT_EQ(r.out, golden("help.txt"));
    // -+s silences the help text.
    RunResult quiet = tamvel({"-+s", "-h"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
}

TEST(CommandLine, VersionBannerNamesTheRealWordSize) {
    // The word size is worked out from the pointers of this test, 8 bytes giving 64, so the test
    // and the program have to be built for the same one.
    const std::string want =
        "       'Tamvel' Filesystem Benchmark Program\n \n"
        "        Version $Revision: 3.311 $\n"
        "\tCompiled for " +
        std::to_string(sizeof(void *) * 8) + " bit mode.\n \n";
    // Unlike the help text, the version text is printed in full under -+s too, so both command
    // lines expect the same output.
    for (auto args : {std::vector<std::string>{"-v"}, std::vector<std::string>{"-+s", "-v"}}) {
        RunResult r = tamvel(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, want);
    }
}

// Runs the options followed by -k 1, which stops the run after the mode
// lines and the command line are printed, and returns the mode lines.
std::string mode_lines(std::vector<std::string> args) {
    // The pair goes last because the mode lines follow the order of the options: the line that -k
    // prints then comes after all the lines under test and can serve as their end mark.
    args.push_back("-k");
    args.push_back("1");
    RunResult r = tamvel(args);
    // Mapped files with asynchronous I/O stop with 18 instead.
    EXPECT_TRUE(r.status == 19 || r.status == 18) << r.status;
    const std::string banner_end = "\n\n";
    size_t began = r.out.find("\tRun began: ");
    EXPECT_NE(began, std::string::npos) << r.out;
    // The search starts at the line with the start time because the banner has an earlier empty
    // line, after its build line. It takes the first pair of newlines found, so a mode line that
    // opens with a newline of its own keeps it in the returned text.
    size_t from = r.out.find(banner_end, began) + banner_end.size();
    size_t to = r.out.find("\tPOSIX Async I/O (no bcopy). Depth 1 \n", from);
    EXPECT_NE(to, std::string::npos) << r.out;
    // Options that print no mode line put the end mark right behind the banner; from and to are
    // then equal and the result is empty, which is what the table expects for them.
    return r.out.substr(from, to - from);
}

TEST(CommandLine, BannerOpensTheModeLines) {
    RunResult r = tamvel({"-k", "1"});
    // Only what differs between runs and machines is left open: the word size, the date and the
    // path of the program. The day of the month may be padded with a blank, hence the blank in its
    // first character class. As regex_match has to cover the whole output, any additional line
    // fails the test.
    std::regex banner(
        "\tTamvel: Performance Test of File I/O\n"
        "\t        Version \\$Revision: 3\\.311 \\$\n"
        "\t\tCompiled for (64|32) bit mode\\.\n"
        "\t\tBuild: Linux \n\n"
        "\tRun began: [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\n\n"
        "\tPOSIX Async I/O \\(no bcopy\\)\\. Depth 1 \n"
        "\tCommand line used: \\S+ -k 1\n"
        "\tOutput is in Kbytes/sec\n"
        "\n\tSorry \\.\\.\\. This version does not support async I/O\n");
    EXPECT_TRUE(std::regex_match(r.out, banner)) << r.out;
}

// A set of options and the exact text mode_lines must return for it. An empty text means that the
// options are accepted without a line.
struct ModeCase {
    std::vector<std::string> args;
    std::string lines;
};

// Sizes without a unit are in KB, so 2T is 2 * 1024 * 1024 * 1024 = 2147483648 KB. Several rows
// show how values out of range are brought back. -V keeps the low byte: 421 - 256 = 165, which is
// a5, so both rows print one pattern. -+w reads the low byte as signed: 300 gives 44, while 200
// gives -56 and ends up at 0. -+y cuts 101 to 100, and -+p keeps its percentage between 1 and 100.
const ModeCase kModes[] = {
    {{"-s", "64"}, "\tFile size set to 64 KB\n"},
    {{"-s", "1m"}, "\tFile size set to 1024 KB\n"},
    {{"-s", "1g"}, "\tFile size set to 1048576 KB\n"},
    {{"-s", "2T"}, "\tFile size set to 2147483648 KB\n"},
    {{"-s", "10k"}, "\tFile size set to 10 KB\n"},
    {{"-s", "0"}, "\tFile size set to 512 KB\n"},
    {{"-s", "-5"}, "\tFile size set to 512 KB\n"},
    // The largest sizes whose byte count fits.
    {{"-s", "9007199254740991"}, "\tFile size set to 9007199254740991 KB\n"},
    {{"-s", "8796093022207m"}, "\tFile size set to 9007199254739968 KB\n"},
    {{"-s", "-99999999999999g"}, "\tFile size set to 512 KB\n"},
    {{"-r", "64k"}, "\tRecord Size 64 KB\n"},
    {{"-r", "1m"}, "\tRecord Size 1024 KB\n"},
    {{"-r", "16m"}, "\tRecord Size 16384 KB\n"},
    {{"-r", "0"}, "\tRecord Size 4 KB\n"},
    {{"-r", "4", "-r", "64"}, "\tRecord Size 4 KB\n\tRecord Size 64 KB\n"},
    {{"-n", "1"}, "\tUsing minimum file size of 4 kilobytes.\n"},
    {{"-n", "2m"}, "\tUsing minimum file size of 2048 kilobytes.\n"},
    {{"-g", "1g"}, "\tUsing maximum file size of 1048576 kilobytes.\n"},
    {{"-g", "1t"}, "\tUsing maximum file size of 1073741824 kilobytes.\n"},
    {{"-g", "0"}, "\tUsing maximum file size of 4 kilobytes.\n"},
    {{"-y", "8"}, "\tUsing Minimum Record Size 8 KB\n"},
    {{"-y", "-1"}, "\tUsing Minimum Record Size 4 KB\n"},
    {{"-q", "0"}, "\tUsing Maximum Record Size 16384 KB\n"},
    {{"-q", "2m"}, "\tUsing Maximum Record Size 2048 KB\n"},
    {{"-z"}, "\tCross over of record size disabled.\n"},
    {{"-a"}, "\tAuto Mode\n"},
    {{"-A"}, "\tAuto Mode 2. This option is obsolete. Use -az -i0 -i1 \n"},
    {{"-+n"}, "\tNo retest option selected\n"},
    {{"-+q", "-4"}, "\tDelay -4 seconds between tests enabled.\n"},
    {{"-w"}, "\tSetting no_unlink\n"},
    {{"-o"}, "\tSYNC Mode. \n"},
    {{"-+D"}, "\t>>> O_DSYNC mode enabled. <<<\n"},
    {{"-c"}, "\tInclude close in write timing\n"},
    {{"-e"}, "\tInclude fsync in write timing\n"},
    {{"-p"}, "\tPurge Mode On\n"},
    {{"-m"}, "\tMulti_buffer. Work area 16777216 bytes\n"},
    {{"-D"}, "\tUsing msync(MS_ASYNC) on mmap files\n"},
    {{"-G"}, "\tUsing msync(MS_SYNC) on mmap files\n"},
    {{"-Z"}, "\tEnable mmap & file I/O mixing.\n"},
    {{"-W"}, "\tLock file when reading/writing.\n"},
    {{"-+l"}, "\t>>> Record locking mode enabled. <<<\n"},
    {{"-+L"}, "\t>>> Record locking, shared file mode enabled. <<<\n"},
    {{"-+V"}, "\t>>> Shared file mode enabled. <<<\n"},
    {{"-K"}, "\tDisrupted read patterns selected.\n"},
    {{"-+U"}, "\tUnbuffered Windows API usage. >>> Very Experimental <<<\n"},
    {{"-Q"}, "\tOffset/latency files enabled.\n"},
    {{"-V", "165"}, "\tVerify Mode. Pattern a5a5a5a5\n\tPerformance measurements are invalid in this mode.\n"},
    {{"-V", "421"}, "\tVerify Mode. Pattern a5a5a5a5\n\tPerformance measurements are invalid in this mode.\n"},
    {{"-+d"}, "\t>>> I/O Diagnostic mode enabled. <<<\n\tPerformance measurements are invalid in this mode.\n"},
    {{"-+X"}, "\tShort circuit mode. For\n\t filesystem development testing ONLY !\n"},
    {{"-+Z"},
     "\tUsing old data sets.\n\t Performance measurements may be invalid in this\n\t mode due to published hack.\n"},
    {{"-+w", "300"}, "\tDedup activated 44 percent.\n"},
    {{"-+w", "-7"}, "\tDedup activated 0 percent.\n"},
    {{"-+w", "200"}, "\tDedup activated 0 percent.\n"},  // low byte -56
    {{"-+y", "101"}, "\tDedupe within & across 100 percent.\n"},
    {{"-+C", "7"}, "\tDedupe within 7 percent.\n"},
    {{"-O"}, "\tOPS Mode. Output is in operations per second.\n"},
    {{"-N"}, "\tMicroseconds/op Mode. Output is in microseconds per operation.\n"},
    {{"-R"}, "\tExcel chart generation enabled\n"},
    {{"-+p", "0"}, "\tPercent read in mix test is 1\n"},
    {{"-+p", "250"}, "\tPercent read in mix test is 100\n"},
    {{"-+B"}, "\t>>> Sequential Mixed workload. <<<\n"},
    {{"-+K", "0"}, "\tManual control of test 8. >>> Very Experimental. Vesk special <<<\n"},
    {{"-P", "3"}, "\tProcessor binding not available in this version\n"},
    {{"-+h", "master"}, "\tHostname = master\n"},
    {{"-x"}, "\tStonewall disabled\n"},
    {{"-I"}, "\tDirect I/O enabled: test files are opened with O_DIRECT.\n"},
    // Options without a mode line, and words the plus family consumes.
    {{"-+b", "-+k", "-+T", "-T", "-C", "-E", "-j", "3", "-S", "64", "-L", "64", "-d", "5", "-J", "10", "-b", "x.xls"},
     ""},
    {{"-+a", "-s", "-s", "64"}, "\tFile size set to 64 KB\n"},
    {{"-+", "n"}, "\tNo retest option selected\n"},
    // What waits for the resolve step keeps its place among the lines.
    {{"-s", "64", "-m", "-r", "8"},
     "\tFile size set to 64 KB\n\tMulti_buffer. Work area 16777216 bytes\n\tRecord Size 8 KB\n"},
    {{"-w", "-m", "-m", "-o"},
     "\tSetting no_unlink\n\tMulti_buffer. Work area 16777216 bytes\n\tMulti_buffer. Work area 16777216 bytes\n\tSYNC Mode. \n"},
};

TEST(CommandLine, ModeLinesOfEveryOption) {
    // Each row is a run of its own, so no option can affect the next row. The text is compared as
    // a whole: a missing line, an extra line and a changed order all fail.
    for (const auto &c : kModes) {
        std::string shown;
        for (const auto &a : c.args) shown += a + " ";
        EXPECT_EQ(mode_lines(c.args), c.lines) << shown;
    }
}

// Every letter getopt reads has its row in the option table, taking a value
// exactly when getopt gives it one.
TEST(CommandLine, TheOptionTableAndTheLettersAgree) {
    for (const char *p = option_letters; *p; p++) {
        // A colon belongs to the letter before it and is no option. A plus at the very start is a
        // mark for getopt, telling it to stop at the first word that is not an option.
        if (*p == ':' || *p == ' ' || (*p == '+' && p == option_letters)) continue;
        if (*p == '+') continue;  // the plus family: rows of their own
        // The character after the letter tells whether getopt hands over a value. For the last
        // letter that character is the terminating zero, so the look ahead stays inside the
        // string.
        EXPECT_TRUE(option_row_agrees(*p, p[1] == ':')) << "-" << *p;
    }
}

TEST(CommandLine, CpuUtilizationModeLineShowsTheMeasuredResolution) {
    std::string lines = mode_lines({"-+u"});
    // One option gives two lines here. The resolution is measured on the machine at hand, so only
    // its form is fixed: one digit, a point and three decimals.
    EXPECT_TRUE(std::regex_match(lines, std::regex("\tCPU utilization Resolution = \\d\\.\\d{3} seconds\\.\n"
                                                   "\tCPU utilization Excel chart enabled\n")))
        << lines;
}

TEST(CommandLine, MachineModeLineCarriesUnameUpToItsNewline) {
    std::string lines = mode_lines({"-M"});
    // The newline at the front is the mode line's own, left in place by mode_lines. The class
    // without newlines takes whatever the system calls itself, yet allows just one line of it.
    EXPECT_TRUE(std::regex_match(lines, std::regex("\n\tMachine = Linux [^\n]+\n"))) << lines;
}

TEST(CommandLine, SavedCommandLineStopsWhenItWouldOverflow) {
    // The program name plus "-+a", a long word and "-k 1": the long word is
    // printed, then the notice, and nothing after it is shown.
    std::string longword(1100, 'w');
    // -+a takes the word after it and prints no mode line, so a text of any length can be put on
    // the command line without changing what the run does.
    RunResult r = tamvel({"-+a", longword, "-k", "1"});
    // The status is that of the asynchronous I/O check, which comes later: a command line too long
    // to save is noted, but does not end the run.
    EXPECT_EQ(r.status, 19);
    // The notice follows the long word directly, with no blank between them, and -k 1 is absent
    // although it was given.
    std::regex want("\tCommand line used: \\S+ -\\+a " + longword +
                    "Command line too long to save completely.\n"
                    "\n\tOutput is in Kbytes/sec\n");
    EXPECT_TRUE(std::regex_search(r.out, want)) << r.out.substr(r.out.find("\tCommand"));

    // Words that fill exactly 1023 characters with their blanks are saved;
    // one more character and the last word no longer fits.
    const size_t others = strlen(TAMVEL_BIN) + 1 + strlen("-+a ") + strlen("-k ") + strlen("1 ");
    // The last 1 taken off is the blank after the word itself. With a program path of 40
    // characters, others is 40 + 1 + 4 + 3 + 2 = 50 and the word gets 1023 - 50 - 1 = 972 letters;
    // 50 + 972 + 1 is 1023 again.
    const std::string exact(1023 - others - 1, 'a');
    RunResult fits = tamvel({"-+a", exact, "-k", "1"});
    // Both checks are needed: the first shows that no notice was printed, the second that the line
    // really goes on to its last word.
    EXPECT_EQ(fits.out.find("too long"), std::string::npos);
    EXPECT_NE(fits.out.find(exact + " -k 1\n"), std::string::npos);
    RunResult over = tamvel({"-+a", exact + "a", "-k", "1"});
    // At 1024 characters the last word, 1, is the one that does not fit. It is still printed, and
    // the notice takes the place of the blank and of all that would follow.
    EXPECT_NE(over.out.find(" -k 1Command line too long to save completely.\n\n"), std::string::npos)
        << over.out.substr(over.out.find("\tCommand"));
}

TEST(CommandLine, SilentPrintsOnlyErrors) {
    // Without -+s this command line would print the banner, the file size line and the command
    // line before the error. -k 1 supplies an error that is found after parsing, so the test shows
    // that such messages get through.
    RunResult r = tamvel({"-+s", "-s", "64", "-k", "1"});
    EXPECT_EQ(r.status, 19);
    EXPECT_EQ(r.out, "\n\tSorry ... This version does not support async I/O\n");
}

TEST(CommandLine, ResolutionLinesFollowTheChecks) {
    // Automatic mode stops at its record-length check, after the lines.
    RunResult r = tamvel({"-a", "-n", "128", "-y", "256", "-S", "2048", "-L", "64", "-j", "5"});
    EXPECT_EQ(r.status, 23);
    // The time resolution is measured, so only its form is fixed. The pattern is searched for,
    // which leaves the banner and mode lines before it unchecked, while the $ ties its end to the
    // blank that closes the error message.
    std::regex want(
        "\tOutput is in Kbytes/sec\n"
        "\tTime Resolution = \\d\\.\\d{6} seconds\\.\n"
        "\tProcessor cache size set to 2048 Kbytes\\.\n"
        "\tProcessor cache line size set to 64 bytes\\.\n"
        "\tFile stride size set to 5 \\* record size\\.\n"
        "[^\n]+\n[^\n]+\n"  // the table header
        "Error: record length 262144 is greater than filesize 128 KB\n $");
    EXPECT_TRUE(std::regex_search(r.out, want)) << r.out;
}

TEST(CommandLine, StreamCountLines) {
    // The cases cover the bounds that are not given: -u 4 alone starts at 1, -l 3 alone also ends
    // at 3, and -t 0 runs 8 streams. They also fix the wording: -T turns processes into threads,
    // and a count of one is written as 1 process.
    struct {
        std::vector<std::string> args;
        std::string lines;
    } cases[] = {
        {{"-l", "2", "-u", "3", "-T"}, "\tMin thread = 2 \n\tMax thread = 3 \n\tThroughput test with 2 threads\n"},
        {{"-u", "4"}, "\tMin process = 1 \n\tMax process = 4 \n\tThroughput test with 1 process\n"},
        {{"-l", "3"}, "\tMin process = 3 \n\tMax process = 3 \n\tThroughput test with 3 processes\n"},
        {{"-t", "0"}, "\tThroughput test with 8 processes\n"},
    };
    for (const auto &c : cases) {
        // The lines come before the first phase: the run is interrupted
        // once they are out.
        ScratchDir dir;
        // The trigger text is part of the last line expected in each case, so the lines before it
        // have been printed when SIGINT is sent. The status is not looked at, because the signal
        // ends the run early.
        testsupport::Interrupt stop;
        stop.signal = SIGINT;
        stop.once_printed = "\tThroughput test with ";
        RunResult r = testsupport::run(TAMVEL_BIN, c.args, dir.path(), 60, {}, stop);
        // These words close the stride size line, the last one before the stream counts. The
        // ASSERT has to come before the addition, as a position that was not found would otherwise
        // wrap round to the start of the output.
        size_t from = r.out.find("record size.\n");
        ASSERT_NE(from, std::string::npos) << r.out;
        from += strlen("record size.\n");
        // Takes just as many characters as are expected, so whatever the run still printed before
        // the interrupt took effect does not matter.
        EXPECT_EQ(r.out.substr(from, c.lines.size()), c.lines) << c.args[0];
    }
}

}  // namespace
