// Run control's ground: the configuration variables set from the command
// line, their limits and exit codes, and the start-up state of the main
// process. Every other subsystem reads its settings from here by these
// names. The parser is in options.h, the driver in driver.h.
#pragma once

#include <cstdint>
#include <cstdio>

typedef int8_t flag8;  // a truth value; +1 options add one to it

constexpr int MAXSTREAMS = 256;
constexpr long long MAXBUFFERSIZE = 16LL * 1024 * 1024;  // largest record length
constexpr int MAX_SIZES = 100;                           // entries of s_range, r_range
constexpr int SPLASH_LINES = 80;
constexpr int SPLASH_WIDTH = 80;
constexpr int NAME_LEN = 1000;
constexpr int COMMAND_LINE_LEN = 1024;

// Exit codes of run control.
enum RunExit {
    EXIT_MAIN_ALLOC = 1,
    EXIT_ABORT_FAILED = 3,  // a test that lost data ends through the abort path
    EXIT_L_TOO_MANY = 4,
    EXIT_L_AFTER_U = 5,
    EXIT_U_TOO_MANY = 6,
    EXIT_U_AFTER_U = 7,
    EXIT_MBUFFER_ALLOC = 8,
    EXIT_PBUF_ALLOC = 9,
    EXIT_F_THEN_BIGF = 10,
    EXIT_BIGF_THEN_F = 11,
    EXIT_BIGF_NO_T = 12,
    EXIT_BIGF_NAMES = 13,
    EXIT_T_TOO_MANY = 14,
    EXIT_T_AFTER_U = 15,
    EXIT_U_AFTER_T = 16,
    EXIT_CONFLICT = 17,
    EXIT_ASYNC_MMAP = 18,
    EXIT_ASYNC = 19,
    EXIT_DEDUP_DIAG = 20,
    EXIT_TOO_MANY_SIZES = 21,  // more -s or -r options than the lists hold
    EXIT_TOO_LONG = 22,        // a path longer than its buffer
    EXIT_RECSIZE = 23,
    EXIT_RESULTS_FILE = 94,    // a results file could not be written or closed
    EXIT_REMOVE_FAILED = 95,   // a test file could not be removed
    EXIT_REMOUNT_FAILED = 96,  // the unmount or mount of -U failed
    EXIT_SIZE_RANGE = 97,      // a size whose byte count does not fit in 64 bits
    EXIT_CLIENT_FILE = 178,
    EXIT_LIST_ALLOC = 180,
    EXIT_TEST_NUMBER = 183,
    EXIT_OPERAND = 200,
    EXIT_OPERAND_M = 201,
    EXIT_CLIENTS = 202,
    EXIT_OPERAND_K = 204,
    EXIT_DEPTH_LIMIT = 205,   // -k or -H above the ring's limit
    EXIT_DEPTH_MEMORY = 206,  // the ring buffers of -k or -H do not fit the memory available
    EXIT_ASYNC_RING = 207,    // a stream's ring could not be set up
    EXIT_SHIFT_READS = 208,   // --shift-reads: a stream cannot read its neighbour's file
};

// Size products wrap like the machine's 64-bit arithmetic instead of being
// undefined when a huge size is typed.
inline long long mul64(long long a, long long b) {
    return static_cast<long long>(static_cast<unsigned long long>(a) * static_cast<unsigned long long>(b));
}

// ---- Sizes, records and strides ----
extern long long kilobytes64;
extern long long reclen;
extern long long numrecs64;
extern long long min_file_size, max_file_size;
extern long long min_rec_size, max_rec_size;
extern long long orig_min_rec_size, orig_max_rec_size;
extern long long minimum_file_size, maximum_file_size;
extern long long xover;
extern int multiplier;
extern long long stride;
extern long long page_size;
extern uint32_t cache_size;
extern uint32_t cache_line_size;
extern flag8 sflag, rflag, nflag, gflag, yflag, qflag, NOCROSSflag, stride_flag;
extern long long s_range[MAX_SIZES], r_range[MAX_SIZES];
extern int s_count, r_count;

// ---- Test selection and run shape ----
extern flag8 auto_mode, aflag;  // -a (or -A): automatic mode
extern flag8 RWONLYflag;        // -A: rows of write and read only
extern flag8 Eflag;             // -E: the extension tests' heading
extern flag8 noretest;          // -+n: no second (re-) pass
extern flag8 restf;             // -+q: pause rest_val seconds between tests
extern flag8 Uflag;             // -U: remount mountname between tests
extern int rest_val;
extern long long include_test[50];
extern flag8 include_tflag;
extern long long include_mask;
extern char mountname[NAME_LEN];

// ---- I/O modes and data ----
extern flag8 fflag, no_unlink, oflag, odsync, include_close, include_flush;
extern flag8 pflag, purge, mflag, multi_buffer;
extern flag8 mmapflag, mmapnsflag, mmapasflag, mmapssflag, mmap_mix;
extern flag8 file_lock, rlocking, share_file, disrupt_flag, unbuffered;
extern long long depth;
extern flag8 no_copy_flag;  // -k: asynchronous I/O without the copy
extern flag8 async_flag;    // -k or -H: asynchronous I/O (refused at start-up)
extern flag8 k_flag;        // -k given (no-copy asynchronous I/O)
extern flag8 h_flag;        // -H given (asynchronous I/O with the copy); not hflag, which is -h
extern float compute_time;
extern flag8 compute_flag;  // a compute delay before each operation (-J, or a telemetry file)
extern flag8 jflag;         // -J given: compute_time is the user's
extern flag8 w_traj_flag, r_traj_flag;
extern char write_traj_filename[NAME_LEN], read_traj_filename[NAME_LEN];
extern flag8 Q_flag;
extern long long fetchon;  // prefetch the buffer into the cache before each test
extern int direct_flag;    // -I (or a cluster master's settings): test files opened O_DIRECT

// ---- Verification and data content ----
extern flag8 verify;
extern int8_t sverify;
extern uint32_t pattern;
extern flag8 diag_v;  // -+d: per-record diagnostic data, verified byte for byte
extern flag8 X_flag;  // -+X: short-circuit mode (pattern 0xBB), for file-system development only
extern flag8 Z_flag;  // -+Z: old data sets (pattern 0xA5)
extern int8_t dedup, dedup_interior, dedup_compress;

// ---- Output and reporting ----
extern flag8 OPS_flag, MS_flag;  // -O operations per second, -N microseconds per operation
extern flag8 Rflag, bif_flag;    // -R the tables at the end, -b the spreadsheet file too
extern flag8 cpuutilflag;        // -+u: CPU time and utilisation
extern flag8 silent;             // -+s: only errors and the timer warning
extern flag8 Cflag;              // -C: each stream's transfer in throughput runs
extern flag8 hflag;              // -h given (help); not h_flag, which is -H
extern char bif_filename[NAME_LEN];

// ---- Throughput mode ----
extern flag8 trflag;        // a throughput run (-t, -l or -u)
extern flag8 lflag, uflag;  // -l, -u: the range of stream counts
extern flag8 mfflag;        // -F: a file name per stream
extern flag8 use_thread;    // -T: streams are threads, not processes
extern flag8 xflag;         // -x: no stonewalling
extern flag8 seq_mix;       // -+B: sequential mixed workload
extern flag8 Kplus_flag;    // -+K: manual control of the mixed test's readers
extern flag8 aggflag;       // -+k: the -s size divided among the streams
extern flag8 L_flag;        // -+T: each stream keeps a log file Child_N.log
extern long long num_child, mint, maxt;
extern long long delay_start;
extern int pct_read;
extern int Kplus_readers;
extern char *filearray[MAXSTREAMS];
extern char tfile[8];

// ---- Cluster mode and speed check ----
extern char client_filename[256];
extern int clients_found;
extern flag8 distributed, master_tamvel, client_tamvel, speed_code;
extern char controlling_host_name[256];
extern flag8 master_name_given;  // -+h named the master
extern int proto_version;

// ---- Names and texts ----
extern const char *build_name;
extern const char *default_filename;
extern char filename[NAME_LEN];
extern char dummyfile[MAXSTREAMS][NAME_LEN];
extern char splash[SPLASH_LINES][SPLASH_WIDTH];
extern int splash_line;
extern char command_line[COMMAND_LINE_LEN];
extern const char *const help[];
extern const char *const head1[];
extern const char *const version_text;   // "        Version ..."
extern const char *const compiled_text;  // "\tCompiled for NN bit mode."

// The option letters as getopt takes them (a ':' after a letter that takes
// a value); the leading '+' keeps getopt from reordering the words, since
// -F and the plus family take words from the line themselves.
extern const char option_letters[];

// Puts the variables above back to their defaults (the start-up state below
// is left alone).
void restore_config_defaults();

// ---- Start-up state of the main process ----
extern int argcsave;
extern char **argvsave;
extern int base_time;
extern long long myid;
extern char *buffer, *mainbuffer;
extern char *buffer1, *dedup_ibuf, *dedup_temp;
extern char *mbuffer;
extern long long orig_size;
extern char imon_start[256], imon_stop[256];

// ---- Interrupt and abort path ----
// The abort routine: a test that cannot go on prints its message and calls
// this (sig < 0: its data was lost). Removes the test files, prints the
// report asked for and exits. Declared with the settings: every layer may
// end the run.
[[noreturn]] void signal_handler(int sig = 0);
