// Telemetry files: recorded sequences of (offset, length[, compute ms]) that
// drive the writing (-X) and reading (-Y) tests instead of the regular walk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tamvel/ground/config.h"
#include "tamvel/ground/hooks.h"
#include "tamvel/status_area/stream_context.h"
#include "tamvel/test_data/test_data.h"

FILE *w_traj_fd = nullptr;   // write telemetry stream of the single-stream tests
FILE *r_traj_fd = nullptr;   // read telemetry stream of the single-stream tests
int w_traj_items = 0;        // fields of the write file's first data line
int r_traj_items = 0;        // fields of the read file's first data line
long long w_traj_ops = 0;    // data lines of the write file
long long r_traj_ops = 0;    // data lines of the read file
long long w_traj_fsize = 0;  // largest offset + length of the write file
long long r_traj_fsize = 0;  // largest offset + length of the read file

namespace {

constexpr int LINE_LEN = 200;

bool skipped(const char *line) { return line[0] == '#' || line[0] == '\n'; }

// Fields are runs of characters other than the blank; the newline belongs to
// the last field (so a trailing blank before it makes one more field).
int count_fields(const char *line) {
    int fields = 0;
    bool in_field = false;
    for (const char *p = line; *p; ++p) {
        if (*p == ' ') {
            in_field = false;
        } else if (!in_field) {
            in_field = true;
            ++fields;
        }
    }
    return fields;
}

// An entry the record buffer can hold: the largest record is MAXBUFFERSIZE.
bool entry_fits(long long offset, long long length) {
    return offset >= 0 && length >= 0 && length <= MAXBUFFERSIZE && offset <= __LONG_LONG_MAX__ - length;
}

// A telemetry file is read three times from its start, so only a regular
// file will do; a FIFO or a device (/dev/zero) would block the open or be
// read for ever. The open never blocks, and the kind is checked on the
// descriptor itself.
FILE *open_regular(const char *path) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    FILE *f = nullptr;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fcntl(fd, F_SETFL, 0) == 0) f = fdopen(fd, "r");
    if (f == nullptr) close(fd);
    return f;
}

FILE *open_or_exit(const char *path, const char *which, int code) {
    FILE *f = open_regular(path);
    if (f == nullptr) {
        printf("Unable to open %s telemetry file \"%s\"\n", which, path);
        stream_exit(code);
    }
    return f;
}

// Field count of the file's first data line, or 0 when it has none.
int first_data_fields(FILE *f) {
    char line[LINE_LEN];
    while (fgets(line, sizeof line, f)) {
        if (!skipped(line)) return count_fields(line);
    }
    return 0;
}

[[noreturn]] void early_end() {
    puts("\n\n\tEarly end of telemetry file. Results not accurate.");
    // The records the file promised were not there: a failed run.
    abort_with_status(EXIT_TRAJ_ENTRY);
}

// Sizes one file: counts its data lines into ops and returns the largest end.
// Offsets and lengths a line does not supply keep the previous line's.
long long size_file(const char *path, bool read_file, long long &ops) {
    FILE *f = open_or_exit(path, read_file ? "read" : "write", EXIT_TRAJ_OPEN);
    char line[LINE_LEN];
    long long lineno = 0;  // a huge file has more lines than an int counts
    long long offset = 0, length = 0, largest = 0;
    int ms = 0;
    while (fgets(line, sizeof line, f)) {
        ++lineno;
        if (skipped(line)) continue;
        const int fields = count_fields(line);
        if (fields == 1) {
            if (read_file)
                printf("\n\tInvalid read telemetry file entry. Line %lld", lineno);
            else
                printf("\n\tInvalid write telemetry file entry. Line %lld\n", lineno);
            abort_with_status(read_file ? EXIT_TRAJ_ENTRY : EXIT_TRAJ_WRITE_ENTRY);
        }
        if (fields == 3)
            sscanf(line, "%lld %lld %d\n", &offset, &length, &ms);
        else if (fields == 2)
            sscanf(line, "%lld %lld\n", &offset, &length);
        // A line of more fields, or one the record buffer cannot hold, makes
        // the file unusable.
        if (fields > 3 || !entry_fits(offset, length)) {
            if (read_file) {
                printf("\n\tInvalid read telemetry file. Line %lld\n", lineno);
                exit(EXIT_TRAJ_ENTRY);
            }
            printf("\n\tInvalid write telemetry file entry. Line %lld\n", lineno);
            exit(EXIT_TRAJ_WRITE_ENTRY);
        }
        if (offset + length > largest) largest = offset + length;
        ++ops;
    }
    fclose(f);
    return largest;
}

}  // namespace

void traj_vers() {
    if (r_traj_flag) {
        FILE *f = open_or_exit(read_traj_filename, "read", EXIT_TRAJ_OPEN);
        const int fields = first_data_fields(f);
        fclose(f);
        if (fields == 0) return;
        r_traj_items = fields;
    }
    if (w_traj_flag) {
        FILE *f = open_or_exit(write_traj_filename, "write", EXIT_TRAJ_OPEN);
        const int fields = first_data_fields(f);
        fclose(f);
        if (fields == 0) return;
        w_traj_items = fields;
    }
}

void r_traj_size() { r_traj_fsize = size_file(read_traj_filename, true, r_traj_ops); }

long long w_traj_size() {
    w_traj_fsize = size_file(write_traj_filename, false, w_traj_ops);
    return w_traj_fsize;
}

FILE *open_r_traj() { return open_or_exit(read_traj_filename, "read", EXIT_TRAJ_OPEN); }

FILE *open_w_traj() { return open_or_exit(write_traj_filename, "write", EXIT_TRAJ_OPEN_W); }

namespace {

// The next entry; a two-field line leaves the delay at two_field_delay.
long long next_entry(FILE *stream, long long *size, float *delay, float two_field_delay) {
    char line[LINE_LEN];
    do {
        if (!fgets(line, sizeof line, stream)) early_end();
    } while (skipped(line));

    char copy[LINE_LEN];
    memcpy(copy, line, sizeof copy);
    const int fields = count_fields(copy);
    long long offset = 0;
    int got;
    if (fields == 3) {
        long long length = 0;
        int ms = 0;
        got = sscanf(copy, "%lld %lld %d\n", &offset, &length, &ms);
        *size = length;
        *delay = static_cast<float>(ms / 1000.0);
    } else if (fields == 2) {
        got = sscanf(copy, "%lld %lld\n", &offset, size);
        *delay = two_field_delay;
    } else {
        printf("\n\tInvalid entry in telemetry file. > %s <\n", line);
        stream_exit(EXIT_TRAJ_ENTRY);
    }
    if (got == EOF) early_end();
    if (!entry_fits(offset, *size)) {
        printf("\n\tInvalid entry in telemetry file. > %s <\n", line);
        stream_exit(EXIT_TRAJ_ENTRY);
    }
    return offset;
}

}  // namespace

long long get_traj(FILE *stream, long long *size, float *delay, long) {
    return next_entry(stream, size, delay, compute_time);
}

long long get_traj(stream_context &ctx, long long *size) {
    // A process passes its compute_time, which the last three-field line
    // set: a stream keeps that value in its own context.
    return next_entry(ctx.traj, size, &ctx.compute_time, ctx.compute_time);
}
