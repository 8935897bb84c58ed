/*
 * Turns argv into the settings the rest of the program reads, in two steps that must run in order.
 * take_result_options first lifts the long options out of argv and closes the gaps, then
 * parse_command_line runs getopt over the words left, which would otherwise split a long option
 * into letters. The first step also sets shared_dirs, shift_by and shape, which the second checks
 * against the worker count and the force factor. A refused long option or combination prints a
 * line and exits with kestro_option_exit, while a bad file size goes through say_failure and
 * give_up.
 */
#include "kestro/options.h"

#include "kestro/kestro.h"
#include "kestro/tree.h"
#include "kestro/repetitions.h"
#include "kestro/results_document.h"
#include "kestro/shape.h"
#include "kestro/workers.h"

#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#ifdef KESTRO_MPI
// A plain 0 or 1, so that the --shared check in parse_command_line can use it inside an ordinary
// condition: with 1, --shared passes without -P.
#define KESTRO_RANKS 1
#else
#define KESTRO_RANKS 0
#endif

using namespace kestro_internal;

namespace {

// The letters that take a value: getopt reads them with one, and the search
// for long options leaves the word after one alone, whatever it looks like.
constexpr char value_letters[] = "fsludP";
// The letters that take none. The blank is an option getopt ignores.
constexpr char plain_letters[] = "hbwetv";

const std::string &getopt_letters() {
    // Built once, on the first call, because the getopt loop asks for it on each turn. The plain
    // letters come first, then each value letter with its colon, then the blank:
    // "hbwetvf:s:l:u:d:P: ". A new letter added to one of the two arrays is thus known here and,
    // if it takes a value, to values_after as well.
    static const std::string letters = [] {
        std::string s = plain_letters;
        for (const char *p = value_letters; *p; p++) (s += *p) += ':';
        return s + " ";
    }();
    return letters;
}

// The long options as given, before the results routines take them.
std::string json_name;
// Empty stands for not given. take_one refuses an empty value, so testing these strings with
// empty() is enough to catch an option given twice.
std::string csv_name;
std::string csv_append_name;

// Reads a number the way atoi does (leading blanks, a sign, digits), but
// saturates instead of overflowing; large enough to hold any int shifted
// left by 20.
long long read_number(const char *s) {
    const long long limit = 1LL << 40;
    while (isspace(static_cast<unsigned char>(*s))) s++;
    bool neg = false;
    // One sign at most is read, and the step past it happens in the comparison itself. After "+-5"
    // the next character is no digit, so the result is 0.
    if (*s == '+' || *s == '-') neg = (*s++ == '-');
    long long v = 0;
    while (isdigit(static_cast<unsigned char>(*s))) {
        // Digits beyond the limit are still stepped over but no longer added. v is below 2^40
        // before each multiplication, so it stays under about 10 * 2^40 and cannot overflow; the
        // clamp below then brings it back to the limit.
        if (v < limit) v = v * 10 + (*s - '0');
        s++;
    }
    if (v > limit) v = limit;
    return neg ? -v : v;
}

// A force factor: negative becomes 1, beyond int saturates.
int read_factor(const char *s) {
    long long v = read_number(s);
    // A word without digits arrives as 0 and passes through as 0; for -f, parse_command_line later
    // raises that to 1.
    if (v < 0) return 1;
    return v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

// File size: digits and at most one unit letter (k, m, g or t, either
// case). Anything else is refused with the value as given: read by its
// leading digits, "-s 1GB" or "-s 1.5k" would run another size than meant.
int read_size(const char *s) {
    const char *p = s;
    while (isdigit(static_cast<unsigned char>(*p))) p++;
    int shift = 0;
    // At least one digit is required, so an empty value, "k" and "-5" are all refused here.
    bool ok = p > s;
    if (ok && *p) {
        const char *units = "kmgt";
        // Setting bit 0x20 folds an upper case letter to lower case. The position in units gives
        // the shift: k is 0, so 10 bits, and g is 2, so 30 bits. "4K" becomes 4 << 10 = 4096, and
        // "1GB" fails because a character follows the unit.
        const char *u = strchr(units, *p | 0x20);
        ok = u && *u && p[1] == '\0';
        if (ok) shift = static_cast<int>(u - units + 1) * 10;
    }
    char msg[PATH_MAX];
    if (!ok) {
        snprintf(msg, sizeof msg, "-s %s is not a size: give digits and at most one unit letter (k, m, g or t)", s);
        say_failure(msg);
        give_up(kestro_fail_exit);
    }
    long long v = 0;
    for (const char *d = s; d < p; d++) {
        v = v * 10 + (*d - '0');
        // Leaving the loop here keeps v from overflowing on a long row of digits. The value is
        // already beyond INT_MAX, so the comparison below refuses it for whatever unit was given.
        if (v > INT_MAX) break;
    }
    // The limit is shifted down instead of the value up, so the test itself cannot overflow. For g
    // the limit is INT_MAX >> 30 = 1: "1g" passes and "2g" is refused. The cast matters for t,
    // since a shift by 40 is undefined on a 32-bit int; there the limit is 0 and just "0t" gets
    // through.
    if (v > (static_cast<long long>(INT_MAX) >> shift)) {
        snprintf(msg, sizeof msg, "File size %s is too large: at most %d bytes", s, INT_MAX);
        say_failure(msg);
        give_up(kestro_fail_exit);
    }
    return static_cast<int>(v << shift);
}

#ifndef KESTRO_MPI
// -P: a number of workers, digits only; anything else would run another
// number than meant.
int read_workers(const char *s) {
    long long v = 0;
    const char *p = s;
    while (isdigit(static_cast<unsigned char>(*p)) && v <= max_workers) v = v * 10 + (*p++ - '0');
    // The digit loop stops as soon as v passes max_workers, so v cannot overflow. What stopped it
    // is sorted out here: no digit at all, a character left over, or a number out of range.
    if (p == s || *p || v < 1 || v > max_workers) {
        fprintf(stderr, "kestro: -P %s: give a number of workers from 1 to %d\n", s, max_workers);
        exit(kestro_option_exit);
    }
    return static_cast<int>(v);
}
#endif

// A count of a long option: digits only, from 1 to most; anything else is
// refused with the option's own line, before anything is made.
long long read_count(const char *opt, const char *v, long long most, const char *what) {
    // n is at most the limit before each multiplication, and the largest limit the callers pass is
    // 2^40, so the product fits in a long long. Leading zeros are accepted: "007" reads as 7.
    long long n = 0;
    const char *p = v;
    while (isdigit(static_cast<unsigned char>(*p)) && n <= most) n = n * 10 + (*p++ - '0');
    if (p == v || *p || n < 1 || n > most) {
        fprintf(stderr, "kestro: %s %s: give %s from 1 to %lld\n", opt, v, what, most);
        exit(kestro_option_exit);
    }
    return n;
}

// --time-limit: whole seconds, or with one unit letter s, m or h.
double read_duration(const char *opt, const char *v) {
    const long long most = 10000000;
    long long n = 0;
    const char *p = v;
    while (isdigit(static_cast<unsigned char>(*p)) && n <= most) n = n * 10 + (*p++ - '0');
    long long scale = 1;
    // A unit counts only as the last character after at least one digit. An unknown letter gives
    // scale 0 and p stays on it, so the check below refuses the value because of the leftover
    // character.
    if (p > v && *p && !p[1]) {
        scale = *p == 's' ? 1 : *p == 'm' ? 60 : *p == 'h' ? 3600 : 0;
        if (scale) p++;
    }
    // The limit applies to the seconds after scaling: "2h" gives 7200, while "3000h" would be
    // 10800000 and is refused. The loop leaves n at no more than about ten times the limit, so the
    // product with 3600 still fits.
    if (p == v || *p || n < 1 || n * scale > most) {
        fprintf(stderr, "kestro: %s %s: give a number of seconds from 1 to %lld, or with a unit (s, m or h)\n", opt, v,
                most);
        exit(kestro_option_exit);
    }
    return static_cast<double>(n * scale);
}

// The tree's options and the run's bounds: each once, a value each but the
// three switches.
int take_shape_option(int i, int argc, char **argv) {
    // Returns the number of words used, 1 or 2, or 0 when argv[i] is none of these options. The
    // position of a row is its identity: the switch and the tests for 4, 5 and 6 below go by it,
    // so a row inserted in the middle means renumbering them. Of the kinds, just 0 is tested; the
    // switch picks the reader for the others.
    static const struct {
        const char *name;
        int kind;  // 0 a switch, 1 a count, 2 a duration
    } options[] = {{"--items", 1},      {"--depth", 1},     {"--branch", 1},     {"--per-dir", 1}, {"--leaves-only", 0},
                   {"--files-only", 0}, {"--dirs-only", 0}, {"--time-limit", 2}, {"--shift", 1}};
    // One flag per row, static because each call handles a single option and a repeat shows up in
    // a later call.
    static bool given[sizeof options / sizeof options[0]] = {};
    for (size_t o = 0; o < sizeof options / sizeof options[0]; o++) {
        const char *name = options[o].name;
        const size_t n = strlen(name);
        // The name must end the word or be followed by "=". "--items5" therefore matches nothing
        // here and ends up as an unknown option in take_one.
        if (strncmp(argv[i], name, n) != 0 || (argv[i][n] != '\0' && argv[i][n] != '=')) continue;
        if (given[o]) {
            fprintf(stderr, "kestro: %s is given twice\n", name);
            exit(kestro_option_exit);
        }
        given[o] = true;
        if (options[o].kind == 0) {
            if (argv[i][n] == '=') {
                fprintf(stderr, "kestro: %s takes no value\n", name);
                exit(kestro_option_exit);
            }
            if (o == 4) shape.leaves_only = true;
            if (o == 5) shape.files_only = true;
            if (o == 6) shape.dirs_only = true;
            shape.on = true;
            return 1;
        }
        const bool joined = argv[i][n] == '=';
        // A value missing at the end of the line becomes an empty string, which the readers refuse
        // for having no digits. "--depth=3" uses one word, with the value at offset 8; "--depth 3"
        // uses two.
        const char *v = joined ? argv[i] + n + 1 : i + 1 < argc ? argv[i + 1] : "";
        const int taken = joined ? 1 : 2;
        // The time limit and the shift return from inside the switch, before shape.on is set. They
        // work with either kind of tree, and setting it would make parse_command_line refuse them
        // next to -f, -l or -u.
        switch (o) {
            case 0: shape.items = read_count(name, v, 1LL << 40, "a number of entries"); break;
            case 1: shape.depth = static_cast<int>(read_count(name, v, 64, "a depth")); break;
            case 2: shape.branch = read_count(name, v, 1LL << 20, "a number of directories"); break;
            case 3: shape.per_dir = read_count(name, v, 1LL << 40, "a number of entries"); break;
            case 7: time_limit = read_duration(name, v); return taken;
            case 8:
                // Only the range is checked here, because -P has not been read yet. Whether the
                // shift leads back to the same worker is checked at the end of parse_command_line.
                shift_by = static_cast<int>(read_count(name, v, max_workers - 1, "a number of workers"));
                return taken;
            default: break;
        }
        shape.on = true;
        return taken;
    }
    return 0;
}

// Being noreturn, it lets take_one use its value pointer after the call without a second null
// check.
[[noreturn]] void needs_name(const char *opt) {
    fprintf(stderr, "kestro: %s needs a file name\n", opt);
    exit(kestro_option_exit);
}

// Takes argv[i] (and its value) when it is one of the two options; returns
// the number of words taken, 0 when it is not one.
int take_one(int i, int argc, char **argv) {
    if (strcmp(argv[i], "--shared") == 0) {
        shared_dirs = 1;
        return 1;
    }
    // Caught separately so that the message fits. The search at the end of take_one cuts the word
    // at "=", and would report --shared as unknown while suggesting --shared.
    if (strncmp(argv[i], "--shared=", 9) == 0) {
        fprintf(stderr, "kestro: --shared takes no value\n");
        exit(kestro_option_exit);
    }
    if (strcmp(argv[i], "--no-sync") == 0) {
        no_sync = 1;
        return 1;
    }
    if (strncmp(argv[i], "--no-sync=", 10) == 0) {
        fprintf(stderr, "kestro: --no-sync takes no value\n");
        exit(kestro_option_exit);
    }
    if (const int n = take_shape_option(i, argc, argv)) return n;
    if (strncmp(argv[i], "--repeat", 8) == 0 && (argv[i][8] == '\0' || argv[i][8] == '=')) {
        const bool joined = argv[i][8] == '=';
        const char *v = joined ? argv[i] + 9 : i + 1 < argc ? argv[i + 1] : "";
        static bool given = false;
        if (given) {
            fprintf(stderr, "kestro: --repeat is given twice\n");
            exit(kestro_option_exit);
        }
        given = true;
        long n = 0;
        const char *p = v;
        while (isdigit(static_cast<unsigned char>(*p)) && n <= 1000) n = n * 10 + (*p++ - '0');
        // The loop above stops once n passes 1000, so a long number cannot overflow. Digits it
        // left unread make *p non-zero and are refused here too.
        if (p == v || *p || n < 1 || n > 1000) {
            fprintf(stderr, "kestro: --repeat %s: give a number of repetitions from 1 to 1000\n", v);
            exit(kestro_option_exit);
        }
        repeat_count = static_cast<int>(n);
        return joined ? 1 : 2;
    }
    static const struct {
        const char *name;
        std::string *dest;
    } options[] = {{"--json", &json_name}, {"--csv-append", &csv_append_name}, {"--csv", &csv_name}};
    for (const auto &o : options) {
        size_t n = strlen(o.name);
        if (strncmp(argv[i], o.name, n) != 0) continue;
        const char *value;
        int taken;
        // The character after the name decides the match. "--csv" is also the beginning of
        // "--csv-append", but there a "-" follows, so the row is skipped and the two options stay
        // apart in whatever order the table lists them.
        if (argv[i][n] == '=') {
            value = argv[i] + n + 1;
            taken = 1;
        } else if (argv[i][n] == '\0') {
            // Null when the option is the last word. The check below lets a single "-" through,
            // since that stands for standard output.
            value = i + 1 < argc ? argv[i + 1] : nullptr;
            taken = 2;
        } else {
            continue;
        }
        // A word of options in the name's place is a name left out: taking
        // it would write the results under it and drop the option.
        if (!value || !*value || (value[0] == '-' && value[1] == '-')) needs_name(o.name);
        if (!o.dest->empty()) {
            fprintf(stderr, "kestro: %s is given twice; only one file can be written for it\n", o.name);
            exit(kestro_option_exit);
        }
        *o.dest = value;
        return taken;
    }
    // Reached when no option above matched. The bare "--" does not get here, because
    // take_result_options handles it before calling.
    if (argv[i][0] == '-' && argv[i][1] == '-') {
        // Split into short options it would change the run without a word.
        std::string word(argv[i], strcspn(argv[i], "="));
        const char *near = nullptr;
        size_t nearest = 0;  // the longest beginning shared wins
        // A separate list from the tables above: an option missing from it still works but is not
        // suggested for a misspelling.
        for (const char *o :
             {"--json", "--csv", "--csv-append", "--shared", "--repeat", "--no-sync", "--items", "--depth", "--branch",
              "--per-dir", "--leaves-only", "--files-only", "--dirs-only", "--time-limit", "--shift"}) {
            size_t same = 0;
            while (same < word.size() && o[same] && word[same] == o[same]) same++;
            // A beginning of the name, or one letter off, left out or added.
            const long d = static_cast<long>(word.size()) - static_cast<long>(strlen(o));
            // At least one letter beyond the two dashes must agree. After the shared beginning
            // just the lengths are compared, within one of each other: "--repeet" shares 6
            // characters with --repeat and is equally long, so it is suggested. With "--s" both
            // --shared and --shift share 3; the strict comparison keeps the earlier one in the
            // list.
            if (((same >= 3 && same == word.size()) || (same >= 3 && d >= -1 && d <= 1)) && same > nearest) {
                near = o;
                nearest = same;
            }
        }
        if (near)
            fprintf(stderr, "kestro: unknown option %s; did you mean %s?\n", word.c_str(), near);
        else
            fprintf(stderr, "kestro: unknown option %s\n", word.c_str());
        exit(kestro_option_exit);
    }
    return 0;
}

// The word after a short option that takes one is its value, whatever it
// looks like.
int values_after(const char *arg) {
    if (arg[0] != '-' || arg[1] == '-' || arg[1] == '\0') return 0;
    // The first value letter in a group settles it. In "-ts" it ends the word, so the next word is
    // the value; in "-ts4k" the rest of the word is the value and the next word stands for itself.
    for (const char *p = arg + 1; *p; p++)
        if (strchr(value_letters, *p)) return p[1] == '\0' ? 1 : 0;
    return 0;
}

}  // namespace

// The bound is repeated in the declaration in options.h, and usage prints all of the elements with
// %s. A line added means raising both numbers; a bound larger than the list would leave null
// pointers to be printed.
const char *const long_option_lines[16] = {
    "     --json FILE Write the results as a JSON document (- for standard output).",
    "     --csv FILE  Write the results as a CSV table (- for standard output).",
    "     --csv-append FILE  Add the results to the CSV table of earlier runs (the same header).",
    "     -P #        Run # worker processes, each on a tree of its own (kestro.K).",
    "     --shared    With -P (or under MPI): every worker's files in the same directories.",
    "     --repeat N  Run the whole measurement N times; the results hold each figure's spread.",
    "     --no-sync   Create files without the fsync of each one (every file is synced by default).",
    "     --items N   A tree of N entries per worker instead of X^3 (the options below shape it).",
    "     --depth D   The tree is D levels of directories deep (0 without it: one directory).",
    "     --branch B  B directories under each directory of the tree (1 without it).",
    "     --per-dir N At most N entries in one directory: more directories where needed.",
    "     --leaves-only  Entries only in the deepest directories.",
    "     --files-only   Only files: no directory entries in the mkdir and rmdir phases.",
    "     --dirs-only    Only directories: the file phases are left out.",
    "     --time-limit T Each phase stops T seconds after its start (s, m or h for a unit).",
    "     --shift N   With workers: stat, read, access and chmod worker (w + N) mod P's files.",
};

void take_result_options(int &argc, char **argv) {
    // Must come before the loop, which overwrites argv in place.
    results_note_command_line(argc, argv);
    // The next place to write a kept word. It starts after the program name and does not get ahead
    // of i, so no unread word is overwritten. "kestro --json r.json -f 5" becomes "kestro -f 5"
    // with argc 3.
    int out = 1;
    for (int i = 1; i < argc;) {
        // The "--" itself is kept along with all that follows, so that getopt stops at the same
        // place.
        if (strcmp(argv[i], "--") == 0) {
            while (i < argc) argv[out++] = argv[i++];
            break;
        }
        int n = take_one(i, argc, argv);
        if (n == 0) {
            // A word that is not a long option is kept together with its value, if it takes one.
            // Without this, the second word of "-d --json" would be taken as an option instead of
            // a directory name. The test on i covers a letter whose value is missing at the end.
            for (int keep = 1 + values_after(argv[i]); keep > 0 && i < argc; keep--) argv[out++] = argv[i++];
            continue;
        }
        i += n;
    }
    // Keeps argv ending in a null pointer at argv[argc] after the shrinking.
    argv[out] = nullptr;
    argc = out;
    if (!csv_append_name.empty()) {
        if (!csv_name.empty()) {
            fprintf(stderr, "kestro: --csv and --csv-append both name a table; give one\n");
            exit(kestro_option_exit);
        }
        if (csv_append_name == "-") {
            fprintf(stderr, "kestro: --csv-append needs a file name: standard output cannot be added to\n");
            exit(kestro_option_exit);
        }
        // From here on both table options share csv_name, so the standard output check below and
        // results_take_files need to know just one; the call marks the table as one to be added
        // to.
        csv_name = csv_append_name;
        results_csv_append();
    }
    if (json_name == "-" && csv_name == "-") {
        fprintf(stderr, "kestro: --json and --csv both name standard output (-); only one can go there\n");
        exit(kestro_option_exit);
    }
    results_take_files(json_name, csv_name);
}

void splash() {
    printf("\n");
    printf("     --------------------------------------\n");
    printf("     |              Kestro                | \n");
    printf("     | %s          | \n", version);
    printf("     |                                    | \n");
    printf("     --------------------------------------\n");
    printf("\n");
}

// The text goes through "%s\n" line by line, so a percent sign in it would print as it stands.
void usage() {
    splash();
    static const char *const lines[] = {
        "     kestro [-f X ]|[-l # -u #] [-s Y] [-t] [-v] [-e] [-b] -[w]",
        "",
        "     -f # Force factor. X^3 files will be created and removed.",
        "     -l # Lower limit on the value of the Force factor.",
        "     -u # Upper limit on the value of the Force factor.",
        "     -s # Optional. Sets filesize for the create/write.",
        "     -t # Verbose output option.",
        "     -v # Version information.",
        "     -e # Excel importable format.",
        "     -b Output best case results",
        "     -w Output worst case results",
        "",
        "     The structure of the file tree is:",
        "     X number of Level 1 directorys, with X number of",
        "     level 2 directories, with X number of files in each",
        "     of the level 2 directories.",
        "",
        "     Example:  kestro 2",
        "",
        "             dir_1                        dir_2",
        "            /     \\                      /     \\ ",
        "      sdir_1       sdir_2          sdir_1       sdir_2",
        "      /     \\     /     \\          /     \\      /     \\ ",
        "   file_1 file_2 file_1 file_2   file_1 file_2 file_1 file_2",
        "",
        "   Each file will be created, and then Y bytes is written to the file.",
        "",
    };
    for (const char *line : lines) printf("%s\n", line);
    for (const char *line : long_option_lines) printf("%s\n", line);
}
void parse_command_line(int argc, char **argv) {
    int size = sz;
    // Tracks just the names made by strdup. It is null at the first -d, where free does nothing,
    // so the directory name set before parsing is not handed to free.
    char *thedir_copy = nullptr;  // thedir once -d has set it
#ifndef KESTRO_MPI
    bool workers_given = false;
#endif
    const char *factor_letter = nullptr;  // -f, -l or -u, for the shape's refusal
    // A letter at the end of the line without its value also comes back as "?", and the default
    // case drops it: a final "-f" counts as not given.
    opterr = 0;                           // unknown options are ignored, quietly
    int c;
    while ((c = getopt(argc, argv, getopt_letters().c_str())) != -1) {
        switch (c) {
            case 'P':
#ifdef KESTRO_MPI
                if (prints_table) fprintf(stderr, "kestro: -P is not for MPI runs: every rank is a worker\n");
                exit(kestro_option_exit);
#else
                // Two counts are two meanings; taking the last would run one
                // of them without a word, as a second --repeat would.
                if (workers_given) {
                    fprintf(stderr, "kestro: -P is given twice\n");
                    exit(kestro_option_exit);
                }
                workers_given = true;
                workers = read_workers(optarg);
#endif
                break;
            case 'f':
                x = read_factor(optarg);
                factor_letter = "-f";
                break;
            case 'l':
                factor_letter = "-l";
                lower = read_factor(optarg);
                // Either bound alone switches to a range, and the other keeps the value it had.
                // With a range, the value of -f no longer reaches lower and upper below.
                range = 1;
                break;
            case 'u':
                factor_letter = "-u";
                upper = read_factor(optarg);
                range = 1;
                break;
            case 's': size = read_size(optarg); break;
            case 'd':
                // "/" is passed over and thedir stays as it was; removing its trailing slash below
                // would leave an empty name.
                if (strcmp(optarg, "/") != 0) {
                    char *dir = strdup(optarg);
                    if (!dir) {
                        say_failure("Cannot allocate the test directory name");
                        give_up(1);
                    }
                    size_t len = strlen(dir);
                    if (len && dir[len - 1] == '/') dir[len - 1] = '\0';
                    // A later -d replaces an earlier one; its copy goes.
                    free(thedir_copy);
                    thedir = thedir_copy = dir;
                }
                break;
            case 't': verbose = 1; break;
            case 'e': excel = 1; break;
            case 'b': best = 1; break;
            case 'w': worst = 1; break;
            case 'v':
                if (prints_table) splash();
                // Ends the run in the middle of the letters, so those after it are not read and
                // the checks below do not run; -h does the same.
                exit(0);
            case 'h':
                if (prints_table) usage();
                exit(0);
            default: break;
        }
    }

    if (x == 0) x = 1;
    // Without -l or -u the range is the single value x, so this must follow the line that raises 0
    // to 1.
    if (!range) lower = upper = x;
    if (shared_dirs && !workers && !KESTRO_RANKS) {
        fprintf(stderr, "kestro: --shared needs -P: it puts several workers' files in the same directories\n");
        exit(kestro_option_exit);
    }

    // factor_letter holds the last of the three letters read, so "-l 2 -u 5" is refused in the
    // name of -u.
    if (shape.on && factor_letter) {
        fprintf(stderr, "kestro: %s sets the X^3 tree and --items a tree of its own: give one\n", factor_letter);
        exit(kestro_option_exit);
    }
    shape_settle();
    if (shift_by) {
        // Also protects the remainder below from a division by zero.
        if (!workers) {
            fprintf(stderr, "kestro: --shift needs workers (-P, or ranks under MPI): it works on another's entries\n");
            exit(kestro_option_exit);
        }
        if (shared_dirs) {
            fprintf(stderr, "kestro: --shift with --shared: every worker's entries are everyone's already\n");
            exit(kestro_option_exit);
        }
        // A multiple of the worker count leads back to the same worker: with 3 workers and a shift
        // of 6, (w + 6) mod 3 is w again.
        if (shift_by % workers == 0) {
            fprintf(stderr, "kestro: --shift %d with %d workers: each would work on its own entries\n", shift_by,
                    workers);
            exit(kestro_option_exit);
        }
    }

    // The size from -s is held in a local until here, so sz still has its earlier value while
    // shape_settle runs and has the new one for shape_check_room.
    sz = size;
    shape_check_room();
}
