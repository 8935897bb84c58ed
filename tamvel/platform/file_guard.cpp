// The guarded open and removal of the files a run creates or writes.
#include "tamvel/platform/file_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/system_probe.h"
#include "tamvel/ground/config.h"

namespace {

// Closes fd and fails with the errno of the call that failed before.
int close_failed(int fd) {
    const int err = errno;
    close(fd);
    errno = err;
    return -1;
}

int refuse(const char *name, const char *why, int err) {
    printf("\nRefusing %s: it is %s.\n", name, why);
    errno = err;
    return -1;
}

}  // namespace

// The open of every file a run creates or writes. Someone else may have
// planted the name (a link to their file, a FIFO that would block the open
// for ever), so: no link is followed, the open never blocks, and the kind of
// file is checked on the descriptor itself. O_TRUNC empties only a regular
// file (a FIFO, socket or device ignores it, a link is not opened at all).
int open_regular_file(const char *name, int flags, mode_t mode, bool direct) {
    const int fd = open(name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) {
        const int err = errno;
        struct stat st;
        // A FIFO without a reader or a socket fails a non-blocking open for
        // writing: say what is there rather than what the call said.
        if (lstat(name, &st) == 0 && !S_ISREG(st.st_mode))
            return refuse(name, fsbench::kind_of_file(st.st_mode), S_ISLNK(st.st_mode) ? ELOOP : err);
        errno = err;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) return close_failed(fd);
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return refuse(name, fsbench::kind_of_file(st.st_mode), S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0) return close_failed(fd);
    fl &= ~O_NONBLOCK;
    if (direct) fl |= O_DIRECT;
    if (fcntl(fd, F_SETFL, fl) != 0) {
        // Never a silent fall-back to the page cache: the user asked for
        // device rates.
        if (direct && errno == EINVAL)
            printf("\nRefusing %s: its file system does not support direct I/O (O_DIRECT).\n", name);
        return close_failed(fd);
    }
    return fd;
}

int open_test_file(const char *name, int flags, mode_t mode) {
    return open_regular_file(name, flags, mode, direct_flag != 0);
}

FILE *open_test_stream(const char *name, const char *mode) {
    const bool write = mode[0] == 'w';
    const bool both = mode[1] == '+';
    const int flags = (both ? O_RDWR : O_RDONLY) | (write ? O_CREAT | O_TRUNC : 0);
    const int fd = open_test_file(name, flags, 0666);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, mode);
    if (f == nullptr) close_failed(fd);
    return f;
}

int check_filename(const char *path) {
    struct stat st;
    if (!path || !path[0]) return 0;
    if (lstat(path, &st) != 0) return 0;
    return S_ISREG(st.st_mode) ? 1 : 0;
}

int refuse_unless_regular(const char *name) {
    struct stat st;
    if (lstat(name, &st) != 0 || S_ISREG(st.st_mode)) return 0;
    const int err = S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return refuse(name, fsbench::kind_of_file(st.st_mode), err);
}

int remove_test_file(const char *path) {
    if (!check_filename(path)) return 0;
    if (unlink(path) == 0 || errno == ENOENT) return 0;
    char text[128];
    printf("\nUnable to remove %s: %s\n", path, strerror_r(errno, text, sizeof text));
    return -1;
}
