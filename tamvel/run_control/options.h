// The command-line parser and the start-up helpers around it.
#pragma once

// ---- Option parsing and start-up ----
// Appends a formatted mode line to splash (cut to fit the line).
void add_splash(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Parses the whole command line into the variables above, one row of the
// option table per option, then does what the options left for after it
// (the resolve step). Fatal errors print their message and exit.
void parse_options(int argc, char **argv);
// Whether the table has a row for option letter, taking a value or not (for
// the check that the table and the letters getopt reads agree).
bool option_row_agrees(char letter, bool takes_value);
void show_help();
void show_version();
void record_command_line(int argc, char **argv);
void find_external_mon(char *start, char *stop);
