// The command line as one table: a row per option, with its letter, the
// kind of argument it takes, what it stores in the settings, its mode line
// and the exit status that refuses its value. The parser only looks rows up
// and stores; what an option needs done beyond its settings (the client
// file read, the resolution measured, uname read, the work area obtained,
// a telemetry file read) waits for the resolve step after the whole line is
// read, and its mode lines take their place among the others.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tamvel/cluster/cluster.h"
#include "tamvel/measure/clocks.h"
#include "tamvel/ground/config.h"
#include "tamvel/run_control/options.h"
#include "tamvel/ground/long_options.h"
#include "tamvel/transfer/async_engine.h"
#include "tamvel/test_data/test_data.h"
#include "tamvel/throughput/throughput.h"

namespace {

[[noreturn]] void fail(int code, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void fail(int code, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    exit(code);
}

// The platform's atoi, without its undefined behaviour on overflow.
long long to_int(const char *s) { return static_cast<int>(strtol(s, nullptr, 10)); }

[[noreturn]] void size_too_large(const char *opt, const char *arg) {
    fail(EXIT_SIZE_RANGE, "Error: %s %s is too large: its size in bytes does not fit in 64 bits\n", opt, arg);
}

// A size argument: an optional sign, digits, then at most one unit letter
// (k, m, g or t, either case). Anything else (a second letter, "B", "iB", a
// fraction) is refused: read by its leading digits it would run another
// size than the one meant. Returns the number; *shift is the unit's power
// of 1024 (k: 1, m: 2, g: 3, t: 4; 0 without a letter).
long long size_number(const char *opt, const char *arg, int *shift) {
    const char *p = arg;
    if (*p == '-' || *p == '+') p++;
    const char *digits = p;
    while (*p >= '0' && *p <= '9') p++;
    *shift = 0;
    bool ok = p > digits;
    if (ok && *p) {
        const char *units = "kmgt";
        const char *u = strchr(units, *p | 0x20);
        ok = u && *u && p[1] == '\0';
        if (ok) *shift = static_cast<int>(u - units) + 1;
    }
    if (!ok)
        fail(EXIT_SIZE_RANGE, "Error: %s %s is not a size: give digits and at most one unit letter (k, m, g or t)\n",
             opt, arg);
    errno = 0;
    const long long v = strtoll(arg, nullptr, 10);
    if (errno == ERANGE) size_too_large(opt, arg);
    return v;
}

// v times 1024 to the power shift, refused when its bytes (the product
// times 1024 to the power extra) would not fit in 64 bits.
long long scaled(const char *opt, const char *arg, long long v, int shift, int extra) {
    // At or below zero a size becomes its option's default.
    if (v <= 0) return v;
    long long limit = INT64_MAX;
    for (int i = 0; i < shift + extra; i++) limit /= 1024;
    if (v > limit) size_too_large(opt, arg);
    for (int i = 0; i < shift; i++) v *= 1024;
    return v;
}

// File sizes in kilobytes (-s, -n, -g): no suffix and k are kilobytes.
long long kb_size(const char *opt, const char *arg) {
    int shift;
    const long long v = size_number(opt, arg, &shift);
    return scaled(opt, arg, v, shift > 0 ? shift - 1 : 0, 1);
}

// Lengths in bytes (-r, -y, -q): no suffix and k are kilobytes.
long long byte_size(const char *opt, const char *arg) {
    int shift;
    const long long v = size_number(opt, arg, &shift);
    return scaled(opt, arg, v, shift > 0 ? shift : 1, 0);
}

// Copies a path into its buffer, refusing one that would not fit: a cut
// path would name another file.
void copy_path(char *dst, size_t size, const char *src, const char *opt) {
    if (strlen(src) >= size)
        fail(EXIT_TOO_LONG, "Error: the argument of %s is longer than %zu characters\n", opt, size - 1);
    memcpy(dst, src, strlen(src) + 1);
}

// The longest -F name: it must fit NAME_LEN with ".DUMMY." and a stream
// number of up to three digits.
constexpr size_t BIGF_NAME_MAX = NAME_LEN - 1 - (sizeof ".DUMMY." - 1) - 3;

[[noreturn]] void record_size_error(long long size) {
    fail(EXIT_RECSIZE, "Error: maximum record size %lld KB is greater than maximum buffer size %lld KB\n ", size / 1024,
         MAXBUFFERSIZE / 1024);
}

void set_pattern_byte(unsigned byte) { pattern = (byte & 0xFF) * 0x01010101u; }

void check_streams(long long n, int code_max, int code_u) {
    if (n > MAXSTREAMS) {
        printf("Invalid options: maximum streams for ");
        printf("throughput is MAXSTREAMS\n");
        exit(code_max);
    }
    if (Uflag) fail(code_u, "Can not run throughput tests with unmount & remounts.\n");
}

// ---- Mode lines ----
void add_splash_v(const char *fmt, va_list ap) {
    if (splash_line >= SPLASH_LINES) return;
    char *line = splash[splash_line++];
    const int n = vsnprintf(line, SPLASH_WIDTH, fmt, ap);
    // A line cut to fit keeps its closing newline, so the next one does not
    // run into it.
    const size_t len = strlen(fmt);
    if (n >= SPLASH_WIDTH && len && fmt[len - 1] == '\n') line[SPLASH_WIDTH - 2] = '\n';
}

// ---- What waits for the resolve step ----
enum class work { none, client_file, rusage_resolution, uname, work_area, write_telemetry, read_telemetry };
struct option_row;
struct waiting {
    const option_row *row;
    const char *value;  // the option's own argument: a later one of its letter may change the setting
    int line;           // where its mode lines go among the others
};
std::vector<waiting> waiting_work;

// ---- The table ----
enum class arg_kind : char {
    none,     // the letter alone
    value,    // getopt's argument
    operand,  // a plus option's word after it
};

struct option_call;
// Stores what the option sets.
using store_fn = void (*)(option_call &call);

struct option_row {
    const char *name;  // "s" for -s, "+m" for -+m
    arg_kind arg;
    store_fn store;
    const char *mode_line[3];  // printf patterns of its mode lines, the first with the setting's value
    int refusal;               // exit status of a refused value or a missing operand; 0: none
    work later;                // what the resolve step does for it
};

// The option's mode lines, the first formatted with the arguments.
void mode_line(const option_row *row, ...);

// One option met on the command line: its row, its argument or operand
// (nullptr for none), and the words of the line for the two options that
// take more than one (-F, -+a).
struct option_call {
    const option_row &row;
    const char *value;
    int argc;
    char **argv;
    template <class... Shown>
    void line(Shown... shown) const {
        mode_line(&row, shown...);
    }
};

void add_line(const char *fmt, ...);

// After the mode line of -k or -H: what runs the records, where the kernel
// has it (where it has not, start-up refuses the option).
void engine_line() {
    if (async_available()) add_line("\tI/O engine: io_uring, %d requests in flight per stream\n", async_depth(depth));
}

void mode_line(const option_row *row, ...) {
    va_list ap;
    va_start(ap, row);
    add_splash_v(row->mode_line[0], ap);
    va_end(ap);
    // The lines after the first take no value.
    for (int i = 1; i < 3 && row->mode_line[i]; i++) add_line(row->mode_line[i]);
}

// The option's work for the resolve step, its mode lines kept in place.
void wait_for_resolve(const option_call &c) { waiting_work.push_back({&c.row, c.value, splash_line}); }

void fill_auto() {
    auto_mode = 1;
    aflag++;
    fetchon = 1;
    purge = 0;
    multi_buffer = 0;
}
void dedup_percent(int8_t &setting, const char *v) {
    setting = static_cast<int8_t>(to_int(v));
    if (setting < 0) setting = 0;
    if (setting > 100) setting = 100;
}
const option_row options[] = {
    // ---- Sizes, records and strides ----
    {"s",
     arg_kind::value,
     [](option_call &c) {
         if (s_count >= MAX_SIZES) fail(EXIT_TOO_MANY_SIZES, "Error: at most %d -s options can be given\n", MAX_SIZES);
         // A size whose byte count does not fit in 64 bits is refused:
         // saturated or wrapped, it would run a test of nothing and report
         // its zeros as a result.
         kilobytes64 = kb_size("-s", c.value);
         if (kilobytes64 <= 0) kilobytes64 = 512;
         s_range[s_count++] = kilobytes64;
         max_file_size = kilobytes64;
         min_file_size = s_range[0];
         sflag++;
         c.line(kilobytes64);
     },
     {"\tFile size set to %lld KB\n"},
     EXIT_SIZE_RANGE,
     work::none},
    {"r",
     arg_kind::value,
     [](option_call &c) {
         if (r_count >= MAX_SIZES) fail(EXIT_TOO_MANY_SIZES, "Error: at most %d -r options can be given\n", MAX_SIZES);
         reclen = byte_size("-r", c.value);
         if (reclen <= 0) reclen = 4096;
         r_range[r_count++] = reclen;
         max_rec_size = reclen;
         min_rec_size = r_range[0];
         rflag++;
         if (max_rec_size > MAXBUFFERSIZE) record_size_error(max_rec_size);
         c.line(reclen / 1024);
     },
     {"\tRecord Size %lld KB\n"},
     EXIT_SIZE_RANGE,
     work::none},
    {"n",
     arg_kind::value,
     [](option_call &c) {
         minimum_file_size = kb_size("-n", c.value);
         if (minimum_file_size < 4) minimum_file_size = 4;
         if (minimum_file_size < page_size / 1024) minimum_file_size = page_size / 1024;
         nflag = 1;
         c.line(minimum_file_size);
     },
     {"\tUsing minimum file size of %lld kilobytes.\n"},
     EXIT_SIZE_RANGE,
     work::none},
    {"g",
     arg_kind::value,
     [](option_call &c) {
         maximum_file_size = kb_size("-g", c.value);
         if (maximum_file_size < 4) maximum_file_size = 4;
         gflag = 1;
         c.line(maximum_file_size);
     },
     {"\tUsing maximum file size of %lld kilobytes.\n"},
     EXIT_SIZE_RANGE,
     work::none},
    {"y",
     arg_kind::value,
     [](option_call &c) {
         min_rec_size = byte_size("-y", c.value);
         if (min_rec_size <= 0) min_rec_size = 4096;
         yflag = 1;
         c.line(min_rec_size / 1024);
     },
     {"\tUsing Minimum Record Size %lld KB\n"},
     EXIT_SIZE_RANGE,
     work::none},
    {"q",
     arg_kind::value,
     [](option_call &c) {
         max_rec_size = byte_size("-q", c.value);
         if (max_rec_size <= 0) max_rec_size = MAXBUFFERSIZE;
         if (max_rec_size > MAXBUFFERSIZE) record_size_error(max_rec_size);
         qflag = 1;
         c.line(max_rec_size / 1024);
     },
     {"\tUsing Maximum Record Size %lld KB\n"},
     EXIT_SIZE_RANGE,
     work::none},
    {"z",
     arg_kind::none,
     [](option_call &c) {
         NOCROSSflag = 1;
         c.line();
     },
     {"\tCross over of record size disabled.\n"},
     0,
     work::none},
    {"j",
     arg_kind::value,
     [](option_call &c) {
         stride = to_int(c.value);
         if (stride < 0) stride = 0;
         stride_flag = 1;
     },
     {},
     0,
     work::none},
    {"S",
     arg_kind::value,
     [](option_call &c) {
         cache_size = static_cast<uint32_t>(to_int(c.value) * 1024);
         if (cache_size == 0) cache_size = 1048576;
     },
     {},
     0,
     work::none},
    {"L",
     arg_kind::value,
     [](option_call &c) {
         cache_line_size = static_cast<uint32_t>(to_int(c.value));
         if (cache_line_size == 0) cache_line_size = 32;
     },
     {},
     0,
     work::none},
    // ---- Test selection and run shape ----
    {"a",
     arg_kind::none,
     [](option_call &c) {
         fill_auto();
         c.line();
     },
     {"\tAuto Mode\n"},
     0,
     work::none},
    {"A",
     arg_kind::none,
     [](option_call &c) {
         fill_auto();
         RWONLYflag++;
         NOCROSSflag++;
         include_test[0]++;
         include_test[1]++;
         include_tflag++;
         c.line();
     },
     {"\tAuto Mode 2. This option is obsolete. Use -az -i0 -i1 \n"},
     0,
     work::none},
    {"i",
     arg_kind::value,
     [](option_call &c) {
         long long n = to_int(c.value);
         if (n < 0) n = 0;
         if (n > 8) fail(EXIT_TEST_NUMBER, "\tPread tests not available on this operating system.\n");
         include_test[n]++;
         include_tflag++;
     },
     {},
     EXIT_TEST_NUMBER,
     work::none},
    {"E", arg_kind::none, [](option_call &) { Eflag++; }, {}, 0, work::none},
    {"U",
     arg_kind::value,
     [](option_call &c) {
         if (trflag) fail(EXIT_U_AFTER_T, "Can not run throughput tests with unmount & remounts.\n");
         Uflag++;
         copy_path(mountname, sizeof mountname, c.value, "-U");
     },
     {},
     EXIT_U_AFTER_T,
     work::none},
    // ---- I/O modes and data ----
    {"f",
     arg_kind::value,
     [](option_call &c) {
         if (mfflag) fail(EXIT_F_THEN_BIGF, "invalid options: -f and -F are mutually exclusive\n");
         fflag++;
         copy_path(filename, sizeof filename, c.value, "-f");
         if (strlen(c.value) + strlen(".DUMMY") >= NAME_LEN)
             fail(EXIT_TOO_LONG, "Error: the argument of -f is longer than %zu characters\n",
                  NAME_LEN - 1 - strlen(".DUMMY"));
         snprintf(dummyfile[0], NAME_LEN, "%s.DUMMY", c.value);
     },
     {},
     EXIT_TOO_LONG,
     work::none},
    {"w",
     arg_kind::none,
     [](option_call &c) {
         no_unlink = 1;
         c.line();
     },
     {"\tSetting no_unlink\n"},
     0,
     work::none},
    {"o",
     arg_kind::none,
     [](option_call &c) {
         oflag++;
         c.line();
     },
     {"\tSYNC Mode. \n"},
     0,
     work::none},
    {"c",
     arg_kind::none,
     [](option_call &c) {
         include_close++;
         c.line();
     },
     {"\tInclude close in write timing\n"},
     0,
     work::none},
    {"e",
     arg_kind::none,
     [](option_call &c) {
         include_flush++;
         c.line();
     },
     {"\tInclude fsync in write timing\n"},
     0,
     work::none},
    {"p",
     arg_kind::none,
     [](option_call &c) {
         pflag++;
         purge = 1;
         fetchon = 0;
         c.line();
     },
     {"\tPurge Mode On\n"},
     0,
     work::none},
    {"m",
     arg_kind::none,
     [](option_call &c) {
         mflag++;
         multi_buffer = 1;
         fetchon = 0;
         wait_for_resolve(c);
     },
     {"\tMulti_buffer. Work area %d bytes\n"},
     EXIT_MBUFFER_ALLOC,
     work::work_area},
    {"B",
     arg_kind::none,
     [](option_call &c) {
         mmapflag++;
         mmapnsflag++;
         c.line();
     },
     {"\tUsing mmap files\n"},
     0,
     work::none},
    {"D",
     arg_kind::none,
     [](option_call &c) {
         mmapflag++;
         mmapasflag++;
         mmapnsflag = 0;
         c.line();
     },
     {"\tUsing msync(MS_ASYNC) on mmap files\n"},
     0,
     work::none},
    {"G",
     arg_kind::none,
     [](option_call &c) {
         mmapssflag++;
         mmapnsflag = 0;
         c.line();
     },
     {"\tUsing msync(MS_SYNC) on mmap files\n"},
     0,
     work::none},
    {"Z",
     arg_kind::none,
     [](option_call &c) {
         mmap_mix = 1;
         c.line();
     },
     {"\tEnable mmap & file I/O mixing.\n"},
     0,
     work::none},
    {"W",
     arg_kind::none,
     [](option_call &c) {
         file_lock = 1;
         c.line();
     },
     {"\tLock file when reading/writing.\n"},
     0,
     work::none},
    {"K",
     arg_kind::none,
     [](option_call &c) {
         disrupt_flag = 1;
         c.line();
     },
     {"\tDisrupted read patterns selected.\n"},
     0,
     work::none},
    {"k",
     arg_kind::value,
     [](option_call &c) {
         depth = to_int(c.value);
         if (depth < 0) depth = 0;
         no_copy_flag = 1;
         async_flag++;
         k_flag++;
         c.line(depth);
         engine_line();
     },
     {"\tPOSIX Async I/O (no bcopy). Depth %lld \n"},
     0,
     work::none},
    {"H",
     arg_kind::value,
     [](option_call &c) {
         h_flag++;
         depth = to_int(c.value);
         if (depth < 0) depth = 0;
         async_flag++;
         c.line(depth);
         engine_line();
     },
     {"\tPOSIX async I/O (with bcopy). Depth %lld\n"},
     0,
     work::none},
    {"J",
     arg_kind::value,
     [](option_call &c) {
         compute_time = static_cast<float>(static_cast<double>(to_int(c.value)) / 1000.0);
         if (compute_time < 0.0f)
             compute_time = 0.0f;
         else
             compute_flag = 1;
         jflag++;
     },
     {},
     0,
     work::none},
    {"X",
     arg_kind::value,
     [](option_call &c) {
         compute_flag = 1;
         sverify = 2;
         w_traj_flag = 1;
         copy_path(write_traj_filename, sizeof write_traj_filename, c.value, "-X");
         wait_for_resolve(c);
     },
     {"\tUsing write telemetry file \"%s\"\n"},
     EXIT_OPERAND,
     work::write_telemetry},
    {"Y",
     arg_kind::value,
     [](option_call &c) {
         compute_flag = 1;
         sverify = 2;
         r_traj_flag = 1;
         copy_path(read_traj_filename, sizeof read_traj_filename, c.value, "-Y");
         wait_for_resolve(c);
     },
     {"\tUsing read telemetry file \"%s\"\n"},
     EXIT_OPERAND,
     work::read_telemetry},
    {"Q",
     arg_kind::none,
     [](option_call &c) {
         Q_flag++;
         c.line();
     },
     {"\tOffset/latency files enabled.\n"},
     0,
     work::none},
    // ---- Verification and data content ----
    {"V",
     arg_kind::value,
     [](option_call &c) {
         sverify = 0;
         verify = 1;
         const unsigned byte = static_cast<unsigned>(to_int(c.value)) & 0xFF;
         set_pattern_byte(byte ? byte : static_cast<unsigned>(get_pattern()));
         c.line(pattern);
     },
     {"\tVerify Mode. Pattern %x\n", "\tPerformance measurements are invalid in this mode.\n"},
     0,
     work::none},
    // ---- Output and reporting ----
    {"O",
     arg_kind::none,
     [](option_call &c) {
         OPS_flag++;
         c.line();
     },
     {"\tOPS Mode. Output is in operations per second.\n"},
     0,
     work::none},
    {"N",
     arg_kind::none,
     [](option_call &c) {
         MS_flag++;
         c.line();
     },
     {"\tMicroseconds/op Mode. Output is in microseconds per operation.\n"},
     0,
     work::none},
    {"R",
     arg_kind::none,
     [](option_call &c) {
         Rflag++;
         c.line();
     },
     {"\tExcel chart generation enabled\n"},
     0,
     work::none},
    {"b",
     arg_kind::value,
     [](option_call &c) {
         Rflag++;
         bif_flag++;
         copy_path(bif_filename, sizeof bif_filename, c.value, "-b");
     },
     {},
     EXIT_TOO_LONG,
     work::none},
    {"M", arg_kind::none, [](option_call &c) { wait_for_resolve(c); }, {"\n\tMachine = %s\n"}, 0, work::uname},
    {"C", arg_kind::none, [](option_call &) { Cflag++; }, {}, 0, work::none},
    {"h",
     arg_kind::none,
     [](option_call &) {
         hflag++;
         show_help();
         exit(0);
     },
     {},
     0,
     work::none},
    {"v",
     arg_kind::none,
     [](option_call &) {
         show_version();
         exit(0);
     },
     {},
     0,
     work::none},
    // ---- Throughput mode ----
    {"t",
     arg_kind::value,
     [](option_call &c) {
         num_child = to_int(c.value);
         if (num_child <= 0) num_child = 8;
         if (num_child > MAXSTREAMS) {
             printf("invalid options: maximum streams for throughput is MAXSTREAMS\n");
             printf("Numchild %lld %s\n", num_child, c.value);
             exit(EXIT_T_TOO_MANY);
         }
         if (Uflag) fail(EXIT_T_AFTER_U, "Can not run throughput tests with unmount & remounts.\n");
         maxt = mint = num_child;
         trflag++;
     },
     {},
     EXIT_T_TOO_MANY,
     work::none},
    {"l",
     arg_kind::value,
     [](option_call &c) {
         mint = to_int(c.value);
         if (mint <= 0) {
             mint = 1;
             num_child = 1;
         } else {
             num_child = mint;
         }
         check_streams(mint, EXIT_L_TOO_MANY, EXIT_L_AFTER_U);
         lflag++;
         trflag++;
     },
     {},
     EXIT_L_TOO_MANY,
     work::none},
    {"u",
     arg_kind::value,
     [](option_call &c) {
         maxt = to_int(c.value);
         if (maxt <= 0) maxt = 1;
         check_streams(maxt, EXIT_U_TOO_MANY, EXIT_U_AFTER_U);
         uflag++;
         trflag++;
     },
     {},
     EXIT_U_TOO_MANY,
     work::none},
    {"F",
     arg_kind::value,
     [](option_call &c) {
         if (fflag) fail(EXIT_BIGF_THEN_F, "invalid options: -f and -F are mutually exclusive\n");
         if (!trflag) fail(EXIT_BIGF_NO_T, "invalid options: must specify -t N before -F\n");
         mfflag++;
         // The option's value is the first name; the other streams' follow it.
         filearray[0] = const_cast<char *>(c.value);
         for (long long i = 1; i < maxt; i++) {
             if (optind >= c.argc)
                 fail(EXIT_BIGF_NAMES, "invalid options: not enough filenames for %lld streams\n", num_child);
             filearray[i] = c.argv[optind++];
         }
         // Each name must also fit its stream's file name with the
         // ".DUMMY." suffix and the stream number.
         for (long long i = 0; i < (maxt > 1 ? maxt : 1); i++)
             if (strlen(filearray[i]) > BIGF_NAME_MAX)
                 fail(EXIT_TOO_LONG, "Error: the argument of -F is longer than %zu characters\n", BIGF_NAME_MAX);
     },
     {},
     EXIT_BIGF_NAMES,
     work::none},
    {"T", arg_kind::none, [](option_call &) { use_thread++; }, {}, 0, work::none},
    {"x",
     arg_kind::none,
     [](option_call &c) {
         xflag++;
         c.line();
     },
     {"\tStonewall disabled\n"},
     0,
     work::none},
    {"d",
     arg_kind::value,
     [](option_call &c) {
         delay_start = to_int(c.value);
         if (delay_start < 0) delay_start = 0;
     },
     {},
     0,
     work::none},
    {"P",
     arg_kind::value,
     [](option_call &c) { c.line(); },
     {"\tProcessor binding not available in this version\n"},
     0,
     work::none},
    {"I",
     arg_kind::none,
     [](option_call &c) {
         direct_flag = 1;
         c.line();
     },
     {"\tDirect I/O enabled: test files are opened with O_DIRECT.\n"},
     0,
     work::none},
    // ---- The plus family ----
    {"+a",
     arg_kind::none,
     [](option_call &c) {  // accepted for compatibility; its word is dropped
         if (optind < c.argc) optind++;
     },
     {},
     0,
     work::none},
    {"+b", arg_kind::none, [](option_call &) {}, {}, 0, work::none},
    {"+c",
     arg_kind::operand,
     [](option_call &c) {
         copy_path(controlling_host_name, sizeof controlling_host_name, c.value, "-+c");
         distributed = 1;
         client_tamvel = 1;
         master_tamvel = 0;
     },
     {},
     EXIT_OPERAND,
     work::none},
    {"+h",
     arg_kind::operand,
     [](option_call &c) {
         copy_path(controlling_host_name, sizeof controlling_host_name, c.value, "-+h");
         master_name_given = 1;
         c.line(controlling_host_name);
     },
     {"\tHostname = %s\n"},
     EXIT_OPERAND,
     work::none},
    {"+m",
     arg_kind::operand,
     [](option_call &c) {
         copy_path(client_filename, sizeof client_filename, c.value, "-+m");
         distributed = 1;
         master_tamvel = 1;
         client_tamvel = 0;
         wait_for_resolve(c);
     },
     {"\tNetwork distribution mode enabled.\n"},
     EXIT_OPERAND_M,
     work::client_file},
    {"+u",
     arg_kind::none,
     [](option_call &c) {
         cpuutilflag = 1;
         wait_for_resolve(c);
     },
     {"\tCPU utilization Resolution = %5.3f seconds.\n", "\tCPU utilization Excel chart enabled\n"},
     0,
     work::rusage_resolution},
    {"+s", arg_kind::none, [](option_call &) { silent = 1; }, {}, 0, work::none},
    {"+d",
     arg_kind::none,
     [](option_call &c) {
         diag_v = 1;
         sverify = 0;
         c.line();
     },
     {"\t>>> I/O Diagnostic mode enabled. <<<\n", "\tPerformance measurements are invalid in this mode.\n"},
     0,
     work::none},
    {"+x",
     arg_kind::operand,
     [](option_call &c) {
         multiplier = static_cast<int>(to_int(c.value));
         if (multiplier <= 1) multiplier = 2;
     },
     {},
     EXIT_OPERAND,
     work::none},
    {"+p",
     arg_kind::operand,
     [](option_call &c) {
         pct_read = static_cast<int>(to_int(c.value));
         if (pct_read <= 0) pct_read = 1;
         if (pct_read > 99) pct_read = 100;
         c.line(pct_read);
     },
     {"\tPercent read in mix test is %d\n"},
     EXIT_OPERAND,
     work::none},
    {"+t", arg_kind::none, [](option_call &) { speed_code = 1; }, {}, 0, work::none},
    {"+n",
     arg_kind::none,
     [](option_call &c) {
         noretest = 1;
         c.line();
     },
     {"\tNo retest option selected\n"},
     0,
     work::none},
    {"+k", arg_kind::none, [](option_call &) { aggflag = 1; }, {}, 0, work::none},
    {"+q",
     arg_kind::operand,
     [](option_call &c) {
         const int n = static_cast<int>(to_int(c.value));
         rest_val = n < 0 ? 0 : n;
         restf = 1;
         c.line(n);
     },
     {"\tDelay %d seconds between tests enabled.\n"},
     EXIT_OPERAND,
     work::none},
    {"+D",
     arg_kind::none,
     [](option_call &c) {
         odsync = 1;
         c.line();
     },
     {"\t>>> O_DSYNC mode enabled. <<<\n"},
     0,
     work::none},
    {"+l",
     arg_kind::none,
     [](option_call &c) {
         rlocking = 1;
         c.line();
     },
     {"\t>>> Record locking mode enabled. <<<\n"},
     0,
     work::none},
    {"+L",
     arg_kind::none,
     [](option_call &c) {
         share_file = 1;
         rlocking = 1;
         c.line();
     },
     {"\t>>> Record locking, shared file mode enabled. <<<\n"},
     0,
     work::none},
    {"+V",
     arg_kind::none,
     [](option_call &c) {
         share_file = 1;
         c.line();
     },
     {"\t>>> Shared file mode enabled. <<<\n"},
     0,
     work::none},
    {"+B",
     arg_kind::none,
     [](option_call &c) {
         seq_mix = 1;
         c.line();
     },
     {"\t>>> Sequential Mixed workload. <<<\n"},
     0,
     work::none},
    {"+T", arg_kind::none, [](option_call &) { L_flag = 1; }, {}, 0, work::none},
    {"+X",
     arg_kind::none,
     [](option_call &c) {
         X_flag = 1;
         sverify = 1;
         verify = 1;
         set_pattern_byte(0xBB);
         c.line();
     },
     {"\tShort circuit mode. For\n", "\t filesystem development testing ONLY !\n"},
     0,
     work::none},
    {"+Z",
     arg_kind::none,
     [](option_call &c) {
         Z_flag = 1;
         sverify = 1;
         verify = 1;
         set_pattern_byte(0xA5);
         c.line();
     },
     {"\tUsing old data sets.\n", "\t Performance measurements may be invalid in this\n",
      "\t mode due to published hack.\n"},
     0,
     work::none},
    {"+U",
     arg_kind::none,
     [](option_call &c) {
         unbuffered = 1;
         c.line();
     },
     {"\tUnbuffered Windows API usage. >>> Very Experimental <<<\n"},
     0,
     work::none},
    {"+K",
     arg_kind::operand,
     [](option_call &c) {
         Kplus_readers = static_cast<int>(to_int(c.value));
         if (Kplus_readers <= 0) Kplus_readers = 1;
         Kplus_flag = 1;
         c.line();
     },
     {"\tManual control of test 8. >>> Very Experimental. Vesk special <<<\n"},
     EXIT_OPERAND_K,
     work::none},
    {"+w",
     arg_kind::operand,
     [](option_call &c) {
         dedup_percent(dedup, c.value);
         c.line(static_cast<int>(dedup));
     },
     {"\tDedup activated %d percent.\n"},
     EXIT_OPERAND,
     work::none},
    {"+y",
     arg_kind::operand,
     [](option_call &c) {
         dedup_percent(dedup_interior, c.value);
         c.line(static_cast<int>(dedup_interior));
     },
     {"\tDedupe within & across %d percent.\n"},
     EXIT_OPERAND,
     work::none},
    {"+C",
     arg_kind::operand,
     [](option_call &c) {
         dedup_percent(dedup_compress, c.value);
         c.line(static_cast<int>(dedup_compress));
     },
     {"\tDedupe within %d percent.\n"},
     EXIT_OPERAND,
     work::none},
};

const option_row *row_of(const char *name) {
    for (const option_row &r : options)
        if (strcmp(r.name, name) == 0) return &r;
    return nullptr;
}

// The word after a plus option that takes one, consumed so that getopt
// does not see it; a missing one is refused with the row's status.
const char *operand_of(const option_row &row, int argc, char **argv) {
    if (optind >= argc) {
        if (row.refusal == EXIT_OPERAND_M) fail(EXIT_OPERAND_M, "-+m takes an operand. ( filename )\n");
        fail(row.refusal, "-+%c takes an operand !!\n", row.name[1]);
    }
    return argv[optind++];
}

// The mode lines fill appends go to position at among the others, and the
// work still waiting after index done moves down with the lines after it.
template <class Fill>
void insert_lines(int at, size_t done, Fill fill) {
    const int first = splash_line;
    fill();
    const int added = splash_line - first;
    char moved[3][SPLASH_WIDTH];
    memcpy(moved, splash[first], static_cast<size_t>(added) * SPLASH_WIDTH);
    memmove(splash[at + added], splash[at], static_cast<size_t>(first - at) * SPLASH_WIDTH);
    memcpy(splash[at], moved, static_cast<size_t>(added) * SPLASH_WIDTH);
    for (size_t j = done + 1; j < waiting_work.size(); j++)
        if (waiting_work[j].line >= at) waiting_work[j].line += added;
}

// A line of the table's own text: its pattern is one of the rows'.
void add_line(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    add_splash_v(fmt, ap);
    va_end(ap);
}

// The work the options left for after the whole command line, in their
// order, each one's mode lines where the option stood.
void resolve_options() {
    for (size_t i = 0; i < waiting_work.size(); i++) {
        const waiting w = waiting_work[i];
        const option_row &row = *w.row;
        switch (row.later) {
            case work::client_file:
                copy_path(client_filename, sizeof client_filename, w.value, "-+m");
                clients_found = get_client_info();
                if (clients_found <= 0) fail(EXIT_CLIENT_FILE, "Error reading client file\n");
                insert_lines(w.line, i, [&] { mode_line(&row); });
                break;
            case work::rusage_resolution:
                get_rusage_resolution();
                insert_lines(w.line, i, [&] { mode_line(&row, cputime_res); });
                break;
            case work::uname: {
                FILE *p = popen("uname -a", "r");
                if (!p) {
                    insert_lines(w.line, i, [&] {
                        add_line("\n\tError using popen() on uname\n");
                        add_line("\t-M option suppressed.\n");
                    });
                    break;
                }
                char text[100] = {0};
                const size_t got = fread(text, 1, 99, p);
                text[got] = '\0';
                pclose(p);
                if (char *nl = strchr(text, '\n')) *nl = '\0';
                insert_lines(w.line, i, [&] { mode_line(&row, text); });
                break;
            }
            case work::work_area:
                // A repeated -m keeps the area the first one obtained.
                if (!mbuffer) mbuffer = alloc_mem(MAXBUFFERSIZE, 0);
                if (!mbuffer) {
                    perror("Memory allocation failed:");
                    exit(EXIT_MBUFFER_ALLOC);
                }
                insert_lines(w.line, i, [&] { mode_line(&row, static_cast<int>(MAXBUFFERSIZE)); });
                break;
            case work::write_telemetry:
                copy_path(write_traj_filename, sizeof write_traj_filename, w.value, "-X");
                traj_vers();
                w_traj_size();
                w_traj_fd = open_w_traj();
                if (!w_traj_fd) exit(row.refusal);
                insert_lines(w.line, i, [&] { mode_line(&row, write_traj_filename); });
                break;
            case work::read_telemetry:
                copy_path(read_traj_filename, sizeof read_traj_filename, w.value, "-Y");
                traj_vers();
                r_traj_size();
                r_traj_fd = open_r_traj();
                if (!r_traj_fd) exit(row.refusal);
                insert_lines(w.line, i, [&] { mode_line(&row, read_traj_filename); });
                break;
            case work::none: break;
        }
    }
}

}  // namespace

void add_splash(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    add_splash_v(fmt, ap);
    va_end(ap);
}

void show_help() {
    if (silent) return;
    printf("tamvel: help mode\n\n");
    for (int i = 0; help[i][0]; i++) printf("%s\n", help[i]);
    for (int i = 0; long_option_help[i]; i++) printf("%s\n", long_option_help[i]);
}

void show_version() {
    for (int i = 0; head1[i][0]; i++) printf("%s\n", head1[i]);
}

bool option_row_agrees(char letter, bool takes_value) {
    const char name[2] = {letter, '\0'};
    const option_row *r = row_of(name);
    return r && (r->arg == arg_kind::value) == takes_value;
}

void parse_options(int argc, char **argv) {
    waiting_work.clear();
    int c;
    while ((c = getopt(argc, argv, option_letters)) != -1) {
        if (c == '+') {
            const char name[3] = {'+', optarg[0], '\0'};
            const option_row *row = row_of(name);
            if (!row) {
                printf("Unsupported Plus option -> %s <-\n", optarg);
                exit(0);
            }
            option_call call{*row, row->arg == arg_kind::operand ? operand_of(*row, argc, argv) : nullptr, argc, argv};
            row->store(call);
            continue;
        }
        const char name[2] = {static_cast<char>(c), '\0'};
        const option_row *row = row_of(name);
        if (!row) continue;  // getopt has already complained about it
        option_call call{*row, row->arg == arg_kind::value ? optarg : nullptr, argc, argv};
        row->store(call);
    }
    resolve_options();
}
