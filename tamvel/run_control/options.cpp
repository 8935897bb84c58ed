// The command-line parser: fills the configuration variables and appends
// one mode line per option that changes the run.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tamvel/cluster/cluster.h"
#include "tamvel/measure/clocks.h"
#include "tamvel/ground/config.h"
#include "tamvel/run_control/options.h"
#include "tamvel/ground/long_options.h"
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
    fail(EXIT_SIZE_RANGE, "Error: %s %s is too large: its size in bytes does not fit in 64 bits\n",
         opt, arg);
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
        fail(EXIT_SIZE_RANGE,
             "Error: %s %s is not a size: give digits and at most one unit letter (k, m, g or t)\n",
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
        fail(EXIT_TOO_LONG, "Error: the argument of %s is longer than %zu characters\n", opt,
             size - 1);
    memcpy(dst, src, strlen(src) + 1);
}

// The longest -F name: it must fit NAME_LEN with ".DUMMY." and a stream
// number of up to three digits.
constexpr size_t BIGF_NAME_MAX = NAME_LEN - 1 - (sizeof ".DUMMY." - 1) - 3;

[[noreturn]] void record_size_error(long long size) {
    fail(EXIT_RECSIZE,
         "Error: maximum record size %lld KB is greater than maximum buffer size %lld KB\n ",
         size / 1024, MAXBUFFERSIZE / 1024);
}

// The word after a plus option that takes a value, consumed so that getopt
// does not see it.
const char *plus_operand(int argc, char **argv, char letter) {
    if (optind >= argc) {
        if (letter == 'm') fail(EXIT_OPERAND_M, "-+m takes an operand. ( filename )\n");
        fail(letter == 'K' ? EXIT_OPERAND_K : EXIT_OPERAND, "-+%c takes an operand !!\n", letter);
    }
    return argv[optind++];
}

void set_pattern_byte(unsigned byte) { pattern = (byte & 0xFF) * 0x01010101u; }

void plus_option(int argc, char **argv, const char *arg) {
    const char letter = arg[0];
    const char *word;
    switch (letter) {
        case 'a':  // accepted for compatibility; its word is dropped
            if (optind < argc) optind++;
            break;
        case 'b':
            break;
        case 'c':
            word = plus_operand(argc, argv, letter);
            copy_path(controlling_host_name, sizeof controlling_host_name, word, "-+c");
            distributed = 1;
            client_tamvel = 1;
            master_tamvel = 0;
            break;
        case 'h':
            word = plus_operand(argc, argv, letter);
            copy_path(controlling_host_name, sizeof controlling_host_name, word, "-+h");
            master_name_given = 1;
            add_splash("\tHostname = %s\n", controlling_host_name);
            break;
        case 'm':
            word = plus_operand(argc, argv, letter);
            copy_path(client_filename, sizeof client_filename, word, "-+m");
            clients_found = get_client_info();
            if (clients_found <= 0) fail(EXIT_CLIENT_FILE, "Error reading client file\n");
            distributed = 1;
            master_tamvel = 1;
            client_tamvel = 0;
            add_splash("\tNetwork distribution mode enabled.\n");
            break;
        case 'u':
            cpuutilflag = 1;
            get_rusage_resolution();
            add_splash("\tCPU utilization Resolution = %5.3f seconds.\n", cputime_res);
            add_splash("\tCPU utilization Excel chart enabled\n");
            break;
        case 's':
            silent = 1;
            break;
        case 'd':
            diag_v = 1;
            sverify = 0;
            add_splash("\t>>> I/O Diagnostic mode enabled. <<<\n");
            add_splash("\tPerformance measurements are invalid in this mode.\n");
            break;
        case 'x':
            multiplier = static_cast<int>(to_int(plus_operand(argc, argv, letter)));
            if (multiplier <= 1) multiplier = 2;
            break;
        case 'p':
            pct_read = static_cast<int>(to_int(plus_operand(argc, argv, letter)));
            if (pct_read <= 0) pct_read = 1;
            if (pct_read > 99) pct_read = 100;
            add_splash("\tPercent read in mix test is %d\n", pct_read);
            break;
        case 't':
            speed_code = 1;
            break;
        case 'n':
            noretest = 1;
            add_splash("\tNo retest option selected\n");
            break;
        case 'k':
            aggflag = 1;
            break;
        case 'q': {
            int v = static_cast<int>(to_int(plus_operand(argc, argv, letter)));
            rest_val = v < 0 ? 0 : v;
            restf = 1;
            add_splash("\tDelay %d seconds between tests enabled.\n", v);
            break;
        }
        case 'D':
            odsync = 1;
            add_splash("\t>>> O_DSYNC mode enabled. <<<\n");
            break;
        case 'l':
            rlocking = 1;
            add_splash("\t>>> Record locking mode enabled. <<<\n");
            break;
        case 'L':
            share_file = 1;
            rlocking = 1;
            add_splash("\t>>> Record locking, shared file mode enabled. <<<\n");
            break;
        case 'V':
            share_file = 1;
            add_splash("\t>>> Shared file mode enabled. <<<\n");
            break;
        case 'B':
            seq_mix = 1;
            add_splash("\t>>> Sequential Mixed workload. <<<\n");
            break;
        case 'T':
            L_flag = 1;
            break;
        case 'X':
            X_flag = 1;
            sverify = 1;
            verify = 1;
            set_pattern_byte(0xBB);
            add_splash("\tShort circuit mode. For\n");
            add_splash("\t filesystem development testing ONLY !\n");
            break;
        case 'Z':
            Z_flag = 1;
            sverify = 1;
            verify = 1;
            set_pattern_byte(0xA5);
            add_splash("\tUsing old data sets.\n");
            add_splash("\t Performance measurements may be invalid in this\n");
            add_splash("\t mode due to published hack.\n");
            break;
        case 'U':
            unbuffered = 1;
            add_splash("\tUnbuffered Windows API usage. >>> Very Experimental <<<\n");
            break;
        case 'K':
            Kplus_readers = static_cast<int>(to_int(plus_operand(argc, argv, letter)));
            if (Kplus_readers <= 0) Kplus_readers = 1;
            Kplus_flag = 1;
            add_splash("\tManual control of test 8. >>> Very Experimental. Vesk special <<<\n");
            break;
        case 'w':
            dedup = static_cast<int8_t>(to_int(plus_operand(argc, argv, letter)));
            if (dedup <= 0) dedup = 0;
            if (dedup > 100) dedup = 100;
            add_splash("\tDedup activated %d percent.\n", dedup);
            break;
        case 'y':
            dedup_interior = static_cast<int8_t>(to_int(plus_operand(argc, argv, letter)));
            if (dedup_interior < 0) dedup_interior = 0;
            if (dedup_interior > 100) dedup_interior = 100;
            add_splash("\tDedupe within & across %d percent.\n", dedup_interior);
            break;
        case 'C':
            dedup_compress = static_cast<int8_t>(to_int(plus_operand(argc, argv, letter)));
            if (dedup_compress < 0) dedup_compress = 0;
            if (dedup_compress > 100) dedup_compress = 100;
            add_splash("\tDedupe within %d percent.\n", dedup_compress);
            break;
        default:
            printf("Unsupported Plus option -> %s <-\n", arg);
            exit(0);
    }
}

void check_streams(long long n, int code_max, int code_u) {
    if (n > MAXSTREAMS) {
        printf("Invalid options: maximum streams for ");
        printf("throughput is MAXSTREAMS\n");
        exit(code_max);
    }
    if (Uflag) fail(code_u, "Can not run throughput tests with unmount & remounts.\n");
}

}  // namespace

void add_splash(const char *fmt, ...) {
    if (splash_line >= SPLASH_LINES) return;
    va_list ap;
    va_start(ap, fmt);
    char *line = splash[splash_line++];
    int n = vsnprintf(line, SPLASH_WIDTH, fmt, ap);
    va_end(ap);
    // A line cut to fit keeps its closing newline, so the next one does not
    // run into it.
    size_t len = strlen(fmt);
    if (n >= SPLASH_WIDTH && len && fmt[len - 1] == '\n') line[SPLASH_WIDTH - 2] = '\n';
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

void parse_options(int argc, char **argv) {
    int c;
    while ((c = getopt(argc, argv, option_letters)) != -1) {
        switch (c) {
            // ---- Sizes, records and strides ----
            case 's': {
                if (s_count >= MAX_SIZES)
                    fail(EXIT_TOO_MANY_SIZES, "Error: at most %d -s options can be given\n",
                         MAX_SIZES);
                // A size whose byte count does not fit in 64 bits is
                // refused: saturated or wrapped, it would run a test of
                // nothing and report its zeros as a result.
                kilobytes64 = kb_size("-s", optarg);
                if (kilobytes64 <= 0) kilobytes64 = 512;
                s_range[s_count++] = kilobytes64;
                max_file_size = kilobytes64;
                min_file_size = s_range[0];
                sflag++;
                add_splash("\tFile size set to %lld KB\n", kilobytes64);
                break;
            }
            case 'r':
                if (r_count >= MAX_SIZES)
                    fail(EXIT_TOO_MANY_SIZES, "Error: at most %d -r options can be given\n",
                         MAX_SIZES);
                reclen = byte_size("-r", optarg);
                if (reclen <= 0) reclen = 4096;
                r_range[r_count++] = reclen;
                max_rec_size = reclen;
                min_rec_size = r_range[0];
                rflag++;
                if (max_rec_size > MAXBUFFERSIZE) record_size_error(max_rec_size);
                add_splash("\tRecord Size %lld KB\n", reclen / 1024);
                break;
            case 'n':
                minimum_file_size = kb_size("-n", optarg);
                if (minimum_file_size < 4) minimum_file_size = 4;
                if (minimum_file_size < page_size / 1024) minimum_file_size = page_size / 1024;
                nflag = 1;
                add_splash("\tUsing minimum file size of %lld kilobytes.\n", minimum_file_size);
                break;
            case 'g':
                maximum_file_size = kb_size("-g", optarg);
                if (maximum_file_size < 4) maximum_file_size = 4;
                gflag = 1;
                add_splash("\tUsing maximum file size of %lld kilobytes.\n", maximum_file_size);
                break;
            case 'y':
                min_rec_size = byte_size("-y", optarg);
                if (min_rec_size <= 0) min_rec_size = 4096;
                yflag = 1;
                add_splash("\tUsing Minimum Record Size %lld KB\n", min_rec_size / 1024);
                break;
            case 'q':
                max_rec_size = byte_size("-q", optarg);
                if (max_rec_size <= 0) max_rec_size = MAXBUFFERSIZE;
                if (max_rec_size > MAXBUFFERSIZE) record_size_error(max_rec_size);
                qflag = 1;
                add_splash("\tUsing Maximum Record Size %lld KB\n", max_rec_size / 1024);
                break;
            case 'z':
                NOCROSSflag = 1;
                add_splash("\tCross over of record size disabled.\n");
                break;
            case 'j':
                stride = to_int(optarg);
                if (stride < 0) stride = 0;
                stride_flag = 1;
                break;
            case 'S':
                cache_size = static_cast<uint32_t>(to_int(optarg) * 1024);
                if (cache_size == 0) cache_size = 1048576;
                break;
            case 'L':
                cache_line_size = static_cast<uint32_t>(to_int(optarg));
                if (cache_line_size == 0) cache_line_size = 32;
                break;

            // ---- Test selection and run shape ----
            case 'a':
                auto_mode = 1;
                aflag++;
                fetchon = 1;
                purge = 0;
                multi_buffer = 0;
                add_splash("\tAuto Mode\n");
                break;
            case 'A':
                auto_mode = 1;
                aflag++;
                fetchon = 1;
                purge = 0;
                multi_buffer = 0;
                RWONLYflag++;
                NOCROSSflag++;
                include_test[0]++;
                include_test[1]++;
                include_tflag++;
                add_splash("\tAuto Mode 2. This option is obsolete. Use -az -i0 -i1 \n");
                break;
            case 'i': {
                long long n = to_int(optarg);
                if (n < 0) n = 0;
                if (n > 8) fail(EXIT_TEST_NUMBER, "\tPread tests not available on this operating system.\n");
                include_test[n]++;
                include_tflag++;
                break;
            }
            case 'E':
                Eflag++;
                break;
            case 'U':
                if (trflag) fail(EXIT_U_AFTER_T, "Can not run throughput tests with unmount & remounts.\n");
                Uflag++;
                copy_path(mountname, sizeof mountname, optarg, "-U");
                break;

            // ---- I/O modes and data ----
            case 'f':
                if (mfflag) fail(EXIT_F_THEN_BIGF, "invalid options: -f and -F are mutually exclusive\n");
                fflag++;
                copy_path(filename, sizeof filename, optarg, "-f");
                if (strlen(optarg) + strlen(".DUMMY") >= NAME_LEN)
                    fail(EXIT_TOO_LONG, "Error: the argument of -f is longer than %zu characters\n",
                         NAME_LEN - 1 - strlen(".DUMMY"));
                snprintf(dummyfile[0], NAME_LEN, "%s.DUMMY", optarg);
                break;
            case 'w':
                no_unlink = 1;
                add_splash("\tSetting no_unlink\n");
                break;
            case 'o':
                oflag++;
                add_splash("\tSYNC Mode. \n");
                break;
            case 'c':
                include_close++;
                add_splash("\tInclude close in write timing\n");
                break;
            case 'e':
                include_flush++;
                add_splash("\tInclude fsync in write timing\n");
                break;
            case 'p':
                pflag++;
                purge = 1;
                fetchon = 0;
                add_splash("\tPurge Mode On\n");
                break;
            case 'm':
                mflag++;
                multi_buffer = 1;
                fetchon = 0;
                // A repeated -m keeps the area the first one obtained.
                if (!mbuffer) mbuffer = alloc_mem(MAXBUFFERSIZE, 0);
                if (!mbuffer) {
                    perror("Memory allocation failed:");
                    exit(EXIT_MBUFFER_ALLOC);
                }
                add_splash("\tMulti_buffer. Work area %d bytes\n", static_cast<int>(MAXBUFFERSIZE));
                break;
            case 'B':
                mmapflag++;
                mmapnsflag++;
                add_splash("\tUsing mmap files\n");
                break;
            case 'D':
                mmapflag++;
                mmapasflag++;
                mmapnsflag = 0;
                add_splash("\tUsing msync(MS_ASYNC) on mmap files\n");
                break;
            case 'G':
                mmapssflag++;
                mmapnsflag = 0;
                add_splash("\tUsing msync(MS_SYNC) on mmap files\n");
                break;
            case 'Z':
                mmap_mix = 1;
                add_splash("\tEnable mmap & file I/O mixing.\n");
                break;
            case 'W':
                file_lock = 1;
                add_splash("\tLock file when reading/writing.\n");
                break;
            case 'K':
                disrupt_flag = 1;
                add_splash("\tDisrupted read patterns selected.\n");
                break;
            case 'k':
                depth = to_int(optarg);
                if (depth < 0) depth = 0;
                no_copy_flag = 1;
                async_flag++;
                k_flag++;
                add_splash("\tPOSIX Async I/O (no bcopy). Depth %lld \n", depth);
                break;
            case 'H':
                h_flag++;
                depth = to_int(optarg);
                if (depth < 0) depth = 0;
                async_flag++;
                add_splash("\tPOSIX async I/O (with bcopy). Depth %lld\n", depth);
                break;
            case 'J':
                compute_time = static_cast<float>(static_cast<double>(to_int(optarg)) / 1000.0);
                if (compute_time < 0.0f)
                    compute_time = 0.0f;
                else
                    compute_flag = 1;
                jflag++;
                break;
            case 'X':
                compute_flag = 1;
                sverify = 2;
                w_traj_flag = 1;
                copy_path(write_traj_filename, sizeof write_traj_filename, optarg, "-X");
                traj_vers();
                w_traj_size();
                w_traj_fd = open_w_traj();
                if (!w_traj_fd) exit(EXIT_OPERAND);
                add_splash("\tUsing write telemetry file \"%s\"\n", write_traj_filename);
                break;
            case 'Y':
                compute_flag = 1;
                sverify = 2;
                r_traj_flag = 1;
                copy_path(read_traj_filename, sizeof read_traj_filename, optarg, "-Y");
                traj_vers();
                r_traj_size();
                r_traj_fd = open_r_traj();
                if (!r_traj_fd) exit(EXIT_OPERAND);
                add_splash("\tUsing read telemetry file \"%s\"\n", read_traj_filename);
                break;
            case 'Q':
                Q_flag++;
                add_splash("\tOffset/latency files enabled.\n");
                break;

            // ---- Verification and data content ----
            case 'V': {
                sverify = 0;
                verify = 1;
                unsigned byte = static_cast<unsigned>(to_int(optarg)) & 0xFF;
                set_pattern_byte(byte ? byte : static_cast<unsigned>(get_pattern()));
                add_splash("\tVerify Mode. Pattern %x\n", pattern);
                add_splash("\tPerformance measurements are invalid in this mode.\n");
                break;
            }

            // ---- Output and reporting ----
            case 'O':
                OPS_flag++;
                add_splash("\tOPS Mode. Output is in operations per second.\n");
                break;
            case 'N':
                MS_flag++;
                add_splash("\tMicroseconds/op Mode. Output is in microseconds per operation.\n");
                break;
            case 'R':
                Rflag++;
                add_splash("\tExcel chart generation enabled\n");
                break;
            case 'b':
                Rflag++;
                bif_flag++;
                copy_path(bif_filename, sizeof bif_filename, optarg, "-b");
                break;
            case 'M': {
                FILE *p = popen("uname -a", "r");
                if (!p) {
                    add_splash("\n\tError using popen() on uname\n");
                    add_splash("\t-M option suppressed.\n");
                    break;
                }
                char text[100] = {0};
                size_t got = fread(text, 1, 99, p);
                text[got] = '\0';
                pclose(p);
                if (char *nl = strchr(text, '\n')) *nl = '\0';
                add_splash("\n\tMachine = %s\n", text);
                break;
            }
            case 'C':
                Cflag++;
                break;
            case 'h':
                hflag++;
                show_help();
                exit(0);
            case 'v':
                show_version();
                exit(0);

            // ---- Throughput mode ----
            case 't':
                num_child = to_int(optarg);
                if (num_child <= 0) num_child = 8;
                if (num_child > MAXSTREAMS) {
                    printf("invalid options: maximum streams for throughput is MAXSTREAMS\n");
                    printf("Numchild %lld %s\n", num_child, optarg);
                    exit(EXIT_T_TOO_MANY);
                }
                if (Uflag) fail(EXIT_T_AFTER_U, "Can not run throughput tests with unmount & remounts.\n");
                maxt = mint = num_child;
                trflag++;
                break;
            case 'l':
                mint = to_int(optarg);
                if (mint <= 0) {
                    mint = 1;
                    num_child = 1;
                } else {
                    num_child = mint;
                }
                check_streams(mint, EXIT_L_TOO_MANY, EXIT_L_AFTER_U);
                lflag++;
                trflag++;
                break;
            case 'u':
                maxt = to_int(optarg);
                if (maxt <= 0) maxt = 1;
                check_streams(maxt, EXIT_U_TOO_MANY, EXIT_U_AFTER_U);
                uflag++;
                trflag++;
                break;
            case 'F': {
                if (fflag) fail(EXIT_BIGF_THEN_F, "invalid options: -f and -F are mutually exclusive\n");
                if (!trflag) fail(EXIT_BIGF_NO_T, "invalid options: must specify -t N before -F\n");
                mfflag++;
                filearray[0] = optarg;
                for (long long i = 1; i < maxt; i++) {
                    if (optind >= argc)
                        fail(EXIT_BIGF_NAMES, "invalid options: not enough filenames for %lld streams\n",
                             num_child);
                    filearray[i] = argv[optind++];
                }
                // Each name must also fit its stream's file name with the
                // ".DUMMY." suffix and the stream number.
                for (long long i = 0; i < (maxt > 1 ? maxt : 1); i++)
                    if (strlen(filearray[i]) > BIGF_NAME_MAX)
                        fail(EXIT_TOO_LONG, "Error: the argument of -F is longer than %zu characters\n",
                             BIGF_NAME_MAX);
                break;
            }
            case 'T':
                use_thread++;
                break;
            case 'x':
                xflag++;
                add_splash("\tStonewall disabled\n");
                break;
            case 'd':
                delay_start = to_int(optarg);
                if (delay_start < 0) delay_start = 0;
                break;
            case 'P':
                add_splash("\tProcessor binding not available in this version\n");
                break;

            // ---- The plus family and the rest ----
            case '+':
                plus_option(argc, argv, optarg);
                break;
            case 'I':
                direct_flag = 1;
                add_splash("\tDirect I/O enabled: test files are opened with O_DIRECT.\n");
                break;
            default:  // getopt has already complained about it
                break;
        }
    }
}
