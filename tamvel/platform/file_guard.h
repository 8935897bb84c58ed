// The guarded open and removal of the files a run creates or writes: the
// platform layer under the test data and the results files.
#pragma once

#include <sys/types.h>

#include <cstdio>

// Opens a test file (or a stream file) with flags and mode. A symbolic link
// in the last component is never followed, a FIFO, socket or device never
// blocks the open, and anything but a regular file is refused; O_DIRECT is
// added when direct_flag is set, and a file system that refuses it is
// refused too. A refusal prints a line naming the file and why and returns
// -1 (errno set), as any other failure of the open does, so the caller ends
// with its own message and exit code. Safe from any thread.
int open_test_file(const char *name, int flags, mode_t mode);
// The test file as a stdio stream: mode "w+", "r+" or "r" as fopen takes it.
FILE *open_test_stream(const char *name, const char *mode);
// The guarded open under both: the same checks, O_DIRECT only when direct
// is set. Results files (results/results_files.h) open through it.
int open_regular_file(const char *name, int flags, mode_t mode, bool direct);
// True only for an existing regular file (a symbolic link is not one): the
// guard before every removal of a test file.
int check_filename(const char *path);
// For a results file that is written under another name and renamed into
// place: a name that exists and is not a regular file (a link, a FIFO, a
// directory) is refused with the refusal line of an open. Returns 0 when the
// name is free or a regular file, else -1 (errno set).
int refuse_unless_regular(const char *name);
// Removes a test file when check_filename accepts it. A file that cannot be
// removed is reported with the system's reason; the result is then -1.
int remove_test_file(const char *path);
