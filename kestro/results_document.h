// kestro's results files: a JSON document (--json FILE) and a CSV table
// (--csv FILE) beside the text output, each holding the run's settings and
// every figure it measured. Both are written once, when the run ends,
// whether it completed, failed or was interrupted.
#pragma once

#include <string>

#include <initializer_list>

// The command line as given and the start of the run, for the files.
void results_note_command_line(int argc, char **argv);

// The files the command line names ("" for none, "-" for standard
// output). With a document on standard output, the text of the run goes to
// standard error from here on.
void results_take_files(const std::string &json_file, const std::string &csv_file);
// --csv-append: the CSV table gets this run's rows after those already
// there, and must have the same header (refused before the run if not).
void results_csv_append();

// In a worker, whose figures another process writes: no results file here.
void results_forget();

// True when either file was asked for; every other routine here does
// nothing otherwise.
bool results_wanted();

// Before the run: a results name that is there and is not a regular file
// is refused ("Refusing NAME: it is a FIFO.", status 1), and two results
// options on one file are an option conflict (status 2). Neither is written.
void results_check_names();

// Notes the settings once the command line is parsed, and the test
// directory's file system and free space.
void results_note_settings();

// A pass for force factor n begins.
void results_pass_start(int n);

// The phase that fills these entries of stats has finished: their figures
// are final for the pass.
void results_phase_done(const int *ops, int count);

// The message the run printed last before it stopped.
void results_note_message(const char *msg);
// kestro -P: the worker whose failure ends the run, and its operation
// (-1 when not known).
void results_note_failed_worker(int worker, int op);
// Every worker or rank known to have failed: its last message and the
// operation it stopped in (-1: not known), the signal that killed it (0:
// none; -1: killed by a signal only its launcher knows), its host.
void results_note_worker_failure(int worker, const std::string &message, int op, int sig = 0,
                                 const std::string &host = "");
// kestro-mpi: a rank that was killed outright (its marker outlived the
// run), with its host and what its marker said.
void results_note_lost_worker(int worker, const std::string &host, const std::string &marker);

// Writes the files for a run that ended normally. Returns false when one
// of them could not be written (said on standard error).
bool results_finish_complete();

// Writes the files for a run that stops with exit code code; op is the
// operation that failed, or -1 when the call that failed is not one of
// them (the one in progress is marked then).
void results_finish_failed(int code, int op);

// Writes the files for a run that a signal stops.
void results_finish_interrupted(int sig);

// Writes document text to name through name.tmp and a rename, so that a
// reader never sees half a file; a link at either name is never followed.
// On failure says so on standard error and returns false.
bool write_results_file(const char *name, const char *text, unsigned long len);
