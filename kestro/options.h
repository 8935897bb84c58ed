// kestro's command line: its letters, its long options, the help text and
// the reading of each value.
#pragma once

// Exit code of a refused option: a --json or --csv without its file name, a
// count given twice, an unknown long option.
constexpr int kestro_option_exit = 2;

// Notes the command line as given and the start of the run, then takes
// "--json FILE", "--json=FILE", "--csv FILE", "--csv=FILE", "--shared" and
// "--repeat N" out of argv (argc shrinks; "--" ends the search) before
// getopt sees them.
void take_result_options(int &argc, char **argv);

// The letters of what is left, into the settings of kestro.h (-v and -h
// print and end the run).
void parse_command_line(int argc, char **argv);

// The long options, one line each, for the help text.
extern const char *const long_option_lines[16];
