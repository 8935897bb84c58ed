// The files of results a run writes beside its text (latency files, logs,
// the spreadsheet, the documents): their open, their close and the
// reporting of one that could not be written.
#include "tamvel/results_files/results_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tamvel/platform/file_guard.h"

namespace {

std::atomic<int> results_file_errors{0};  // a results file could not be written

}  // namespace

FILE *open_results_file(const char *name, const char *mode) {
    const bool append = mode[0] == 'a';
    const int flags = O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC);
    const int fd = open_regular_file(name, flags, 0666, false);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, mode);
    if (f == nullptr) {
        const int err = errno;
        close(fd);
        errno = err;
    }
    return f;
}

void results_file_failed(const char *name, int err) {
    char text[128];
    results_file_failed_because(name, err > 0 ? strerror_r(err, text, sizeof text) : "a write to it failed");
}

void results_file_failed_because(const char *name, const char *reason) {
    printf("\nError writing results file %s: %s\n", name, reason);
    results_file_errors.store(1);
}

int results_failed() { return results_file_errors.load(); }

int close_results_file(FILE *f, const char *name) {
    // A full file system shows in the flush of what the stream still
    // buffers, or in its error flag when an earlier write failed.
    int err = 0;
    if (fflush(f) != 0)
        err = errno;
    else if (ferror(f))
        err = -1;
    if (fclose(f) != 0 && err == 0) err = errno;
    if (err == 0) return 0;
    results_file_failed(name, err);
    return -1;
}
