// The configuration variables with their defaults, and the help and version
// texts.
#include "tamvel/ground/config.h"

#include <cstring>

#include "tamvel/ground/settings_table.h"

// Defines the storage behind the settings declared in config.h, together with the banner, help and
// option texts. The scalar settings come from one list, SCALAR_SETTINGS, which is expanded twice:
// here into definitions, and in restore_config_defaults into assignments of the same values.
// Arrays are restored by clearing them, and tfile by copying its default back. The variables after
// that function hold start-up state of the main process, which a restore leaves in place.
#define DEFINE_SETTING(type, name, value) type name = value;
// Each entry expands to a complete definition with its own semicolon, so none follows the list. A
// value containing a comma outside parentheses would be split into extra macro arguments. The type
// has to agree with the extern declaration in config.h, or the build fails.
SCALAR_SETTINGS(DEFINE_SETTING)
#undef DEFINE_SETTING

long long s_range[MAX_SIZES], r_range[MAX_SIZES];  // sizes of repeated -s and -r
// Has 50 entries, so a test number used as an index must lie in 0 to 49.
long long include_test[50];                        // -i counters by test number
// NAME_LEN is 1000, so this buffer and the other name buffers of that size hold a path of at most
// 999 characters and its NUL.
char mountname[NAME_LEN];                          // -U
char write_traj_filename[NAME_LEN], read_traj_filename[NAME_LEN];
char bif_filename[NAME_LEN];
// Holds pointers, not characters: the names themselves live elsewhere, and clearing this array
// would release nothing. Static storage starts all 256 entries as null.
char *filearray[MAXSTREAMS];
char client_filename[256];
// build_client_peers resolves this name, so it must be filled before that call; a name that does
// not resolve ends the client with EXIT_CHANNEL_HOST.
char controlling_host_name[256];

// The 8 bytes include the NUL, so the default may have at most 7 characters; a longer literal does
// not compile.
char tfile[8] = DEFAULT_TFILE;

// ---- Names and texts ----
#if defined(__linux__)
const char *build_name = "Linux";
#elif defined(__APPLE__)
// Darwin is the kernel name that uname reports on Apple systems.
const char *build_name = "Darwin";
#else
// Taken by a system that defines neither macro, so build_name has exactly one definition on every
// platform.
const char *build_name = "POSIX";
#endif
// The name has no directory part, so opened as it stands it refers to the current directory. The
// pointer can be redirected, but the literal must not be written to.
const char *default_filename = "tamvel.tmp";
char filename[NAME_LEN];
// One name buffer for each possible stream: 256 rows of 1000 bytes, 256,000 bytes in all, which is
// a lot for a stack but harmless in static storage.
char dummyfile[MAXSTREAMS][NAME_LEN];
// A row used as a string has room for 79 characters and its NUL, and there are 80 rows, so the
// last valid value of a row index is 79.
char splash[SPLASH_LINES][SPLASH_WIDTH];
char command_line[COMMAND_LINE_LEN];

// A macro, so that version_text and the banner in head1 are built from the same literal and cannot
// disagree.
#define TAMVEL_VERSION  "        Version $Revision: 3.311 $"
// The banner names the word size this binary really runs with.
#define TAMVEL_COMPILED (__SIZEOF_POINTER__ == 8 ? "\tCompiled for 64 bit mode." : "\tCompiled for 32 bit mode.")

// Besides the leading '+', the string lists '+' again as "+:", an option that takes a value. For
// "-+u" getopt therefore returns '+' with optarg "u". For "-+x 2" optarg is "x", and the "2" is
// left as the next word for the parser to take itself.
const char option_letters[] = "+ZQNIBDGCTOMREWovAxamwphcezKJ:j:k:V:r:t:s:f:F:d:l:u:U:S:L:H:+:P:i:b:X:Y:g:n:y:q: ";

const char *const version_text = TAMVEL_VERSION;
// Chosen from the pointer size the compiler predefines: 8 bytes gives the 64 bit text. A 32 bit
// build running on a 64 bit kernel has 4-byte pointers and says 32 bit mode.
const char *const compiled_text = TAMVEL_COMPILED;

// config.h declares this array and help without a length, so sizeof does not work on them in other
// files; code there has to find the end from the rows themselves.
const char *const head1[] = {
    "       'Tamvel' Filesystem Benchmark Program", " ", TAMVEL_VERSION, TAMVEL_COMPILED, " ", "",
};

// Adjacent string literals are joined by the compiler, so a forgotten comma merges two rows
// without an error. Nothing ties these rows to option_letters or the parser; an option that is
// added or changed has to be edited here by hand.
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
// Takes the type only because the list entries carry it; leaving it out of the expansion turns
// each definition into an assignment.
#define RESTORE_SETTING(type, name, value) name = value;
    // Because this is the list that defined the variables, a scalar added there is restored
    // without an edit here, and its two values cannot drift apart.
    SCALAR_SETTINGS(RESTORE_SETTING)
#undef RESTORE_SETTING
#define CLEAR_SETTING(name) memset(&name, 0, sizeof name);
    CLEARED_SETTINGS(CLEAR_SETTING)
#undef CLEAR_SETTING
    memset(tfile, 0, sizeof tfile);
    // sizeof counts the literal's NUL, so a 7-character default fills all 8 bytes. The clearing
    // before it removes the tail of a longer earlier value.
    memcpy(tfile, DEFAULT_TFILE, sizeof DEFAULT_TFILE);
}

// ---- Start-up state of the main process ----
int argcsave;
// This state belongs to the process, not to one command line. A harness that calls
// restore_config_defaults and parses again still finds the earlier values here.
char **argvsave;
int base_time;   // wall clock at start, whole seconds
// Wider than the int that usually holds a process id, so printing it needs a long long conversion
// such as "%lld".
long long myid;  // process id of the main process
// These pointers start as null through static storage; nothing in this file allocates or frees
// what they point to.
char *buffer, *mainbuffer;
char *buffer1, *dedup_ibuf, *dedup_temp;
char *mbuffer;        // -m work area
long long orig_size;  // kilobytes64 when the run starts
// Each holds at most 255 characters and a NUL.
char imon_start[256], imon_stop[256];
