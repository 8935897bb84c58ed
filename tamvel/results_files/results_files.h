// The files of results a run writes beside its text: latency files, logs,
// the spreadsheet and the documents.
#pragma once

#include <cstdio>

// Opens a results file (latency files, logs) with the test files' guarded
// open: mode "w" or "a".
// Returns nullptr, after the refusal line where there was one.
FILE *open_results_file(const char *name, const char *mode);
// A results file (spreadsheet, latency file, log) that could not be written
// or closed: prints a line naming it with the system's reason (err), and the
// run's exit status says so at its end (err -1: the reason is not known).
// Safe from any thread.
void results_file_failed(const char *name, int err);
// The same with the reason in words (an exception's message).
void results_file_failed_because(const char *name, const char *reason);
// Non-zero once a results file has failed.
int results_failed();
// Closes a results stream, checking what it buffered and the close itself.
// Returns 0, or -1 after results_file_failed.
int close_results_file(FILE *f, const char *name);
