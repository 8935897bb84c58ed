// The long options of the result files and of standard error.
#include "tamvel/ground/long_options.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tamvel/ground/config.h"

char json_filename[4096];
char csv_filename[4096];
int csv_append = 0;
char xlsx_filename[4096];
int quiet_warnings = 0;
int no_progress = 0;
int repeat_count = 1;
int current_repetition = 1;
int interval_ms = -1;
int cluster_port_base = 0;
char slurm_workdir[200];
int slurm_step = 0;
char cluster_token[CLUSTER_TOKEN_LEN + 1];
double runtime_seconds = 0.0;
double ramp_seconds = 0.0;
int status_interval_s = 0;
int shift_reads = 0;

bool parse_duration(const char *text, double &seconds) {
    if (!text) return false;
    const size_t digits = strspn(text, "0123456789");
    // A whole number and at most one unit letter, as the size words take.
    if (digits == 0 || digits > 9) return false;
    const char *unit = text + digits;
    double scale = 1.0;
    if (*unit == 's' || *unit == 'S')
        scale = 1.0;
    else if (*unit == 'm' || *unit == 'M')
        scale = 60.0;
    else if (*unit == 'h' || *unit == 'H')
        scale = 3600.0;
    else if (*unit != '\0')
        return false;
    if (*unit != '\0' && unit[1] != '\0') return false;
    const double n = strtod(std::string(text, digits).c_str(), nullptr);
    // Up to a year: the timers count in nanoseconds.
    if (n <= 0 || n * scale > 366.0 * 86400.0) return false;
    seconds = n * scale;
    return true;
}

bool is_cluster_token(const char *text) {
    if (strlen(text) != CLUSTER_TOKEN_LEN) return false;
    for (const char *p = text; *p; p++)
        if (!isxdigit(static_cast<unsigned char>(*p))) return false;
    return true;
}

int effective_interval_ms() {
    if (interval_ms >= 0) return interval_ms;
    return json_filename[0] || csv_filename[0] || xlsx_filename[0] ? 1000 : 0;
}

const char *const long_option_help[] = {
    "           --json filename  Write the results as a JSON document (- for standard output)",
    "           --csv filename  Write the results as a CSV table (- for standard output)",
    "           --csv-append filename  Add the results to the CSV table of earlier runs (the same header)",
    "           --xlsx filename  Write the results as a workbook with charts",
    "           --quiet-warnings  Do not warn of a test file that fits in the page cache",
    "           --no-progress  Do not show the progress line",
    "           --repeat N  Run the whole measurement N times; the results hold each figure's spread",
    "           --interval ms  Record the rate in intervals of ms milliseconds (default 1000 with a results file, 0: off)",
    "           --iodepth N  Move the records asynchronously on io_uring, N in flight per stream (as -k N)",
    "           --runtime T  Run each phase or pass for T seconds (s, m or h), going over the files again",
    "           --ramp R  Run each phase R seconds untimed before its --runtime window",
    "           --status-interval S  A line of each phase's progress every S seconds when standard error is no terminal",
    "           --shift-reads  Each stream of a throughput run reads the file the next stream wrote",
    "           --slurm workdir  A cluster run on the task slots of this Slurm allocation, working in workdir",
    nullptr,
};

namespace {

int saved_stdout = -1;

struct file_option {
    const char *name;
    char *dest;
};

const file_option file_options[] = {
    {"--json", json_filename},
    {"--csv", csv_filename},
    {"--csv-append", csv_filename},
    {"--xlsx", xlsx_filename},
};

struct switch_option {
    const char *name;
    int *flag;
};

const switch_option switch_options[] = {
    {"--quiet-warnings", &quiet_warnings},
    {"--no-progress", &no_progress},
    {"--shift-reads", &shift_reads},
    // Given by a cluster master to the clients it starts as job steps.
    {"--slurm-step", &slurm_step},
};

// The long options that take a number, each given once.
struct number_option {
    const char *name;
    long lo, hi;
    int *dest;
    const char *wants;  // what the refusal asks for
    bool given;
};

number_option number_options[] = {
    {"--repeat", 1, 1000, &repeat_count, "a number of repetitions from 1 to 1000", false},
    {"--interval", 0, 3600000, &interval_ms, "the interval in milliseconds, from 0 (off) to 3600000", false},
    {"--status-interval", 1, 86400, &status_interval_s, "the seconds between status lines, from 1 to 86400", false},
    // Given by a cluster master to its clients.
    {"--cluster-ports", 1024, 54000, &cluster_port_base, "a port base from 1024 to 54000", false},
};

constexpr const char *TOKEN_OPTION = "--cluster-token";
constexpr const char *SLURM_OPTION = "--slurm";
constexpr const char *IODEPTH_OPTION = "--iodepth";

// The long options that take a length of time, each given once.
struct time_option {
    const char *name;
    double *dest;
    bool given;
};
time_option time_options[] = {
    {"--runtime", &runtime_seconds, false},
    {"--ramp", &ramp_seconds, false},
};

int take_time(time_option &o, const char *value, int words) {
    if (o.given) {
        printf("tamvel: %s is given twice\n", o.name);
        exit(EXIT_CONFLICT);
    }
    o.given = true;
    if (!parse_duration(value, *o.dest)) {
        printf(
            "Error: %s %s is not a time: give a whole number of seconds from 1 to a year, and at most one unit "
            "letter (s, m or h)\n",
            o.name, value ? value : "");
        exit(EXIT_LONG_OPTION);
    }
    return words;
}
// --iodepth N becomes the word "-kN" where it stood, so that its mode lines
// and its checks are those of -k.
char iodepth_word[24];

int take_iodepth(const char *value, int words) {
    if (iodepth_word[0]) {
        printf("tamvel: %s is given twice\n", IODEPTH_OPTION);
        exit(EXIT_CONFLICT);
    }
    const char *v = value ? value : "";
    size_t n = strspn(v, "0123456789");
    if (n == 0 || v[n] || n > 9) {
        printf("tamvel: %s %s: give the requests in flight per stream, a whole number\n", IODEPTH_OPTION, v);
        exit(EXIT_LONG_OPTION);
    }
    snprintf(iodepth_word, sizeof iodepth_word, "-k%s", v);
    return words;
}

int take_slurm_dir(const char *value, int words) {
    if (!value || !*value) {
        printf("tamvel: %s needs the work directory of the clients\n", SLURM_OPTION);
        exit(EXIT_LONG_OPTION);
    }
    if (strlen(value) >= sizeof slurm_workdir) {
        printf("tamvel: the work directory of %s is too long\n", SLURM_OPTION);
        exit(EXIT_LONG_OPTION);
    }
    if (slurm_workdir[0]) {
        printf("tamvel: %s is given twice\n", SLURM_OPTION);
        exit(EXIT_CONFLICT);
    }
    snprintf(slurm_workdir, sizeof slurm_workdir, "%s", value);
    return words;
}

int take_token(const char *value, int words) {
    if (!value || !is_cluster_token(value)) {
        printf("tamvel: %s needs %d hexadecimal digits\n", TOKEN_OPTION, CLUSTER_TOKEN_LEN);
        exit(EXIT_LONG_OPTION);
    }
    snprintf(cluster_token, sizeof cluster_token, "%s", value);
    return words;
}

// The plus options that take a word of their own.
const char plus_with_word[] = "achmxpqKwyC";

void set_file(const char *name, char *dest, const char *value) {
    // A long option in the name's place is a name left out (write ./--csv
    // for such a file): taking it would drop the option it is.
    if (!value || !*value || (value[0] == '-' && value[1] == '-')) {
        printf("tamvel: %s needs a file name\n", name);
        exit(EXIT_LONG_OPTION);
    }
    if (strlen(value) >= sizeof json_filename) {
        printf("tamvel: the file name of %s is too long\n", name);
        exit(EXIT_LONG_OPTION);
    }
    if (dest == xlsx_filename && names_standard_output(value)) {
        printf("tamvel: --xlsx needs a file name: a workbook cannot go to standard output\n");
        exit(EXIT_LONG_OPTION);
    }
    const bool append = strcmp(name, "--csv-append") == 0;
    if (append && names_standard_output(value)) {
        printf("tamvel: --csv-append needs a file name: standard output cannot be added to\n");
        exit(EXIT_LONG_OPTION);
    }
    if (dest[0]) {
        printf("tamvel: %s is given twice; only one file can be written for it\n", name);
        exit(EXIT_CONFLICT);
    }
    snprintf(dest, sizeof json_filename, "%s", value);
    if (append) csv_append = 1;
}

// Edit distance of two short words, for the suggestion.
size_t distance(const char *a, const char *b) {
    const size_t la = strlen(a), lb = strlen(b);
    if (la > 40 || lb > 40) return 99;
    size_t row[41];
    for (size_t j = 0; j <= lb; j++) row[j] = j;
    for (size_t i = 1; i <= la; i++) {
        size_t diag = row[0];
        row[0] = i;
        for (size_t j = 1; j <= lb; j++) {
            const size_t up = row[j];
            const size_t sub = diag + (a[i - 1] == b[j - 1] ? 0 : 1);
            size_t best = up + 1 < row[j - 1] + 1 ? up + 1 : row[j - 1] + 1;
            row[j] = sub < best ? sub : best;
            diag = up;
        }
    }
    return row[lb];
}

// The long option nearest to word (without its "=value"), or nullptr when
// none is close enough to be what was meant.
const char *nearest(const char *word) {
    const char *best = nullptr;
    size_t best_d = 3;
    auto consider = [&](const char *o) {
        size_t d = distance(word, o);
        // A beginning of a long name is what a user cut short.
        if (strlen(word) > 4 && strncmp(o, word, strlen(word)) == 0) d = 1;
        if (d < best_d) {
            best_d = d;
            best = o;
        }
    };
    for (const file_option &o : file_options) consider(o.name);
    for (const switch_option &o : switch_options) consider(o.name);
    for (const number_option &o : number_options) consider(o.name);
    for (const time_option &o : time_options) consider(o.name);
    consider(TOKEN_OPTION);
    consider(SLURM_OPTION);
    consider(IODEPTH_OPTION);
    return best;
}

[[noreturn]] void unknown(const char *arg) {
    char word[64];
    const size_t n = strcspn(arg, "=");
    snprintf(word, sizeof word, "%.*s", static_cast<int>(n < 60 ? n : 60), arg);
    const char *near = nearest(word);
    if (near)
        printf("tamvel: unknown option %s; did you mean %s?\n", word, near);
    else
        printf("tamvel: unknown option %s\n", word);
    exit(EXIT_LONG_OPTION);
}

// Consumes argv[i] (and its value) when it is one of the long options;
// returns the number of words taken, 0 when it is not one.
int take_number(number_option &o, const char *value, int words) {
    if (o.given) {
        printf("tamvel: %s is given twice\n", o.name);
        exit(EXIT_CONFLICT);
    }
    o.given = true;
    const char *v = value ? value : "";
    long n = 0;
    const char *p = v;
    while (*p >= '0' && *p <= '9' && n <= o.hi) n = n * 10 + (*p++ - '0');
    if (p == v || *p || n < o.lo || n > o.hi) {
        printf("tamvel: %s %s: give %s\n", o.name, v, o.wants);
        exit(EXIT_LONG_OPTION);
    }
    *o.dest = static_cast<int>(n);
    return words;
}

// Whether argv[i] is the long option name with its value, "NAME=VALUE" or
// "NAME VALUE": the words it takes (1 or 2), and value (nullptr when the
// line ends after NAME); 0 when it is another word.
int with_value(const char *name, int i, int argc, char **argv, const char *&value) {
    const char *arg = argv[i];
    const size_t n = strlen(name);
    if (strncmp(arg, name, n) != 0) return 0;
    if (arg[n] == '=') {
        value = arg + n + 1;
        return 1;
    }
    if (arg[n] != '\0') return 0;
    value = i + 1 < argc ? argv[i + 1] : nullptr;
    return 2;
}

int take_one(int i, int argc, char **argv) {
    const char *arg = argv[i];
    const char *value = nullptr;
    if (const int w = with_value(TOKEN_OPTION, i, argc, argv, value)) return take_token(value, w);
    if (const int w = with_value(SLURM_OPTION, i, argc, argv, value)) return take_slurm_dir(value, w);
    for (number_option &o : number_options)
        if (const int w = with_value(o.name, i, argc, argv, value)) return take_number(o, value, w);
    for (time_option &o : time_options)
        if (const int w = with_value(o.name, i, argc, argv, value)) return take_time(o, value, w);
    for (const switch_option &s : switch_options) {
        if (strcmp(arg, s.name) == 0) {
            *s.flag = 1;
            return 1;
        }
        const size_t n = strlen(s.name);
        if (strncmp(arg, s.name, n) == 0 && arg[n] == '=') {
            printf("tamvel: %s takes no value\n", s.name);
            exit(EXIT_LONG_OPTION);
        }
    }
    for (const file_option &o : file_options)
        if (const int w = with_value(o.name, i, argc, argv, value)) {
            set_file(o.name, o.dest, value);
            return w;
        }
    if (arg[0] == '-' && arg[1] == '-') unknown(arg);
    return 0;
}

// How many words after a short-option word are its values: 1 when its last
// option letter takes the next word, else 0.
int values_after(const char *arg) {
    if (arg[0] != '-' || arg[1] == '-' || arg[1] == '\0') return 0;
    for (const char *p = arg + 1; *p; p++) {
        if (*p == '+') {
            // "-+m" and its kin: the letter is the value of '+'; some take
            // a word of their own.
            if (p[1] == '\0') return 1;
            return p[2] == '\0' && strchr(plus_with_word, p[1]) ? 1 : 0;
        }
        // A letter that takes a value takes the rest of its word, or the next.
        const char *at = strchr(option_letters + 1, *p);
        if (at && at[1] == ':') return p[1] == '\0' ? 1 : 0;
    }
    return 0;
}

}  // namespace

void take_long_options(int &argc, char **argv) {
    int out = 1;
    for (int i = 1; i < argc;) {
        // "--" ends the options as it does for the short ones.
        if (strcmp(argv[i], "--") == 0) {
            while (i < argc) argv[out++] = argv[i++];
            break;
        }
        const char *value = nullptr;
        if (const int w = with_value(IODEPTH_OPTION, i, argc, argv, value)) {
            i += take_iodepth(value, w);
            argv[out++] = iodepth_word;
            continue;
        }
        int n = take_one(i, argc, argv);
        if (n == 0) {
            int keep = 1 + values_after(argv[i]);
            for (; keep > 0 && i < argc; keep--) argv[out++] = argv[i++];
            continue;
        }
        i += n;
    }
    argv[out] = nullptr;
    argc = out;
    if (names_standard_output(json_filename) && names_standard_output(csv_filename)) {
        printf("tamvel: --json and --csv both name standard output (-); only one can go there\n");
        exit(EXIT_CONFLICT);
    }
    if (ramp_seconds > 0 && runtime_seconds <= 0) {
        printf("tamvel: --ramp needs --runtime: the ramp comes before a timed window\n");
        exit(EXIT_CONFLICT);
    }
    // The series lives only in the results files: without one it would be
    // sampled and thrown away.
    if (interval_ms > 0 && !json_filename[0] && !csv_filename[0] && !xlsx_filename[0])
        fprintf(stderr,
                "tamvel: warning: --interval records the rate over time only in a results file "
                "(--json, --csv or --xlsx), and none is named\n");
}

bool names_standard_output(const char *name) { return strcmp(name, "-") == 0; }

void send_text_to_standard_error() {
    if (!names_standard_output(json_filename) && !names_standard_output(csv_filename)) return;
    if (saved_stdout >= 0) return;
    saved_stdout = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved_stdout < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        printf("tamvel: standard output cannot be kept for the results document\n");
        exit(EXIT_RESULTS_FILE);
    }
}

int results_output_fd() { return saved_stdout; }

void restore_long_option_defaults() {
    json_filename[0] = csv_filename[0] = xlsx_filename[0] = '\0';
    csv_append = 0;
    quiet_warnings = no_progress = 0;
    repeat_count = current_repetition = 1;
    interval_ms = -1;
    cluster_port_base = 0;
    cluster_token[0] = '\0';
    slurm_workdir[0] = '\0';
    slurm_step = 0;
    iodepth_word[0] = '\0';
    runtime_seconds = ramp_seconds = 0.0;
    status_interval_s = 0;
    shift_reads = 0;
    for (number_option &o : number_options) o.given = false;
    for (time_option &o : time_options) o.given = false;
}
