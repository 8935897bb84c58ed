// The long options: result files beside the text output, and the switches
// for what goes to standard error. The short-option parser never sees them.
#pragma once

// Set by --json FILE, --csv FILE and --xlsx FILE; empty when not asked.
extern char json_filename[4096];
extern char csv_filename[4096];
extern char xlsx_filename[4096];
// --quiet-warnings: no page-cache warning. --no-progress: no progress line.
extern int quiet_warnings;
extern int no_progress;

enum LongOptionExit {
    EXIT_LONG_OPTION = 98,  // a long option without its file name, or one too long
};

// Takes the long options out of argv (argc shrinks, the order of the rest
// is kept) and sets their globals. Accepts "--json FILE" and "--json=FILE".
// A long option it does not know is left for the short-option parser,
// which reports it as it reports any unknown option.
void take_long_options(int &argc, char **argv);

// Puts the globals back to their defaults (tests that parse many times).
void restore_long_option_defaults();
