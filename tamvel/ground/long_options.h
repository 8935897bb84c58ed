// The long options: result files beside the text output, and the switches
// for what goes to standard error. The short-option parser never sees them.
#pragma once

// Set by --json FILE, --csv FILE and --xlsx FILE; empty when not asked.
// "-" for --json or --csv: the document goes to standard output.
extern char json_filename[4096];
extern char csv_filename[4096];
// --csv-append: csv_filename gets this run's rows after those already there.
extern int csv_append;
// The table at the name has another header: the name, its header, ours.
#define CSV_APPEND_HEADER_TEXT \
    "tamvel: --csv-append %s: its header is not this version's; nothing is added\n\tits header:  %s\n\tthis one's:  %s\n"
extern char xlsx_filename[4096];
// --quiet-warnings: no page-cache warning. --no-progress: no progress line.
extern int quiet_warnings;
extern int no_progress;
// --repeat N: the whole measurement N times in one process (1: a plain
// run); the repetition under way, from 1.
extern int repeat_count;
extern int current_repetition;
// --interval MS: the length of each interval of the rate over time; -1
// when not given (1000 when a results file is written, else none), 0: none.
extern int interval_ms;
int effective_interval_ms();
// A cluster run's ports: 0, the fixed ports (20000 and the rest); else the
// port that takes the place of 20000, every other port moving with it
// (TAMVEL_PORT_BASE on the master, which gives its clients
// --cluster-ports N).
extern int cluster_port_base;
// A cluster run's token: 32 hexadecimal digits the master makes for the
// run and gives each client (TAMVEL_CLUSTER_TOKEN in its environment, or
// --cluster-token on its command line); empty outside a cluster run.
constexpr int CLUSTER_TOKEN_LEN = 32;
extern char cluster_token[CLUSTER_TOKEN_LEN + 1];
// --slurm WORKDIR: a cluster run whose clients are the task slots of the
// Slurm allocation it runs in, working in WORKDIR; empty otherwise.
// --slurm-step: a client that runs as a job step, and so stays in the
// foreground of its step instead of detaching.
extern char slurm_workdir[200];
extern int slurm_step;
// --runtime T: each throughput phase (and single-stream write, read or
// random pass) runs for T seconds of timed window, going over its files
// again as often as the window lasts (0: they end when their files are
// done). --ramp R: R seconds untimed
// before the window (only with --runtime).
extern double runtime_seconds;
extern double ramp_seconds;
// --status-interval S: a plain line of how far the pass or phase is every
// S seconds on standard error, when it is not a terminal (0: none).
extern int status_interval_s;
// --shift-reads: in a throughput run's reading phases stream i reads the
// file stream (i + 1) mod N wrote.
extern int shift_reads;
// A stream that cannot read its neighbour's file: the stream word and
// number, the path, the neighbour's word and number, and why.
#define SHIFT_READS_FAILED_TEXT "\ntamvel: --shift-reads: %s %lld cannot read %s, the file of %s %lld: %s\n"
// Reads a length of time, seconds with an optional unit s, m or h, into
// seconds; false when text is not one or is not from 1 s to a year.
bool parse_duration(const char *text, double &seconds);
// Whether text is a token: 32 hexadecimal digits and nothing else.
bool is_cluster_token(const char *text);

enum LongOptionExit {
    EXIT_LONG_OPTION = 98,  // a long option without its file name, one too long, or an unknown one
};

// Takes the long options out of argv (argc shrinks, the order of the rest
// is kept) and sets their globals. Accepts "--json FILE" and "--json=FILE".
// A word that begins with "--" and is none of them ends the program with
// "tamvel: unknown option --WORD" (98); a results option given twice, or
// "-" given to two of them, is an option conflict (17). The word after a
// short option that takes a value is that value, whatever it looks like.
void take_long_options(int &argc, char **argv);

// True when name is the "-" of standard output.
bool names_standard_output(const char *name);

// When a results document goes to standard output, everything the run
// prints goes to standard error instead, and the document alone to the
// descriptor kept here. Call once, before anything is printed.
void send_text_to_standard_error();
// The descriptor the document is written to for "-"; -1 when none.
int results_output_fd();

// The long options, one line each, for the help text.
extern const char *const long_option_help[];

// Puts the globals back to their defaults (tests that parse many times).
void restore_long_option_defaults();
