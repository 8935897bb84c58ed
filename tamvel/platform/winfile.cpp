// The unbuffered, write-through file layer of -+U on a POSIX descriptor:
// no-buffering becomes O_DIRECT and write-through O_SYNC.
#include "tamvel/platform/winfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "tamvel/platform/file_guard.h"

namespace {

// The access bits pick one open mode, since O_RDONLY, O_WRONLY and O_RDWR are values and not bits
// to combine; with neither bit set the file opens read-only.
int open_flags(DWORD access, DWORD disposition, DWORD flags) {
    int oflags;
    const bool rd = access & GENERIC_READ;
    const bool wr = access & GENERIC_WRITE;
    if (rd && wr)
        oflags = O_RDWR;
    else if (wr)
        oflags = O_WRONLY;
    else
        oflags = O_RDONLY;
    switch (disposition) {
        case CREATE_NEW: oflags |= O_CREAT | O_EXCL; break;
        case CREATE_ALWAYS: oflags |= O_CREAT | O_TRUNC; break;
        case OPEN_ALWAYS: oflags |= O_CREAT; break;
        case TRUNCATE_EXISTING: oflags |= O_TRUNC; break;
        default: break;  // OPEN_EXISTING
    }
    if (flags & FILE_FLAG_NO_BUFFERING) oflags |= O_DIRECT;
    if (flags & FILE_FLAG_WRITE_THROUGH) oflags |= O_SYNC;
    return oflags | O_CLOEXEC;
}

// A transfer the device refuses unbuffered (a file system without direct
// I/O, or a length that is not a whole number of its blocks) goes on
// through the cache, still write-through.
bool drop_direct(HANDLE h) {
    // errno still holds the failed transfer's error here, so it is tested before fcntl can
    // overwrite it.
    if (errno != EINVAL) return false;
    const int fl = fcntl(h, F_GETFL);
    if (fl < 0 || !(fl & O_DIRECT)) return false;
    // Nothing in this layer sets the flag again, so later transfers on the descriptor go through
    // the cache too.
    return fcntl(h, F_SETFL, fl & ~O_DIRECT) == 0;
}

}  // namespace

HANDLE CreateFileA(const char *name, DWORD access, DWORD, void *, DWORD disposition, DWORD flags, HANDLE) {
    const int oflags = open_flags(access, disposition, flags);
    int fd = open_test_file(name, oflags, 0640);
    // The second try drops only the O_DIRECT that came from flags and keeps O_SYNC if it was set;
    // open_test_file still adds O_DIRECT when direct_flag is set.
    if (fd < 0 && errno == EINVAL && (oflags & O_DIRECT)) fd = open_test_file(name, oflags & ~O_DIRECT, 0640);
    return fd < 0 ? INVALID_HANDLE_VALUE : fd;
}

BOOL ReadFile(HANDLE h, void *buf, DWORD len, DWORD *done, void *) {
    char *p = static_cast<char *>(buf);
    DWORD total = 0;
    BOOL ok = 1;
    bool retried = false;
    while (total < len) {
        ssize_t n = read(h, p + total, len - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            // total has not moved, so the same bytes are asked for again; retried allows this once
            // per call, and a second EINVAL ends the read as a failure.
            if (!retried && drop_direct(h)) {
                retried = true;
                continue;
            }
            ok = 0;
            break;
        }
        if (n == 0) break;  // end of file: a short, successful read
        total += static_cast<DWORD>(n);
    }
    if (done) *done = total;
    return ok;
}

BOOL WriteFile(HANDLE h, const void *buf, DWORD len, DWORD *done, void *) {
    const char *p = static_cast<const char *>(buf);
    DWORD total = 0;
    BOOL ok = 1;
    bool retried = false;
    while (total < len) {
        ssize_t n = write(h, p + total, len - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (!retried && drop_direct(h)) {
                retried = true;
                continue;
            }
            ok = 0;
            break;
        }
        // A write that moves nothing counts as a failure, unlike a read's end of file; without a
        // break the loop could spin here.
        if (n == 0) {
            ok = 0;
            break;
        }
        total += static_cast<DWORD>(n);
    }
    if (done) *done = total;
    return ok;
}

DWORD SetFilePointer(HANDLE h, long distance, long *distance_high, DWORD method) {
    long long move = distance;
    // The low half goes through uint32_t so that a negative distance does not spread its sign into
    // the high half: high 1 with distance -1 gives 8589934591.
    if (distance_high)
        move = static_cast<long long>((static_cast<unsigned long long>(*distance_high) << 32) |
                                      static_cast<uint32_t>(distance));
    int whence = SEEK_SET;
    if (method == FILE_CURRENT)
        whence = SEEK_CUR;
    else if (method == FILE_END)
        whence = SEEK_END;
    const off_t pos = lseek(h, move, whence);
    if (pos < 0) return INVALID_SET_FILE_POINTER;
    // Position 4294967301 comes back as 1 here and 5 as the return value.
    if (distance_high) *distance_high = static_cast<long>(pos >> 32);
    return static_cast<DWORD>(pos);
}

BOOL CloseHandle(HANDLE h) { return close(h) == 0 ? 1 : 0; }
