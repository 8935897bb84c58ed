// Start-up, the checks after the options, and the choice of run.
#include "tamvel/run_control/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <vector>

#include "tamvel/cluster/cluster.h"
#include "tamvel/measure/clocks.h"
#include "tamvel/result_store/ledgra/ledgra.h"
#include "tamvel/results_files/results_files.h"
#include "tamvel/results/run_document.h"
#include "tamvel/result_store/store.h"
#include "tamvel/results/reports.h"
#include "tamvel/ground/config.h"
#include "tamvel/run_control/driver.h"
#include "tamvel/run_control/options.h"
#include "tamvel/ground/long_options.h"
#include "tamvel/run_control/output_files.h"
#include "tamvel/progress/progress.h"
#include "tamvel/run_control/abort_path.h"
#include "tamvel/single_stream/single_stream.h"
#include "tamvel/speed_check/speed_check.h"
#include "tamvel/test_data/test_data.h"
#include "tamvel/throughput/throughput.h"
#include "tamvel/transfer/async_engine.h"
#include "common/system_probe.h"

namespace {

// Lines the user reads; -+s silences them, never the errors.
#define SAY(...)                          \
    do {                                  \
        if (!silent) printf(__VA_ARGS__); \
    } while (0)

[[noreturn]] void fail(int code, const char *msg) {
    printf("%s", msg);
    exit(code);
}

// The depth of -k or -H must fit the ring, and every stream's ring buffers
// (depth records of the largest record length) the memory there is.
void check_async_depth() {
    if (depth > ASYNC_MAX_DEPTH) {
        printf("\n\tAn I/O depth of %lld is more than the %lld requests a ring takes.\n", depth, ASYNC_MAX_DEPTH);
        exit(EXIT_DEPTH_LIMIT);
    }
    long long record = aflag ? std::max(reclen, max_rec_size) : reclen;
    if (w_traj_flag || r_traj_flag) record = MAXBUFFERSIZE;
    const long long streams = trflag && !distributed ? std::max(1LL, static_cast<long long>(num_child)) : 1;
    const long long per_stream = async_depth(depth) * record;
    const long long available = fsbench::meminfo_bytes("MemAvailable");
    if (available > 0 && per_stream > available / streams) {
        printf(
            "\n\tThe I/O buffers of depth %d by %lld-byte records (%lld KB per stream, %lld streams) do not fit "
            "the %lld KB of memory available.\n",
            async_depth(depth), record, per_stream / 1024, streams, available / 1024);
        exit(EXIT_DEPTH_MEMORY);
    }
}

// Two buffers of 2 x cache_size + 16 MiB, each started at the next multiple
// of cache_size strictly above the allocation.
char *aligned_buffer() {
    char *p = alloc_mem(2LL * cache_size + MAXBUFFERSIZE, 0);
    if (!p) {
        perror("Memory allocation failed:");
        exit(EXIT_MAIN_ALLOC);
    }
    uintptr_t a = reinterpret_cast<uintptr_t>(p) + cache_size;
    return reinterpret_cast<char *>(a & ~(static_cast<uintptr_t>(cache_size) - 1));
}

void compute_time_lines() {
    if (!compute_flag) return;
    const bool rt = r_traj_flag, wt = w_traj_flag, j = jflag;
    if (!rt && !wt) {
        if (j) SAY("\tCompute time %f seconds for reads and writes.\n", compute_time);
    } else if (rt && !wt) {
        if (r_traj_items == 3) {
            SAY("\tCompute time from telemetry files for reads.\n");
            if (j) SAY("\tCompute time %f seconds for writes.\n", compute_time);
        } else if (j) {
            SAY("\tCompute time %f seconds for reads.\n", compute_time);
            SAY("\tCompute time %f seconds for writes.\n", compute_time);
        }
    } else if (wt && !rt) {
        if (w_traj_items == 3) {
            SAY("\tCompute time from telemetry files for writes.\n");
            if (j) SAY("\tCompute time %f seconds for reads.\n", compute_time);
        } else if (j) {
            SAY("\tCompute time %f seconds for writes.\n", compute_time);
            SAY("\tCompute time %f seconds for reads.\n", compute_time);
        }
    } else {
        if (r_traj_items == 3)
            SAY("\tCompute time from telemetry files for reads.\n");
        else if (j)
            SAY("\tCompute time %f seconds for reads.\n", compute_time);
        else
            SAY("\tNo compute time for reads.\n");
        if (w_traj_items == 3)
            SAY("\tCompute time from telemetry files for writes.\n");
        else if (j)
            SAY("\tCompute time %f seconds for writes.\n", compute_time);
        else
            SAY("\tNo compute time for writes.\n");
    }
}

void telemetry_conflicts() {
    const bool either = w_traj_flag || r_traj_flag;
    if (either) {
        for (int i = 2; i <= 8; i++)
            if (!(i == 8 && seq_mix)) include_test[i] = 0;
        if (r_traj_flag && include_test[1] == 0) {
            include_test[0] = 1;
            include_test[1] = 1;
            include_tflag = 1;
        }
        if (w_traj_flag && include_test[0] == 0) {
            include_test[0] = 1;
            include_tflag = 1;
        }
    }
    if (w_traj_flag && w_traj_fsize != 0) kilobytes64 = w_traj_fsize / 1024;
    if (r_traj_flag && r_traj_fsize != 0) kilobytes64 = r_traj_fsize / 1024;
    if (!either) return;
    if (sverify == 0) fail(EXIT_CONFLICT, "\n\tFull verification not supported in telemetry mode.\n");
    if (disrupt_flag) fail(EXIT_CONFLICT, "\n\tDisrupt not supported in telemetry mode.\n");
    if (aflag) fail(EXIT_CONFLICT, "\n\tAuto mode not supported in telemetry mode.\n\tTry:   -i 0 -i 1 \n\n");
    if (sflag && w_traj_flag) fail(EXIT_CONFLICT, "\n\tSize of file is determined by telemetry file.\n");
    if (rflag && w_traj_flag) fail(EXIT_CONFLICT, "\n\tRecord size of file is determined by telemetry file.\n");
    if (stride_flag) fail(EXIT_CONFLICT, "\n\tStride size is determined by telemetry file.\n");
}

// The directory of the spreadsheet file must take a new file, and the name
// must not be a directory.
void check_xls_place(const char *name) {
    char dir[NAME_LEN];
    snprintf(dir, sizeof dir, "%s", name);
    char *slash = strrchr(dir, '/');
    if (slash == nullptr)
        snprintf(dir, sizeof dir, ".");
    else if (slash == dir)
        dir[1] = '\0';
    else
        *slash = '\0';
    struct stat st;
    const bool is_dir = stat(name, &st) == 0 && S_ISDIR(st.st_mode);
    if (is_dir || access(dir, W_OK | X_OK) != 0) {
        const int err = is_dir ? EISDIR : errno;
        printf("Error opening file %s\n", name);
        fprintf(stderr, "%s: %s\n", name, strerror(err));
        exit(EXIT_XLS_CREATE);
    }
}

}  // namespace

void find_external_mon(char *start, char *stop) {
    start[0] = '\0';
    stop[0] = '\0';
    if (const char *s = getenv("IMON_START")) snprintf(start, 256, "%s", s);
    if (const char *s = getenv("IMON_STOP")) snprintf(stop, 256, "%s", s);
}

void record_command_line(int argc, char **argv) {
    size_t len = 0;
    command_line[0] = '\0';
    SAY("\tCommand line used:");
    for (int i = 0; i < argc; i++) {
        SAY(" %s", argv[i]);
        size_t n = strlen(argv[i]);
        // The word, its blank and the closing NUL must fit.
        if (len + n + 1 + 1 > sizeof command_line) {
            SAY("Command line too long to save completely.\n");
            break;
        }
        memcpy(command_line + len, argv[i], n);
        command_line[len + n] = ' ';
        len += n + 1;
        command_line[len] = '\0';
    }
    SAY("\n");
}

namespace {

// The start of the process, up to the command line: the clocks, the mode
// lines' banner, the long options (out of a copy of argv, which the short
// options are then read from), the results document, the up-calls and the
// interrupt handling, and the two buffers. Returns the copy's count.
int before_the_options(int argc, char **argv, std::vector<char *> &parse_argv) {
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    gethostname(controlling_host_name, sizeof controlling_host_name - 1);
    controlling_host_name[sizeof controlling_host_name - 1] = '\0';
    sc_clk_tck = clk_tck();
    for (auto &f : filearray) f = tfile;
    base_time = static_cast<int>(time_so_far());
    myid = getpid();
    get_resolution();
    time_t start = time(nullptr);
    find_external_mon(imon_start, imon_stop);

    add_splash("\tTamvel: Performance Test of File I/O\n");
    add_splash("\t%s\n\t%s\n", version_text, compiled_text);
    add_splash("\t\tBuild: %s \n\n", build_name);
    char when[32];
    add_splash("\tRun began: %s\n", ctime_r(&start, when));

    argcsave = argc;
    argvsave = argv;
    // The long options come out of a copy: the command line shown and
    // recorded stays the one given. They are read before the interrupt
    // signals are taken, so that from then on every way the run ends
    // writes the results files it names.
    parse_argv.assign(argv, argv + argc + 1);
    int parse_argc = argc;
    take_long_options(parse_argc, parse_argv.data());
    send_text_to_standard_error();
    results_start(argc, argv);
    install_throughput_hooks();
    install_cluster_hooks();
    install_signal_handling();

    buffer = aligned_buffer();
    mainbuffer = buffer;
    buffer1 = aligned_buffer();
    dedup_ibuf = buffer1;
    touch_dedup(buffer1, MAXBUFFERSIZE);
    dedup_temp = mainbuffer;
    fetchon++;
    snprintf(filename, sizeof filename, "%s", default_filename);
    snprintf(dummyfile[0], sizeof dummyfile[0], "%s.DUMMY", default_filename);

    if (argc == 1) {
        printf("\tUsage: For usage information type tamvel -h \n\n");
        exit(0);
    }
    return parse_argc;
}

// The checks of the combination in their fixed order (each conflict ends
// the program with its own code), the mode lines, the command line and the
// resolutions, and the sizes the run starts from.
void after_the_options() {
    check_output_files();
    // A cluster's clients are started once for a run, and a telemetry file
    // is read once: neither can be measured again in the same process.
    if (repeat_count > 1 && distributed)
        fail(EXIT_CONFLICT, "tamvel: --repeat is not for cluster runs (-+m): their clients are started once\n");
    if (repeat_count > 1 && (r_traj_flag || w_traj_flag))
        fail(EXIT_CONFLICT, "tamvel: --repeat is not for telemetry files (-X, -Y): they are read once\n");
    // Inside a Slurm allocation the clients are its task slots.
    if (slurm_workdir[0]) {
        if (distributed)
            fail(EXIT_CONFLICT, "tamvel: --slurm makes its own client list: it does not go with -+m or -+c\n");
        if (!trflag) fail(EXIT_CONFLICT, "tamvel: --slurm is a throughput run: give -t N\n");
        if (repeat_count > 1)
            fail(EXIT_CONFLICT, "tamvel: --repeat is not for cluster runs (--slurm): their clients are started once\n");
        clients_found = read_slurm_allocation(slurm_workdir);
        name_master_for_nodes();
        distributed = 1;
        master_tamvel = 1;
        client_tamvel = 0;
        add_splash("\tNetwork distribution mode enabled.\n");
        if (clients_found < maxt) {
            printf("tamvel: -t %lld needs %lld task slots; the allocation has %d\n", maxt, maxt, clients_found);
            exit(EXIT_CLIENTS);
        }
    }
    // Phases and passes bounded by time; shifted reads, a throughput run's.
    if (runtime_seconds > 0) {
        // A single stream times its write, read and random passes; the
        // other tests walk their file in a way a lap would not repeat.
        bool others = !include_tflag;
        for (int n = 3; n <= 8; n++) others = others || include_test[n] != 0;
        if (!trflag && others)
            fail(EXIT_CONFLICT,
                 "tamvel: --runtime times the write, read and random tests of a single stream: select them with -i 0, "
                 "-i 1 and -i 2 only\n");
        if (compute_flag)
            fail(EXIT_CONFLICT,
                 "tamvel: --runtime does not go with -J: the figures leave out the delays a window holds\n");
        if (r_traj_flag || w_traj_flag)
            fail(EXIT_CONFLICT,
                 "tamvel: --runtime does not go with telemetry files (-X, -Y): they give each record once\n");
        const char *what = trflag ? "phases" : "passes";
        if (ramp_seconds > 0)
            add_splash("\tTimed %s: each runs %.0f s, after %.0f s untimed\n", what, runtime_seconds, ramp_seconds);
        else
            add_splash("\tTimed %s: each runs %.0f s\n", what, runtime_seconds);
    }
    if (shift_reads) {
        if (!trflag || mint < 2)
            fail(EXIT_CONFLICT, "tamvel: --shift-reads needs a throughput run of 2 or more streams (-t N)\n");
        add_splash("\tShifted reads: each stream reads the file the next stream wrote\n");
    }
    // A master's ports may move, and its run has a token of its own.
    if (distributed && master_tamvel) take_port_setting();
    if (distributed && master_tamvel && !speed_code && !make_cluster_token())
        fail(EXIT_CLUSTER_START, "Master: no random source for the run's token\n");
    if (speed_code) {
        do_speed_check(client_tamvel);
        exit(0);
    }
    if (r_count > 1) {
        aflag = 1;
        rflag = 0;
        NOCROSSflag = 1;
    }
    if (s_count > 1) {
        aflag = 1;
        sflag = 0;
        NOCROSSflag = 1;
    }
    for (int i = 0; i < splash_line; i++) SAY("%s", splash[i]);
    record_command_line(argcsave, argvsave);
    if (pflag) alloc_pbuf();
    if (distributed && master_tamvel && clients_found < maxt)
        fail(EXIT_CLIENTS, "You can not specify more threads/processes than you have in the client file list\n");
    if (!OPS_flag && !MS_flag) SAY("\tOutput is in Kbytes/sec\n");
    if (min_rec_size > max_rec_size) {
        printf("Error: minimum record size %lld KB is greater than maximum record size %lld KB\n ", min_rec_size / 1024,
               max_rec_size / 1024);
        exit(EXIT_RECSIZE);
    }
    orig_min_rec_size = min_rec_size;
    orig_max_rec_size = max_rec_size;
    compute_time_lines();
    telemetry_conflicts();
    if (trflag && MS_flag) fail(EXIT_CONFLICT, "\n\tMicrosecond mode not supported in throughput mode.\n");
    if (trflag && (auto_mode || aflag || yflag || qflag || nflag || gflag))
        fail(EXIT_CONFLICT, "\n\tCan not mix throughput mode and auto-mode flags.\n");
    if (fflag && trflag) fail(EXIT_CONFLICT, "\n\tYou must use -F when using multiple threads or processes.\n");
    if (aflag && mfflag) fail(EXIT_CONFLICT, "\n\tYou must use -f when using auto mode.\n");
    if (async_flag) {
        if (mmapflag) fail(EXIT_ASYNC_MMAP, "\n\tSorry ... Only mmap or async but not both\n");
        if (!async_available()) fail(EXIT_ASYNC, "\n\tSorry ... This version does not support async I/O\n");
        check_async_depth();
    }
    if (include_tflag)
        for (int i = 0; i <= 8; i++)
            if (include_test[i]) include_mask |= 1LL << i;
    if ((dedup || dedup_interior) && diag_v) fail(EXIT_DEDUP_DIAG, "\n\tCan not do both -+d and -+w\n");
    if (!aflag && !rflag) max_rec_size = min_rec_size;
    init_record_sizes(min_rec_size, max_rec_size);

    SAY("\tTime Resolution = %1.6f seconds.\n", time_res);
    SAY("\tProcessor cache size set to %ld Kbytes.\n", static_cast<long>(cache_size / 1024));
    SAY("\tProcessor cache line size set to %ld bytes.\n", static_cast<long>(cache_line_size));
    SAY("\tFile stride size set to %lld * record size.\n", stride);
    if (!rflag) reclen = 4096;

    const char *who = use_thread ? "thread" : "process";
    if (uflag && !lflag) mint = num_child = 1;
    if (lflag && !uflag) maxt = mint;
    if (uflag || lflag) {
        SAY("\tMin %s = %lld \n", who, mint);
        SAY("\tMax %s = %lld \n", who, maxt);
    }
    if (trflag)
        SAY("\tThroughput test with %lld %s\n", num_child,
            num_child > 1 ? (use_thread ? "threads" : "processes") : who);
    numrecs64 = mul64(kilobytes64, 1024) / reclen;

    const long long fill_len = reclen < static_cast<long long>(cache_size) ? reclen : cache_size;
    if (verify) {
        fill_buffer(buffer, fill_len, pattern, sverify, 0);
        if (pflag) fill_buffer(pbuffer, fill_len, pattern, sverify, 0);
        if (mflag) fill_buffer(mbuffer, fill_len, pattern, sverify, 0);
    } else {
        memset(buffer, 0, static_cast<size_t>(fill_len));
    }
    orig_size = kilobytes64;

    // A single run of a record longer than its file would move nothing and
    // report zeros as its result (a telemetry file brings its own lengths).
    if (!trflag && !aflag && !w_traj_flag && !r_traj_flag && mul64(kilobytes64, 1024) < reclen) {
        printf("Error: record length %lld is greater than filesize %lld KB\n ", reclen, kilobytes64);
        exit(EXIT_RECSIZE);
    }
    // The spreadsheet is written at the very end: a directory it cannot be
    // created in is said now, not after hours of tests.
    if (bif_flag) check_xls_place(bif_filename);
}

// The end of a run that went its whole way: the files closed and removed,
// the tables, the results files; returns the exit status.
int after_the_run() {
    finish_run();
    if (r_traj_flag && r_traj_fd) fclose(r_traj_fd);
    if (w_traj_flag && w_traj_fd) fclose(w_traj_fd);
    r_traj_fd = w_traj_fd = nullptr;
    close_latency_files();
    const bool removed = no_unlink || remove_test_file(dummyfile[0]) == 0;
    if (repeat_count > 1 && !silent) results_print_repetitions();
    SAY("\ntamvel test complete.\n");
    report_resolution_problem();
    if (Rflag && !trflag) dump_excel();
    // Results that did not reach their files, or a file left behind, are
    // a failed run whatever the tables showed.
    int status = results_failed() ? EXIT_RESULTS_FILE : removed ? 0 : EXIT_REMOVE_FAILED;
    if (status != 0)
        write_result_files("failed", status, 0);
    else if (write_result_files("complete", 0, 0) != 0)
        status = EXIT_RESULTS_FILE;
    return status;
}

}  // namespace

int tamvel_main(int argc, char **argv) {
    static std::vector<char *> parse_argv;
    const int parse_argc = before_the_options(argc, argv, parse_argv);
    auto_mode = 0;
    pattern = (static_cast<uint32_t>(get_pattern()) & 0xFF) * 0x01010101u;

    parse_options(parse_argc, parse_argv.data());
    after_the_options();

    // ---- The run ----
    results_run_starting();
    // What a measurement changes as it goes, put back for each repetition.
    const long long first_min_rec = min_rec_size, first_max_rec = max_rec_size;
    const long long first_kilobytes = kilobytes64, first_reclen = reclen, first_streams = num_child;
    // A cluster's streams run on its clients: no progress line here, only
    // a batch log's status lines, from the counts the clients send.
    const bool cluster = trflag && distributed;
    if (!cluster || (status_interval_s > 0 && !client_tamvel && !isatty(STDERR_FILENO))) progress_start();
    // A run of several rows or stream counts also shows its whole time left.
    if (progress_shown() && !distributed && (aflag || (trflag && maxt > mint) || repeat_count > 1)) {
        long long kb = 0, passes = 0;
        if (trflag)
            throughput_plan(mint, maxt, kb, passes);
        else
            single_stream_plan(kb, passes);
        const double rest = restf ? static_cast<double>(rest_val) : 0.0;
        progress_run_plan(kb * repeat_count, passes * repeat_count, trflag ? 2.0 + rest : rest);
    }
    // A run bounded by time says before its first test how long it takes:
    // each pass or phase its ramp and window, each phase its rest after.
    if (runtime_seconds > 0) {
        long long kb = 0, passes = 0;
        if (trflag)
            throughput_plan(mint, maxt, kb, passes);
        else
            single_stream_plan(kb, passes);
        passes *= repeat_count;
        const double each = runtime_seconds + ramp_seconds + (trflag ? 2.0 : 0.0);
        char whole[24];
        progress_left_text(whole, sizeof whole, static_cast<long long>(static_cast<double>(passes) * each + 0.5));
        printf("\tTimed run: %lld %s of %.0f s each, about %s in all\n", passes, trflag ? "phases" : "passes",
               runtime_seconds + ramp_seconds, whole);
    }
    for (int r = 1; r <= repeat_count; r++) {
        current_repetition = r;
        if (r > 1) {
            min_rec_size = orig_min_rec_size = first_min_rec;
            max_rec_size = orig_max_rec_size = first_max_rec;
            kilobytes64 = first_kilobytes;
            reclen = first_reclen;
            num_child = first_streams;
            current_x = current_y = 0;
            max_x = max_y = 0;
        }
        if (repeat_count > 1) {
            fprintf(stderr, "Repetition %d of %d\n", r, repeat_count);
            printf("\nRepetition %d of %d\n", r, repeat_count);
        }
        if (trflag) {
            multi_throughput_test(mint, maxt);
        } else if (aflag) {
            print_header();
            auto_test();
        } else {
            print_header();
            begin(kilobytes64, reclen);
        }
    }
    return after_the_run();
}
