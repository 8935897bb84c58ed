// The configuration variables with their defaults, and the help and version
// texts.
#include "tamvel/run_control/config.h"

#include <cstring>

// ---- Sizes, records and strides ----
long long kilobytes64 = 512;         // file size of a single run, KB
long long reclen = 1024;             // record length, bytes (4096 unless -r)
// begin works this out again for each row as kilobytes * 1024 / rec, and the integer division
// drops a partial last record. The defaults here agree with that: 512 * 1024 / 1024 = 512.
long long numrecs64 = 512;           // records in the file
// An automatic run exits with EXIT_RECSIZE when this size, in bytes, is below min_rec_size. The
// defaults pass: 64 * 1024 = 65536 against 4096.
long long min_file_size = 64;        // smallest file of automatic mode, KB
long long max_file_size = 524288;    // largest file of automatic mode, KB
// This changes during a run: walk_rows raises it to 65536 at a file larger than xover and does not
// lower it again. single_stream_plan walks the same rows beforehand, so it saves the value and
// puts it back, or the real run would start from 64 KB records.
long long min_rec_size = 4096;       // smallest record of automatic mode, bytes
long long max_rec_size = 16777216;   // largest record of automatic mode, bytes
// walk_rows copies min_rec_size here before it can raise it, and counts the skipped rows from this
// copy. With 4096 the placeholders of a large file are 4, 8, 16 and 32 KB, since four halvings
// bring 65536 down to 4096.
long long orig_min_rec_size = 4096;  // copies taken after parsing
long long orig_max_rec_size = 16777216;
// Zero is not a bound: apply_size_bounds copies this over min_file_size only when nflag is set,
// and the next one over max_file_size only when gflag is.
long long minimum_file_size;         // -n
long long maximum_file_size;         // -g
// In KB, and the comparison is strict: a file of exactly 16384 KB still gets the small records,
// one of 32768 KB starts at 64 KB records. NOCROSSflag makes walk_rows overwrite this with
// max_file_size.
long long xover = 16384;             // above this file size small records are skipped
int multiplier = 2;                  // factor between sizes in automatic mode
long long stride = 17;               // stride of the strided read, records
long long page_size = 4096;
uint32_t cache_size = 1048576;
uint32_t cache_line_size = 32;
// Setting any of sflag, rflag, yflag, qflag or NOCROSSflag turns the xover rule off in walk_rows,
// so large files keep their small records.
flag8 sflag, rflag, nflag, gflag, yflag, qflag, NOCROSSflag, stride_flag;
long long s_range[MAX_SIZES], r_range[MAX_SIZES];  // sizes of repeated -s and -r
// An s_count above 1 also turns off the check that the smallest file size is not above the
// largest, because a list supplies its own sizes.
int s_count, r_count;

// ---- Test selection and run shape ----
flag8 auto_mode, aflag, RWONLYflag, Eflag, noretest, restf, Uflag;
int rest_val;                 // -+q pause between tests, seconds
long long include_test[50];   // -i counters by test number
// While this is 0, begin runs every test of the row and does not look at include_mask. When set,
// it also suppresses the advice after a row, which reads the timings of tests 0 and 1 and would
// find zeros if they were left out.
flag8 include_tflag;
// Tests 0 and 2 selected give 1 + 4 = 5. A test whose bit is clear still fills its place, with
// blanks in the table and zeros in the result store, so later columns stay aligned.
long long include_mask;       // bit N: test N selected
char mountname[NAME_LEN];     // -U

// ---- I/O modes and data ----
flag8 fflag, no_unlink, oflag, odsync, include_close, include_flush;
flag8 pflag, purge, mflag, multi_buffer;
// With mmapflag set and Eflag and RWONLYflag clear, print_header leaves the four fwrite and fread
// headings blank; async_flag does the same.
flag8 mmapflag, mmapnsflag, mmapasflag, mmapssflag, mmap_mix;
flag8 file_lock, rlocking, share_file, disrupt_flag, unbuffered;
long long depth;              // -k, -H
flag8 no_copy_flag, async_flag, k_flag, h_flag;
float compute_time;           // -J, seconds
flag8 compute_flag, jflag;
// Either flag makes begin show and store a record length of 0, while the tests themselves still
// receive the real one.
flag8 w_traj_flag, r_traj_flag;
char write_traj_filename[NAME_LEN], read_traj_filename[NAME_LEN];
flag8 Q_flag;
long long fetchon;            // raised to 1 at start-up
int direct_flag;

// ---- Verification and data content ----
flag8 verify = 1;
int8_t sverify = 1;           // 0 full, 1 first word of each page, 2 read only
uint32_t pattern;
flag8 diag_v, X_flag, Z_flag;
int8_t dedup, dedup_interior, dedup_compress;

// ---- Output and reporting ----
flag8 OPS_flag, MS_flag, Rflag, bif_flag, cpuutilflag, silent, Cflag, hflag;
char bif_filename[NAME_LEN];

// ---- Throughput mode ----
flag8 trflag, lflag, uflag, mfflag, use_thread, xflag, seq_mix, Kplus_flag, aggflag, L_flag;
// Loops over the streams in the abort path stop at both num_child and MAXSTREAMS, since tables
// such as dummyfile have only MAXSTREAMS entries.
long long num_child, mint, maxt;
long long delay_start;        // -d, microseconds
int pct_read;
int Kplus_readers;
char *filearray[MAXSTREAMS];
// The name takes 7 of the 8 bytes with its terminator, so a replacement can have at most 7
// characters.
char tfile[8] = "tamvel";

// ---- Cluster mode and speed check ----
char client_filename[256];
int clients_found;
// The abort path calls cleanup_children only when distributed and master_tamvel are both set. With
// distributed set it does not signal childids, which then hold client numbers and not process ids.
flag8 distributed, master_tamvel, client_tamvel, speed_code;
char controlling_host_name[256];
int proto_version = 21;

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
// On an abort without no_unlink, entries 1 to num_child - 1 are removed and then entry 0, whatever
// num_child is.
char dummyfile[MAXSTREAMS][NAME_LEN];
char splash[SPLASH_LINES][SPLASH_WIDTH];
int splash_line;
char command_line[COMMAND_LINE_LEN];

// A macro, so that version_text and the banner lines in head1 are built from one literal and
// cannot differ.
#define TAMVEL_VERSION "        Version $Revision: 3.311 $"
// The banner names the word size this binary really runs with.
#define TAMVEL_COMPILED \
    (__SIZEOF_POINTER__ == 8 ? "\tCompiled for 64 bit mode." : "\tCompiled for 32 bit mode.")

// In C++ a const at namespace scope is private to its file unless an earlier declaration says
// extern, so other files can link to these texts only through such a declaration.
const char *const version_text = TAMVEL_VERSION;
// TAMVEL_COMPILED expands to a conditional expression and not a literal, so it cannot be joined to
// a neighbouring string the way TAMVEL_VERSION could.
const char *const compiled_text = TAMVEL_COMPILED;

const char *const head1[] = {
    "       'Tamvel' Filesystem Benchmark Program",
    " ",
    TAMVEL_VERSION,
    TAMVEL_COMPILED,
    " ",
    "",
};

// The -i numbers 0 to 8 listed here follow the order of func in driver.cpp, where begin uses the
// number as both index and mask bit. Reordering either one alone would make -i run a different
// test from the one described.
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
    // begin overwrites these three for every row, so after a run they hold the last row's sizes.
    kilobytes64 = 512;
    reclen = 1024;
    numrecs64 = 512;
    min_file_size = 64;
    max_file_size = 524288;
    // Without this, a run that had passed xover would leave 65536 here and the next automatic run
    // would begin at 64 KB records.
    min_rec_size = 4096;
    max_rec_size = 16777216;
    orig_min_rec_size = 4096;
    orig_max_rec_size = 16777216;
    minimum_file_size = maximum_file_size = 0;
    xover = 16384;
    multiplier = 2;
    stride = 17;
    page_size = 4096;
    cache_size = 1048576;
    cache_line_size = 32;
    // These must be cleared along with the bounds above: a leftover nflag would copy the zeroed
    // minimum_file_size over min_file_size, and the size check would then end the run, as 0 is
    // below 4096.
    sflag = rflag = nflag = gflag = yflag = qflag = NOCROSSflag = stride_flag = 0;
    for (int i = 0; i < MAX_SIZES; i++) s_range[i] = r_range[i] = 0;
    s_count = r_count = 0;

    auto_mode = aflag = RWONLYflag = Eflag = noretest = restf = Uflag = 0;
    rest_val = 0;
    // The reference matters: a plain auto would clear a copy and leave the counters as they were.
    for (auto &n : include_test) n = 0;
    include_tflag = 0;
    include_mask = 0;
    // sizeof gives the whole buffer only because this is an array; for a pointer it would clear
    // just the first few bytes. The same holds for the other name buffers below.
    memset(mountname, 0, sizeof mountname);

    fflag = no_unlink = oflag = odsync = include_close = include_flush = 0;
    pflag = purge = mflag = multi_buffer = 0;
    mmapflag = mmapnsflag = mmapasflag = mmapssflag = mmap_mix = 0;
    file_lock = rlocking = share_file = disrupt_flag = unbuffered = 0;
    depth = 0;
    no_copy_flag = async_flag = k_flag = h_flag = 0;
    compute_time = 0.0f;
    compute_flag = jflag = 0;
    w_traj_flag = r_traj_flag = 0;
    memset(write_traj_filename, 0, sizeof write_traj_filename);
    memset(read_traj_filename, 0, sizeof read_traj_filename);
    Q_flag = 0;
    // Back to the defined 0, not the 1 a run works with, so start-up has to raise it again after a
    // reset.
    fetchon = 0;
    direct_flag = 0;

    // verify and sverify start at 1, so they stay out of the chained assignments to 0.
    verify = 1;
    sverify = 1;
    pattern = 0;
    diag_v = X_flag = Z_flag = 0;
    dedup = dedup_interior = dedup_compress = 0;

    OPS_flag = MS_flag = Rflag = bif_flag = cpuutilflag = silent = Cflag = hflag = 0;
    memset(bif_filename, 0, sizeof bif_filename);

    trflag = lflag = uflag = mfflag = use_thread = xflag = seq_mix = Kplus_flag = aggflag = L_flag = 0;
    num_child = mint = maxt = 0;
    delay_start = 0;
    pct_read = 0;
    Kplus_readers = 0;
    // Only the pointers are dropped; nothing they point to is freed here.
    for (auto &f : filearray) f = nullptr;
    memset(tfile, 0, sizeof tfile);
    // The size of the literal is 7, terminator included, and the memset before it clears the
    // eighth byte, so the array ends up exactly as defined.
    memcpy(tfile, "tamvel", sizeof "tamvel");

    memset(client_filename, 0, sizeof client_filename);
    clients_found = 0;
    distributed = master_tamvel = client_tamvel = speed_code = 0;
    memset(controlling_host_name, 0, sizeof controlling_host_name);
    proto_version = 21;

    memset(filename, 0, sizeof filename);
    memset(dummyfile, 0, sizeof dummyfile);
    memset(splash, 0, sizeof splash);
    splash_line = 0;
    // The reset ends here: the start-up state defined below keeps its values from one command line
    // to the next.
    memset(command_line, 0, sizeof command_line);
}

// ---- Start-up state of the main process ----
int argcsave;
char **argvsave;
int base_time;          // wall clock at start, whole seconds
// abort_run compares this with getpid(), so only the main process removes files and writes the
// results; a stream process with another id goes straight to closing its sockets and exiting.
long long myid;         // process id of the main process
char *buffer, *mainbuffer;
char *buffer1, *dedup_ibuf, *dedup_temp;
char *mbuffer;          // -m work area
// Needed because begin replaces kilobytes64 with the size of each row.
long long orig_size;    // kilobytes64 when the run starts
char imon_start[256], imon_stop[256];
