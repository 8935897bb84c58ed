// The kestro program as a user runs it: its texts, its table and sections,
// its command line, and the tree it leaves behind (none).

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/run_program.h"

using testsupport::run_kestro;
using testsupport::RunResult;
using testsupport::ScratchDir;

namespace {

// The tests compare this text byte for byte, including the blank that follows the closing bar on
// the inner lines. It is the whole output of a -v run and the first part of the usage output.
const char *const kSplash =
    "\n"
    "     --------------------------------------\n"
    "     |              Kestro                | \n"
    "     |         $Revision: 1.41 $          | \n"
    "     |                                    | \n"
    "     --------------------------------------\n"
    "\n";

// UsageSplashAndExitCodes expects this between kSplash and kLongOptions. The spellings and the
// blanks at line ends are part of the expected output, so tidying a line here makes that test
// fail.
const char *const kUsageBody =
    "     kestro [-f X ]|[-l # -u #] [-s Y] [-t] [-v] [-e] [-b] -[w]\n"
    "\n"
    "     -f # Force factor. X^3 files will be created and removed.\n"
    "     -l # Lower limit on the value of the Force factor.\n"
    "     -u # Upper limit on the value of the Force factor.\n"
    "     -s # Optional. Sets filesize for the create/write.\n"
    "     -t # Verbose output option.\n"
    "     -v # Version information.\n"
    "     -e # Excel importable format.\n"
    "     -b Output best case results\n"
    "     -w Output worst case results\n"
    "\n"
    "     The structure of the file tree is:\n"
    "     X number of Level 1 directorys, with X number of\n"
    "     level 2 directories, with X number of files in each\n"
    "     of the level 2 directories.\n"
    "\n"
    "     Example:  kestro 2\n"
    "\n"
    "             dir_1                        dir_2\n"
    "            /     \\                      /     \\ \n"
    "      sdir_1       sdir_2          sdir_1       sdir_2\n"
    "      /     \\     /     \\          /     \\      /     \\ \n"
    "   file_1 file_2 file_1 file_2   file_1 file_2 file_1 file_2\n"
    "\n"
    "   Each file will be created, and then Y bytes is written to the file.\n"
    "\n";

// The long options follow the usage text, one line each.
const char *const kLongOptions =
    "     --json FILE Write the results as a JSON document (- for standard output).\n"
    "     --csv FILE  Write the results as a CSV table (- for standard output).\n"
    "     --csv-append FILE  Add the results to the CSV table of earlier runs (the same header).\n"
    "     -P #        Run # worker processes, each on a tree of its own (kestro.K).\n"
    "     --shared    With -P (or under MPI): every worker's files in the same directories.\n"
    "     --repeat N  Run the whole measurement N times; the results hold each figure's spread.\n"
    "     --no-sync   Create files without the fsync of each one (every file is synced by default).\n"
    "     --items N   A tree of N entries per worker instead of X^3 (the options below shape it).\n"
    "     --depth D   The tree is D levels of directories deep (0 without it: one directory).\n"
    "     --branch B  B directories under each directory of the tree (1 without it).\n"
    "     --per-dir N At most N entries in one directory: more directories where needed.\n"
    "     --leaves-only  Entries only in the deepest directories.\n"
    "     --files-only   Only files: no directory entries in the mkdir and rmdir phases.\n"
    "     --dirs-only    Only directories: the file phases are left out.\n"
    "     --time-limit T Each phase stops T seconds after its start (s, m or h for a unit).\n"
    "     --shift N   With workers: stat, read, access and chmod worker (w + N) mod P's files.\n";

// The columns stand in another order than the verbose sections: here open and read come before
// write and close, while kSections has write, close and stat first. An index into Row::values is
// therefore not an index into kSections.
const std::string kHeader =
    " .      mkdir  rmdir create   open   read  write  close   stat access  chmod readdir "
    "delete  Total_files\n";

// The size is the byte count after the unit is applied, so "-s 4k" expects 4096 here. The leading
// newline gives the output an empty first line, which tests that count lines must allow for.
std::string banner(long long size) {
    return "\nKestro:  File size is " + std::to_string(size) + ",  Output is in Ops/sec. (A=Avg, B=Best, W=Worst)\n";
}

// Empty lines in the middle are kept, but the newline that ends the text adds no extra entry:
// "a\n\n" gives "a" and "". parse_sections relies on this to find the empty line that closes the
// last section.
std::vector<std::string> lines_of(const std::string &s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// compare stops at the end of s, so a string shorter than the prefix gives false and does not
// throw.
bool starts_with(const std::string &s, const std::string &p) { return s.compare(0, p.size(), p) == 0; }

// Every path below root, relative, with a trailing '/' for directories.
void list_tree(const std::string &root, const std::string &rel, std::set<std::string> &out) {
    DIR *d = opendir((root + "/" + rel).c_str());
    // A directory that cannot be opened adds no entries and reports nothing; its own name is
    // already in the set when the call came from the recursion below.
    if (!d) return;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        std::string p = rel.empty() ? n : rel + "/" + n;
        struct stat st;
        // lstat does not follow symbolic links, so a link to a directory is listed as a plain
        // entry and the walk can neither leave root nor run in a circle. An entry whose lstat
        // fails is still listed.
        if (lstat((root + "/" + p).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            // The directory itself is recorded before its contents, so an empty directory left
            // behind by a run shows up in a comparison too.
            out.insert(p + "/");
            list_tree(root, p, out);
        } else {
            out.insert(p);
        }
    }
    closedir(d);
}

// Being a sorted set, two snapshots compare equal whatever order readdir returned the names in. It
// holds names and the directory mark only, so a change to a file's contents or mode goes
// unnoticed.
std::set<std::string> tree(const ScratchDir &d) {
    std::set<std::string> out;
    list_tree(d.path(), "", out);
    return out;
}

// A table row: letter, force factor, twelve rates and the file count.
struct Row {
    char letter = 0;
    int x = -1;
    double values[12] = {};
    long long files = -1;
};

// The length is tested first so that both index reads stay inside the string. The blank in second
// place keeps out lines that merely begin with one of the letters, such as "Avg".
bool is_row_line(const std::string &l) {
    return l.size() > 2 && (l[0] == 'A' || l[0] == 'B' || l[0] == 'W') && l[1] == ' ';
}

// Parses a row and checks that it is exactly what its own figures print as
// with the row's formats.
Row parse_row(const std::string &line) {
    Row r;
    std::istringstream in(line);
    std::string tok;
    in >> r.letter >> r.x;
    // Each rate is read as a word and converted by strtod, because stream extraction into a double
    // does not accept "nan" or "inf". The pass with force factor 0 prints such words, and "-u 3"
    // sends one of its rows through here.
    for (double &v : r.values) {
        in >> tok;
        v = strtod(tok.c_str(), nullptr);
    }
    in >> r.files;
    char buf[64];
    std::string again;
    // The row is built again from the parsed figures and compared with the original, which checks
    // widths and blanks without knowing the rates in advance. Factor 2 gives "A    2 " here. The
    // rates are printed as whole numbers, so parsing and printing them again loses nothing.
    snprintf(buf, sizeof buf, "%c %4d ", r.letter, r.x);
    again += buf;
    for (double v : r.values) {
        snprintf(buf, sizeof buf, "%6.0f ", v);
        again += buf;
    }
    snprintf(buf, sizeof buf, "%10lld ", r.files);
    again += buf;
    // This failure does not end the function, so the caller still gets the row and can go on to
    // its own checks.
    EXPECT_EQ(again, line) << "row not in its exact format";
    return r;
}

// The report names in the order the sections appear, with the first line's
// label and the three rate labels, each padded as printed.
struct SectionLabels {
    // Used to name the section in failure traces; it is not compared with the output, where the
    // name appears only as part of the labels below.
    const char *op;
    const char *first;
    const char *avg;
    const char *best;
    const char *worst;
    const char *sentinel;  // best_time a phase starts from, as %12.9f prints it
};

// The order is what parse_sections enforces, and the count lists in CountsOfTimedCalls are indexed
// by it, so moving an entry means moving their figures too. The padding inside the labels is
// compared exactly. The sentinels are 15 or 16 characters long, wider than the 12 of their format,
// so they print without padding.
const SectionLabels kSections[12] = {
    {"mkdir", "mkdir:   Dirs = ", "Avg mkdir(s)/sec     ", "Best mkdir(s)/sec    ", "Worst mkdir(s)/sec   ",
     "99999.900000000"},
    {"rmdir", "rmdir:   Dirs = ", "Avg rmdir(s)/sec     ", "Best rmdir(s)/sec    ", "Worst rmdir(s)/sec   ",
     "99999.900000000"},
    {"create", "create:  Files = ", "Avg create(s)/sec    ", "Best create(s)/sec   ", "Worst create(s)/sec  ",
     "999999.900000000"},
    {"write", "write:   Files = ", "Avg write(s)/sec     ", "Best write(s)/sec    ", "Worst write(s)/sec   ",
     "999999.900000000"},
    {"close", "close:   Files = ", "Avg close(s)/sec     ", "Best close(s)/sec    ", "Worst close(s)/sec   ",
     "999999.900000000"},
    {"stat", "stat:    Files = ", "Avg stat(s)/sec      ", "Best stat(s)/sec     ", "Worst stat(s)/sec    ",
     "99999.900000000"},
    {"open", "open:    Files = ", "Avg open(s)/sec      ", "Best open(s)/sec     ", "Worst open(s)/sec    ",
     "99999.900000000"},
    {"read", "read:    Files = ", "Avg read(s)/sec      ", "Best read(s)/sec     ", "Worst read(s)/sec    ",
     "99999.900000000"},
    {"access", "access:  Files = ", "Avg access(s)/sec    ", "Best access(s)/sec   ", "Worst access(s)/sec  ",
     "999999.900000000"},
    {"chmod", "chmod:   Files = ", "Avg chmod(s)/sec     ", "Best chmod(s)/sec    ", "Worst chmod(s)/sec   ",
     "999999.900000000"},
    {"readdir", "readdir: Files = ", "Avg readdir(s)/sec   ", "Best readdir(s)/sec  ", "Worst readdir(s)/sec ",
     "999999.900000000"},
    {"delete", "delete:  Files = ", "Avg delete(s)/sec    ", "Best delete(s)/sec   ", "Worst delete(s)/sec  ",
     "999999.900000000"},
};

struct Section {
    std::string op;
    // If the line holds no number after its label, the count stays at -1 and the rebuilt line in
    // parse_sections differs from the one read.
    long long count = -1;
    double total = 0;
    // Both arrays use index 0 for the average, 1 for the best and 2 for the worst, the order in
    // which the lines are printed.
    double rate[3] = {};  // avg, best, worst
    double per_op[3] = {};
};

// Reads the verbose sections from the output (lines from `from` on), checking
// each line against its exact format; the sections must come in pass order.
std::vector<Section> parse_sections(const std::vector<std::string> &lines, size_t from) {
    std::vector<Section> out;
    size_t i = from;
    while (i < lines.size()) {
        // The labels start over after twelve sections, so the output of several passes can be read
        // in one call: section 13 is checked against mkdir again.
        const SectionLabels &lab = kSections[out.size() % 12];
        // A section takes five lines, i to i + 4: the count, three rates and an empty line. The
        // check keeps the reads below inside the vector. It uses ADD_FAILURE and break because
        // gtest's ASSERT macros cannot be used in a function that returns a value.
        if (i + 4 >= lines.size()) {
            ADD_FAILURE() << "section cut short at line " << i;
            break;
        }
        Section s;
        s.op = lab.op;
        const std::string &l1 = lines[i];
        EXPECT_TRUE(starts_with(l1, lab.first)) << l1;
        sscanf(l1.c_str() + strlen(lab.first), "%lld Total Time = %lf", &s.count, &s.total);
        char buf[256];
        // As in parse_row, the figures are printed again and must give the same line, so a wrong
        // width or number of decimals fails even when the values themselves were readable.
        snprintf(buf, sizeof buf, "%s%9lld Total Time = %12.9f seconds", lab.first, s.count, s.total);
        EXPECT_EQ(buf, l1);
        const char *labels[3] = {lab.avg, lab.best, lab.worst};
        for (int k = 0; k < 3; k++) {
            const std::string &l = lines[i + 1 + k];
            std::string lead = std::string("         ") + labels[k] + "= ";
            EXPECT_TRUE(starts_with(l, lead)) << l;
            if (l.size() > lead.size()) {
                char *end = nullptr;
                s.rate[k] = strtod(l.c_str() + lead.size(), &end);
                // The seconds are read only when " (" directly follows the rate, and end + 2 steps
                // over those two characters. In any other case per_op stays 0 and the comparison
                // below shows the difference.
                if (end && *end == ' ' && end[1] == '(') s.per_op[k] = strtod(end + 2, nullptr);
            }
            snprintf(buf, sizeof buf, "%s%12.2f (%12.9f seconds/op)", lead.c_str(), s.rate[k], s.per_op[k]);
            EXPECT_EQ(buf, l);
        }
        EXPECT_EQ("", lines[i + 4]) << "a section ends with an empty line";
        out.push_back(s);
        i += 5;
    }
    return out;
}

std::string platform_text(const char *fmt, double v) {
    char buf[64];
    snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// The division happens at run time because the operand is volatile. A NaN folded by the compiler,
// or the NAN macro, may carry another sign than one the processor produces, and printf can show
// that sign as "-nan", so the expected text has to come from a real 0 / 0.
double nan_value() {
    volatile double zero = 0;
    return zero / zero;
}

double inf_value() {
    volatile double zero = 0;
    return 1 / zero;
}

}  // namespace

TEST(KestroTexts, UsageSplashAndExitCodes) {
    ScratchDir d;
    RunResult none = run_kestro({}, d.path());
    // Without arguments the text is the same as for -h, but the status is 1 where a request for
    // help gives 0.
    EXPECT_EQ(1, none.status);
    EXPECT_EQ(std::string(kSplash) + kUsageBody + kLongOptions, none.out);

    RunResult help = run_kestro({"-h"}, d.path());
    EXPECT_EQ(0, help.status);
    EXPECT_EQ(std::string(kSplash) + kUsageBody + kLongOptions, help.out);

    // Options act in their order: -f is read, then -v ends the run.
    RunResult ver = run_kestro({"-f", "2", "-v", "-h"}, d.path());
    EXPECT_EQ(0, ver.status);
    EXPECT_EQ(kSplash, ver.out);
    EXPECT_EQ("", ver.err);
    EXPECT_TRUE(d.entries().empty());
}

// One table of command lines: exit code, banner, header, the passes run and
// their rows, and a test directory left as it was found.
TEST(KestroCommandLine, Cases) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        // Runs before the directory is recorded, so whatever it creates counts as part of the
        // state the run must leave unchanged.
        std::function<void(const ScratchDir &)> setup;
        int status;
        // 0 is a real size, tested by "-s 0", which is why the mark for no banner is -1.
        long long banner_size;  // -1: no banner
        bool header;
        std::vector<int> passes;  // force factors of the A rows, in order
        // An empty list with no section passes and an empty tail means the run must print no rows
        // at all.
        std::string letters;      // row letters of each pass
        int section_passes;       // passes reported as sections
        // Compared with everything that follows the expected banner and header, not just the last
        // line. A non-empty value also ends the checks for that case, so rows and sections are not
        // looked at.
        std::string tail;         // expected end of the output
        std::string err = "";     // expected standard error
    };
    auto sub = [](const ScratchDir &d) { mkdir(d.file("sub").c_str(), 0755); };
    // Occupies the name of a first-level directory of the tree, so a run that builds its tree in
    // this place fails with "File exists".
    auto blocker = [](const ScratchDir &d) { mkdir(d.file("tamvel_L1_0").c_str(), 0755); };
    // Shows that -d takes effect: the blocker lies in the directory the run starts from, so the
    // case passes only if the tree is built in sub instead.
    auto sub_and_blocker = [&](const ScratchDir &d) {
        sub(d);
        blocker(d);
    };
    const std::string missing_dir = "Cannot enter the test directory nosuch: No such file or directory\n";

    // Sizes are multiplied by powers of 1024: "2M" is 2 * 1024 * 1024 = 2097152. The limit is
    // 2147483647, so "2g", which is 2147483648, is refused for being one byte over.
    std::vector<Case> cases = {
        {"bare number is no option", {"2"}, nullptr, 0, 1, true, {1}, "A", 0, ""},
        {"-f 0 gives 1", {"-f", "0"}, nullptr, 0, 1, true, {1}, "A", 0, ""},
        {"no -f gives 1", {"-b"}, nullptr, 0, 1, true, {1}, "AB", 0, ""},
        {"-f -3 gives 1", {"-f", "-3"}, nullptr, 0, 1, true, {1}, "A", 0, ""},
        {"-f 2", {"-f", "2", "-w"}, nullptr, 0, 1, true, {2}, "AW", 0, ""},
        {"-f without its argument", {"-f"}, nullptr, 0, 1, true, {1}, "A", 0, ""},
        {"dash blank and unknown options", {"- ", "-z", "-f", "2"}, nullptr, 0, 1, true, {2}, "A", 0, ""},
        {"-l alone runs nothing", {"-l", "3"}, nullptr, 0, 1, true, {}, "", 0, ""},
        {"-u alone starts at 0", {"-u", "3"}, nullptr, 0, 1, true, {0, 1, 2, 3}, "A", 0, ""},
        {"range overrides -f", {"-l", "2", "-u", "3", "-f", "9"}, nullptr, 0, 1, true, {2, 3}, "A", 0, ""},
        {"empty range", {"-l", "3", "-u", "2"}, nullptr, 0, 1, true, {}, "", 0, ""},
        {"-s 4k", {"-s", "4k"}, nullptr, 0, 4096, true, {1}, "A", 0, ""},
        {"-s 2M", {"-s", "2M"}, nullptr, 0, 2097152, true, {1}, "A", 0, ""},
        {"-s 0", {"-s", "0", "-f", "2"}, nullptr, 0, 0, true, {2}, "A", 0, ""},
        {"-s 2g",
         {"-s", "2g"},
         nullptr,
         1,
         -1,
         false,
         {},
         "",
         0,
         "File size 2g is too large: at most 2147483647 bytes\n"},
        {"-s 1t",
         {"-s", "1T"},
         nullptr,
         1,
         -1,
         false,
         {},
         "",
         0,
         "File size 1T is too large: at most 2147483647 bytes\n"},
        {"-s beyond int",
         {"-s", "3000000k"},
         nullptr,
         1,
         -1,
         false,
         {},
         "",
         0,
         "File size 3000000k is too large: at most 2147483647 bytes\n"},
        {"-s beyond atoi",
         {"-s", "99999999999"},
         nullptr,
         1,
         -1,
         false,
         {},
         "",
         0,
         "File size 99999999999 is too large: at most 2147483647 bytes\n"},
        {"-s beyond 64 bits",
         {"-s", "99999999999999999999999"},
         nullptr,
         1,
         -1,
         false,
         {},
         "",
         0,
         "File size 99999999999999999999999 is too large: at most 2147483647 bytes\n"},
        {"-e drops the banner", {"-e"}, nullptr, 0, -1, true, {1}, "A", 0, ""},
        {"-t gives sections only", {"-t"}, nullptr, 0, 1, false, {}, "", 1, ""},
        {"-t -e gives sections only", {"-t", "-e", "-b", "-w"}, nullptr, 0, -1, false, {}, "", 1, ""},
        {"-d with trailing slash", {"-d", "sub/"}, sub_and_blocker, 0, 1, true, {1}, "A", 0, ""},
        {"a later -d replaces an earlier one",
         {"-d", "nosuch", "-d", "sub/", "-d", "/"},
         sub_and_blocker,
         0,
         1,
         true,
         {1},
         "A",
         0,
         ""},
        {"-d without trailing slash", {"-d", "sub", "-f", "2"}, sub_and_blocker, 0, 1, true, {2}, "A", 0, ""},
        {"-d / keeps the current directory",
         {"-d", "/"},
         blocker,
         1,
         1,
         true,
         {},
         "",
         0,
         "Mkdir failed\n",
         "kestro: mkdir ./tamvel_L1_0: File exists\n"},
        {"tree left behind",
         {"-f", "2"},
         blocker,
         1,
         1,
         true,
         {},
         "",
         0,
         "Mkdir failed\n",
         "kestro: mkdir ./tamvel_L1_0: File exists\n"},
        {"tree left behind further on",
         {"-f", "3", "-d", "sub"},
         [&](const ScratchDir &d) {
             sub(d);
             // With factor 3 the obstacle is the directory with index 2, which leaves the names
             // with 0 and 1 free. Anything the run made before it failed must be gone again, since
             // the tree is compared with its earlier state for failing cases too.
             mkdir(d.file("sub/tamvel_L1_2").c_str(), 0755);
         },
         1,
         1,
         true,
         {},
         "",
         0,
         "Mkdir failed\n",
         "kestro: mkdir sub/tamvel_L1_2: File exists\n"},
        {"-d that cannot be entered", {"-d", "nosuch"}, nullptr, 1, 1, true, {}, "", 0, missing_dir},
        {"-d empty",
         {"-d", ""},
         nullptr,
         1,
         1,
         true,
         {},
         "",
         0,
         "Cannot enter the test directory : No such file or directory\n"},
    };

    // Sizes read by their leading digits would run another size than meant.
    for (const char *bad : {"1.5m", "-5", "", "abc", "1GB", "1kb", "1KiB", "4 k", "+4", "0x10"})
        cases.push_back(
            {"-s " + std::string(bad),
             {"-s", bad},
             nullptr,
             1,
             -1,
             false,
             {},
             "",
             0,
             "-s " + std::string(bad) + " is not a size: give digits and at most one unit letter (k, m, g or t)\n"});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir d;
        if (c.setup) c.setup(d);
        std::set<std::string> before = tree(d);
        RunResult r = run_kestro(c.args, d.path());
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ(before, tree(d)) << "the run must leave the directory as it found it";

        std::string expect_start = c.banner_size >= 0 ? banner(c.banner_size) : "";
        if (c.header) expect_start += kHeader;
        // This must be fatal: substr below throws when the output is shorter than the expected
        // start.
        ASSERT_TRUE(starts_with(r.out, expect_start)) << r.out;
        // With "-t -e" the expected start is empty and would match any output, so the first
        // section is required at the very first byte instead.
        if (c.banner_size < 0 && c.section_passes > 0) {
            EXPECT_TRUE(starts_with(r.out, "mkdir:   Dirs = ")) << r.out;
        }

        std::vector<std::string> lines = lines_of(r.out.substr(expect_start.size()));
        if (!c.tail.empty()) {
            EXPECT_EQ(c.tail, r.out.substr(expect_start.size())) << "failure message";
            continue;
        }
        if (c.section_passes > 0) {
            std::vector<Section> s = parse_sections(lines, 0);
            EXPECT_EQ(12u * c.section_passes, s.size());
            continue;
        }
        std::vector<std::string> want_letters;
        std::vector<int> got_x;
        std::string got_letters;
        for (const std::string &l : lines) {
            // Any other line, even an empty one, ends the test here, since parse_row would only
            // give meaningless figures for it.
            ASSERT_TRUE(is_row_line(l)) << l;
            Row row = parse_row(l);
            got_letters += row.letter;
            // Each pass is expected to print exactly one A row, so these rows give the sequence of
            // passes; the B and W rows are checked through got_letters.
            if (row.letter == 'A') got_x.push_back(row.x);
            // The cast makes the multiplication run in 64 bits. Factor 3 gives 27 files, and the
            // empty pass with factor 0 gives 0.
            EXPECT_EQ(static_cast<long long>(row.x) * row.x * row.x, row.files);
        }
        EXPECT_EQ(c.passes, got_x);
        std::string want;
        // One group of letters for each pass: passes {2} with "AW" expects "AW", and passes {0, 1,
        // 2, 3} with "A" expect "AAAA".
        for (size_t p = 0; p < c.passes.size(); p++) want += c.letters;
        EXPECT_EQ(want, got_letters);
    }
}

// The counts the program kept, read from its sections, and the order of
// the sections.
TEST(KestroPass, CountsOfTimedCalls) {
    // Factor 2 has 2 first-level and 2 * 2 second-level directories, so mkdir and rmdir count 6.
    // The file phases count 2 * 2 * 2 = 8, and readdir counts the 4 second-level directories.
    // Factor 3 gives 3 + 9 = 12, 27 and 9 in the same way.
    const std::map<int, std::vector<long long>> want = {
        {2, {6, 6, 8, 8, 8, 8, 8, 8, 8, 8, 4, 8}},
        {3, {12, 12, 27, 27, 27, 27, 27, 27, 27, 27, 9, 27}},
    };
    for (const auto &[force, counts] : want) {
        SCOPED_TRACE(force);
        ScratchDir d;
        RunResult r = run_kestro({"-f", std::to_string(force), "-t", "-e"}, d.path());
        ASSERT_EQ(0, r.status) << r.out;
        std::vector<Section> s = parse_sections(lines_of(r.out), 0);
        ASSERT_EQ(12u, s.size());
        for (size_t k = 0; k < 12; k++) {
            SCOPED_TRACE(s[k].op);
            EXPECT_EQ(counts[k], s[k].count);
            // The three rates belong together: best >= average >= worst, and
            // each rate is the inverse of its seconds per operation.
            EXPECT_GT(s[k].total, 0);
            // The factor leaves room for the rounding of the printed figures when best, average
            // and worst lie close together.
            EXPECT_GE(s[k].rate[1], s[k].rate[0] * 0.999);
            EXPECT_GE(s[k].rate[0], s[k].rate[2] * 0.999);
            // Both figures are printed with nine decimals, so each is off by at most half of 1e-9.
            // The error of the total is divided by the count, which is at least 4, so the
            // difference stays below 1e-9.
            EXPECT_NEAR(s[k].total / s[k].count, s[k].per_op[0], 1e-9);
        }
        EXPECT_TRUE(d.entries().empty()) << "no tree entry may be left";
    }
}

TEST(KestroPass, TableRowsHoldBestAverageWorst) {
    ScratchDir d;
    RunResult r = run_kestro({"-f", "3", "-b", "-w"}, d.path());
    ASSERT_EQ(0, r.status);
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(6u, lines.size());  // empty, banner, header, A, B, W
    Row a = parse_row(lines[3]), b = parse_row(lines[4]), w = parse_row(lines[5]);
    EXPECT_EQ('A', a.letter);
    EXPECT_EQ('B', b.letter);
    EXPECT_EQ('W', w.letter);
    EXPECT_EQ(27, a.files);
    for (int k = 0; k < 12; k++) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(std::isfinite(a.values[k]));
        // No margin is needed here: rounding to whole numbers can make two rates equal but cannot
        // reverse their order.
        EXPECT_GE(b.values[k], a.values[k]);
        EXPECT_GE(a.values[k], w.values[k]);
        EXPECT_GT(w.values[k], 0);
    }
    EXPECT_TRUE(d.entries().empty());
}

// The pass with X = 0 times nothing: 0 / 0, 1 / sentinel and 1 / 0, in the
// platform's own text.
TEST(KestroPass, EmptyPassPrintsNanAndInfinity) {
    ScratchDir d;
    RunResult table = run_kestro({"-u", "0", "-b", "-w", "-e"}, d.path());
    ASSERT_EQ(0, table.status);
    std::string nan6 = platform_text("%6.0f ", nan_value());
    std::string inf6 = platform_text("%6.0f ", inf_value());
    std::string a = "A    0 ", b = "B    0 ", w = "W    0 ";
    for (int k = 0; k < 12; k++) {
        a += nan6;
        // The best time is still at its starting value, and 1 / 99999.9 or 1 / 999999.9 rounds to
        // 0 in a field of six.
        b += "     0 ";
        w += inf6;
    }
    const std::string zero_files = "         0 \n";
    EXPECT_EQ(kHeader + a + zero_files + b + zero_files + w + zero_files, table.out);

    RunResult verbose = run_kestro({"-u", "0", "-t", "-e"}, d.path());
    ASSERT_EQ(0, verbose.status);
    std::string nan12 = platform_text("%12.2f", nan_value());
    std::string nan12s = platform_text("%12.9f", nan_value());
    std::string inf12 = platform_text("%12.2f", inf_value());
    std::string want;
    for (const SectionLabels &s : kSections) {
        want += std::string(s.first) + "        0 Total Time =  0.000000000 seconds\n";
        want += std::string("         ") + s.avg + "= " + nan12 + " (" + nan12s + " seconds/op)\n";
        // The rate is the inverse of the sentinel, about 0.00001 or less, and prints as 0.00. The
        // seconds show the sentinel itself, because no operation replaced it.
        want += std::string("         ") + s.best + "=         0.00 (" + s.sentinel + " seconds/op)\n";
        want += std::string("         ") + s.worst + "= " + inf12 + " ( 0.000000000 seconds/op)\n\n";
    }
    EXPECT_EQ(want, verbose.out);
}

// A relative -d names one directory for the whole run, even when a
// directory of the same name lies inside it.
TEST(KestroPass, RelativeDirectoryHoldsEveryPass) {
    ScratchDir d;
    mkdir(d.file("sub").c_str(), 0755);
    mkdir(d.file("sub/sub").c_str(), 0755);
    // The two obstacles catch two mistakes. A later pass that entered "sub" again from inside it
    // would meet this one in sub/sub, and a pass that built its tree in the starting directory
    // would meet the one made next. Three passes are run so that there are later ones to go wrong.
    mkdir(d.file("sub/sub/tamvel_L1_0").c_str(), 0755);
    mkdir(d.file("tamvel_L1_0").c_str(), 0755);
    std::set<std::string> before = tree(d);
    RunResult r = run_kestro({"-d", "sub", "-l", "1", "-u", "3", "-e"}, d.path());
    EXPECT_EQ(0, r.status) << r.out;
    std::vector<std::string> lines = lines_of(r.out);
    // The header and one A row for each of the three passes; -e leaves out the banner and its
    // empty line.
    ASSERT_EQ(4u, lines.size()) << r.out;
    for (int p = 0; p < 3; p++) EXPECT_EQ(p + 1, parse_row(lines[1 + p]).x);
    EXPECT_EQ(before, tree(d));
}

// A size within range that the memory at hand cannot hold is refused with a
// message, not a crash.
TEST(KestroCommandLine, BufferThatCannotBeAllocated) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer reserves a very large range of addresses for its own bookkeeping, which the
    // limit set below would not allow.
    GTEST_SKIP() << "the address sanitizer cannot run in a bounded address space";
#endif
    ScratchDir d;
    // The limit is in kilobytes, so about 195 MB of address space has to hold a buffer of 1024 MB.
    // That size is under the 2147483647 the option accepts, so the refusal has to come from the
    // allocation. With exec the program takes the shell's place and its status is the one
    // returned.
    RunResult r = testsupport::run(
        "/bin/sh", {"-c", std::string("ulimit -v 200000 && exec ") + KESTRO_BIN + " -s 1024m -e"}, d.path());
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("Cannot allocate 1073741824 bytes for the file data\n", r.out);
    EXPECT_TRUE(d.entries().empty());
}

// The create phase syncs every file it makes unless --no-sync, which the
// table's heading and the results say.
TEST(KestroPass, NoSyncLeavesOutEachFilesFsync) {
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    const std::string line = "Kestro:  Files are not synced: the create phase leaves out each file's fsync\n";
    // The run without the option matters as much as the other: its 27 calls show that the trace
    // does see fsync, so the count of 0 means something.
    for (bool no_sync : {false, true}) {
        SCOPED_TRACE(no_sync);
        ScratchDir d;
        // The first -f belongs to strace and follows child processes; the one after KESTRO_BIN is
        // the force factor. With -y strace prints the path beside each descriptor, which is what
        // lets the count below tell r.json from the files of the tree. -o keeps the trace out of
        // the program's standard error.
        std::vector<std::string> args = {"-f",       "-qq", "-y", "-e",     "trace=fsync",   "-o", d.file("trace"),
                                         KESTRO_BIN, "-f",  "3",  "--json", d.file("r.json")};
        // Added at the end, the word lands among the arguments of kestro and not those of strace.
        if (no_sync) args.push_back("--no-sync");
        RunResult r = testsupport::run("/usr/bin/strace", args, d.path());
        ASSERT_EQ(0, r.status) << r.out << r.err;
        std::istringstream in(testsupport::read_file(d.file("trace")));
        int fsyncs = 0;
        // The results document's own writer syncs it too: only the tree's files count.
        for (std::string l; std::getline(in, l);)
            if (l.find("fsync(") != std::string::npos && l.find("r.json") == std::string::npos) fsyncs++;
        // Factor 3 makes 3 * 3 * 3 = 27 files, each synced once.
        EXPECT_EQ(fsyncs, no_sync ? 0 : 27);
        // Checks both directions: the notice must appear with --no-sync and must be absent without
        // it.
        EXPECT_EQ(r.out.find(line) != std::string::npos, no_sync) << r.out;
        const nlohmann::json doc = nlohmann::json::parse(testsupport::read_file(d.file("r.json")));
        EXPECT_EQ(doc["settings"]["sync_each_file"], !no_sync);
    }
}
