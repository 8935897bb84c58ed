// The configuration variables with their defaults, and the help and version
// texts.
#include "tamvel/ground/config.h"

#include <cstring>

// Every scalar setting once: its type, its name and its default. Both the
// definitions and restore_config_defaults are made from this table, so the
// two cannot drift apart.
#define SCALAR_SETTINGS(S)                                                               \
    /* ---- Sizes, records and strides ---- */                                           \
    S(long long, kilobytes64, 512)           /* file size of a single run, KB */         \
    S(long long, reclen, 1024)               /* record length, bytes (4096 unless -r) */ \
    S(long long, numrecs64, 512)             /* records in the file */                   \
    S(long long, min_file_size, 64)          /* smallest file of automatic mode, KB */   \
    S(long long, max_file_size, 524288)      /* largest file of automatic mode, KB */    \
    S(long long, min_rec_size, 4096)         /* smallest record of automatic mode */     \
    S(long long, max_rec_size, 16777216)     /* largest record of automatic mode */      \
    S(long long, orig_min_rec_size, 4096)    /* copies taken after parsing */            \
    S(long long, orig_max_rec_size, 16777216)                                            \
    S(long long, minimum_file_size, 0)       /* -n */                                    \
    S(long long, maximum_file_size, 0)       /* -g */                                    \
    S(long long, xover, 16384)               /* above it small records are skipped */    \
    S(int, multiplier, 2)                    /* factor between sizes of automatic mode */ \
    S(long long, stride, 17)                 /* stride of the strided read, records */   \
    S(long long, page_size, 4096)                                                        \
    S(uint32_t, cache_size, 1048576)                                                     \
    S(uint32_t, cache_line_size, 32)                                                     \
    S(flag8, sflag, 0) S(flag8, rflag, 0) S(flag8, nflag, 0) S(flag8, gflag, 0)          \
    S(flag8, yflag, 0) S(flag8, qflag, 0) S(flag8, NOCROSSflag, 0) S(flag8, stride_flag, 0) \
    S(int, s_count, 0) S(int, r_count, 0)                                                \
    /* ---- Test selection and run shape ---- */                                         \
    S(flag8, auto_mode, 0) S(flag8, aflag, 0) S(flag8, RWONLYflag, 0) S(flag8, Eflag, 0) \
    S(flag8, noretest, 0) S(flag8, restf, 0) S(flag8, Uflag, 0)                          \
    S(int, rest_val, 0)                      /* -+q pause between tests, seconds */      \
    S(flag8, include_tflag, 0)                                                           \
    S(long long, include_mask, 0)            /* bit N: test N selected */                \
    /* ---- I/O modes and data ---- */                                                   \
    S(flag8, fflag, 0) S(flag8, no_unlink, 0) S(flag8, oflag, 0) S(flag8, odsync, 0)     \
    S(flag8, include_close, 0) S(flag8, include_flush, 0)                                \
    S(flag8, pflag, 0) S(flag8, purge, 0) S(flag8, mflag, 0) S(flag8, multi_buffer, 0)   \
    S(flag8, mmapflag, 0) S(flag8, mmapnsflag, 0) S(flag8, mmapasflag, 0)                \
    S(flag8, mmapssflag, 0) S(flag8, mmap_mix, 0)                                        \
    S(flag8, file_lock, 0) S(flag8, rlocking, 0) S(flag8, share_file, 0)                 \
    S(flag8, disrupt_flag, 0) S(flag8, unbuffered, 0)                                    \
    S(long long, depth, 0)                   /* -k, -H */                                \
    S(flag8, no_copy_flag, 0) S(flag8, async_flag, 0) S(flag8, k_flag, 0) S(flag8, h_flag, 0) \
    S(float, compute_time, 0.0f)             /* -J, seconds */                           \
    S(flag8, compute_flag, 0) S(flag8, jflag, 0)                                         \
    S(flag8, w_traj_flag, 0) S(flag8, r_traj_flag, 0)                                    \
    S(flag8, Q_flag, 0)                                                                  \
    S(long long, fetchon, 0)                 /* raised to 1 at start-up */               \
    S(int, direct_flag, 0)                                                               \
    /* ---- Verification and data content ---- */                                       \
    S(flag8, verify, 1)                                                                  \
    S(int8_t, sverify, 1)                    /* 0 full, 1 first word of each page, 2 read only */ \
    S(uint32_t, pattern, 0)                                                              \
    S(flag8, diag_v, 0) S(flag8, X_flag, 0) S(flag8, Z_flag, 0)                          \
    S(int8_t, dedup, 0) S(int8_t, dedup_interior, 0) S(int8_t, dedup_compress, 0)        \
    /* ---- Output and reporting ---- */                                                 \
    S(flag8, OPS_flag, 0) S(flag8, MS_flag, 0) S(flag8, Rflag, 0) S(flag8, bif_flag, 0)  \
    S(flag8, cpuutilflag, 0) S(flag8, silent, 0) S(flag8, Cflag, 0) S(flag8, hflag, 0)   \
    /* ---- Throughput mode ---- */                                                      \
    S(flag8, trflag, 0) S(flag8, lflag, 0) S(flag8, uflag, 0) S(flag8, mfflag, 0)        \
    S(flag8, use_thread, 0) S(flag8, xflag, 0) S(flag8, seq_mix, 0) S(flag8, Kplus_flag, 0) \
    S(flag8, aggflag, 0) S(flag8, L_flag, 0)                                             \
    S(long long, num_child, 0) S(long long, mint, 0) S(long long, maxt, 0)               \
    S(long long, delay_start, 0)             /* -d, microseconds */                      \
    S(int, pct_read, 0)                                                                  \
    S(int, Kplus_readers, 0)                                                             \
    /* ---- Cluster mode and speed check ---- */                                         \
    S(int, clients_found, 0)                                                             \
    S(flag8, distributed, 0) S(flag8, master_tamvel, 0) S(flag8, client_tamvel, 0)       \
    S(flag8, speed_code, 0) S(flag8, master_name_given, 0)                              \
    S(int, proto_version, 21)                                                            \
    /* ---- Names and texts ---- */                                                      \
    S(int, splash_line, 0)

// The arrays and texts, all empty at the start: their definitions below
// carry no default, and restore_config_defaults clears them.
#define CLEARED_SETTINGS(C)                                                              \
    C(s_range) C(r_range) C(include_test) C(mountname) C(write_traj_filename)            \
    C(read_traj_filename) C(bif_filename) C(filearray) C(client_filename)                \
    C(controlling_host_name) C(filename) C(dummyfile) C(splash) C(command_line)

#define DEFINE_SETTING(type, name, value) type name = value;
SCALAR_SETTINGS(DEFINE_SETTING)
#undef DEFINE_SETTING

long long s_range[MAX_SIZES], r_range[MAX_SIZES];  // sizes of repeated -s and -r
long long include_test[50];   // -i counters by test number
char mountname[NAME_LEN];     // -U
char write_traj_filename[NAME_LEN], read_traj_filename[NAME_LEN];
char bif_filename[NAME_LEN];
char *filearray[MAXSTREAMS];
char client_filename[256];
char controlling_host_name[256];

#define DEFAULT_TFILE "tamvel"  // the stem of the stream files
char tfile[8] = DEFAULT_TFILE;

// ---- Names and texts ----
#if defined(__linux__)
const char *build_name = "Linux";
#elif defined(__APPLE__)
const char *build_name = "Darwin";
#else
const char *build_name = "POSIX";
#endif
const char *default_filename = "tamvel.tmp";
char filename[NAME_LEN];
char dummyfile[MAXSTREAMS][NAME_LEN];
char splash[SPLASH_LINES][SPLASH_WIDTH];
char command_line[COMMAND_LINE_LEN];

#define TAMVEL_VERSION "        Version $Revision: 3.311 $"
// The banner names the word size this binary really runs with.
#define TAMVEL_COMPILED \
    (__SIZEOF_POINTER__ == 8 ? "\tCompiled for 64 bit mode." : "\tCompiled for 32 bit mode.")

const char option_letters[] =
    "+ZQNIBDGCTOMREWovAxamwphcezKJ:j:k:V:r:t:s:f:F:d:l:u:U:S:L:H:+:P:i:b:X:Y:g:n:y:q: ";

const char *const version_text = TAMVEL_VERSION;
const char *const compiled_text = TAMVEL_COMPILED;

const char *const head1[] = {
    "       'Tamvel' Filesystem Benchmark Program",
    " ",
    TAMVEL_VERSION,
    TAMVEL_COMPILED,
    " ",
    "",
};

const char *const help[] = {
    "    Usage: tamvel [-s filesize_Kb] [-r record_size_Kb] [-f [path]filename] [-h]",
    "                  [-i test] [-E] [-p] [-a] [-A] [-z] [-Z] [-m] [-M] [-t children]",
    "                  [-l min_number_procs] [-u max_number_procs] [-v] [-R] [-x] [-o]",
    "                  [-d microseconds] [-F path1 path2...] [-V pattern] [-j stride]",
    "                  [-T] [-C] [-B] [-D] [-G] [-I] [-H depth] [-k depth] [-U mount_point]",
    "                  [-S cache_size] [-O] [-L cacheline_size] [-K] [-g maxfilesize_Kb]",
    "                  [-n minfilesize_Kb] [-N] [-Q] [-P start_cpu] [-e] [-c] [-b Excel.xls]",
    "                  [-J milliseconds] [-X write_telemetry_filename] [-w] [-W]",
    "                  [-Y read_telemetry_filename] [-y minrecsize_Kb] [-q maxrecsize_Kb]",
    "                  [-+u] [-+m cluster_filename] [-+d] [-+x multiplier] [-+p # ]",
    "                  [-+r] [-+t] [-+X] [-+Z] [-+w percent dedupable] [-+y percent_interior_dedup]",
    "                  [-+C percent_dedup_within]",
    " ",
    "           -a  Auto mode",
    "           -A  Auto2 mode",
    "           -b Filename  Create Excel worksheet file",
    "           -B  Use mmap() files",
    "           -c  Include close in the timing calculations",
    "           -C  Show bytes transferred by each child in throughput testing",
    "           -d #  Microsecond delay out of barrier",
    "           -D  Use msync(MS_ASYNC) on mmap files",
    "           -e  Include flush (fsync,fflush) in the timing calculations",
    "           -E  Run extension tests",
    "           -f filename  to use",
    "           -F filenames  for each process/thread in throughput test",
    "           -g #  Set maximum file size (in Kbytes) for auto mode (or #m or #g)",
    "           -G  Use msync(MS_SYNC) on mmap files",
    "           -h  help",
    "           -H #  Use POSIX async I/O with # async operations",
    "           -i #  Test to run (0=write/rewrite, 1=read/re-read, 2=random-read/write",
    "                 3=Read-backwards, 4=Re-write-record, 5=stride-read, 6=fwrite/re-fwrite",
    "                 7=fread/Re-fread, 8=random_mix, 9=pwrite/Re-pwrite, 10=pread/Re-pread",
    "                 11=pwritev/Re-pwritev, 12=preadv/Re-preadv)",
    "           -I  Use VxFS VX_DIRECT, O_DIRECT,or O_DIRECTIO for all file operations",
    "           -j #  Set stride of file accesses to (# * record size)",
    "           -J #  milliseconds of compute cycle before each I/O operation",
    "           -k #  Use POSIX async I/O (no bcopy) with # async operations",
    "           -K  Create jitter in the access pattern for readers",
    "           -l #  Lower limit on number of processes to run",
    "           -L #  Set processor cache line size to value (in bytes)",
    "           -m  Use multiple buffers",
    "           -M  Report uname -a output",
    "           -n #  Set minimum file size (in Kbytes) for auto mode (or #m or #g)",
    "           -N  Report results in microseconds per operation",
    "           -o  Writes are synch (O_SYNC)",
    "           -O  Give results in ops/sec.",
    "           -p  Purge on",
    "           -P #  Bind processes/threads to processors, starting with this cpu",
    "           -q #  Set maximum record size (in Kbytes) for auto mode (or #m or #g)",
    "           -Q  Create offset/latency files",
    "           -r #  record size in Kb",
    "              or -r #k .. size in Kb",
    "              or -r #m .. size in Mb",
    "              or -r #g .. size in Gb",
    "           -R  Generate Excel report",
    "           -s #  file size in Kb",
    "              or -s #k .. size in Kb",
    "              or -s #m .. size in Mb",
    "              or -s #g .. size in Gb",
    "           -S #  Set processor cache size to value (in Kbytes)",
    "           -t #  Number of threads or processes to use in throughput test",
    "           -T  Use POSIX pthreads for throughput tests",
    "           -u #  Upper limit on number of processes to run",
    "           -U  Mount point to remount between tests",
    "           -v  version information",
    "           -V #  Verify data pattern write/read",
    "           -w  Do not unlink temporary file",
    "           -W  Lock file when reading or writing",
    "           -x  Turn off stone-walling",
    "           -X filename  Write telemetry file. Contains lines with (offset reclen compute_time) in ascii",
    "           -y #  Set minimum record size (in Kbytes) for auto mode (or #m or #g)",
    "           -Y filename  Read  telemetry file. Contains lines with (offset reclen compute_time) in ascii",
    "           -z  Used in conjunction with -a to test all possible record sizes",
    "           -Z  Enable mixing of mmap I/O and file I/O",
    "           -+K Vesk special. Manual control of test 8.",
    "           -+m  Cluster_filename   Enable Cluster testing",
    "           -+d  File I/O diagnostic mode. (To troubleshoot a broken file I/O subsystem)",
    "           -+u  Enable CPU utilization output (Experimental)",
    "           -+x # Multiplier to use for incrementing file and record sizes",
    "           -+p # Percentage of mix to be reads",
    "           -+r Enable O_RSYNC|O_SYNC for all testing.",
    "           -+t Enable network performance test. Requires -+m ",
    "           -+n No retests selected.",
    "           -+k Use constant aggregate data set size.",
    "           -+q Delay in seconds between tests.",
    "           -+l Enable record locking mode.",
    "           -+L Enable record locking mode, with shared file.",
    "           -+B Sequential mixed workload.",
    "           -+D Enable O_DSYNC mode.",
    "           -+V Enable shared file. No locking.",
    "           -+U Windows Unbufferd I/O API (Very Experimental)",
    "           -+X Enable short circuit mode for filesystem testing ONLY",
    "               ALL Results are NOT valid in this mode.",
    "           -+Z Enable old data set compatibility mode. WARNING.. Published",
    "               hacks may invalidate these results and generate bogus, high",
    "               values for results.",
    "           -+w ## Percent of dedup-able data in buffers.",
    "           -+y ## Percent of dedup-able within & across files in buffers.",
    "           -+C ## Percent of dedup-able within & not across files in buffers.",
    "",
};

// Puts every variable above back to the value it is defined with, for a
// harness that parses many command lines in one process. A variable added
// above with a default needs its line here too.
void restore_config_defaults() {
#define RESTORE_SETTING(type, name, value) name = value;
    SCALAR_SETTINGS(RESTORE_SETTING)
#undef RESTORE_SETTING
#define CLEAR_SETTING(name) memset(&name, 0, sizeof name);
    CLEARED_SETTINGS(CLEAR_SETTING)
#undef CLEAR_SETTING
    memset(tfile, 0, sizeof tfile);
    memcpy(tfile, DEFAULT_TFILE, sizeof DEFAULT_TFILE);
}

// ---- Start-up state of the main process ----
int argcsave;
char **argvsave;
int base_time;          // wall clock at start, whole seconds
long long myid;         // process id of the main process
char *buffer, *mainbuffer;
char *buffer1, *dedup_ibuf, *dedup_temp;
char *mbuffer;          // -m work area
long long orig_size;    // kilobytes64 when the run starts
char imon_start[256], imon_stop[256];
