#include "common/atomic_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace fsbench {

int write_file_atomically(int dirfd, const char *name, const char *text, size_t len) {
    const std::string tmp = std::string(name) + ".tmp";
    if (unlinkat(dirfd, tmp.c_str(), 0) != 0 && errno != ENOENT) return errno;
    const int fd = openat(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    int err = 0;
    for (size_t done = 0; done < len && !err;) {
        const ssize_t w = write(fd, text + done, len - done);
        if (w < 0) {
            if (errno != EINTR) err = errno;
        } else if (w == 0) {
            err = EIO;
        } else {
            done += static_cast<size_t>(w);
        }
    }
    // A file system without fsync for such files (EINVAL) still gets it.
    if (!err && fsync(fd) != 0 && errno != EINVAL) err = errno;
    if (close(fd) != 0 && !err) err = errno;
    // rename replaces a link at name itself, never what it points to.
    if (!err && renameat(dirfd, tmp.c_str(), dirfd, name) != 0) err = errno;
    if (err) unlinkat(dirfd, tmp.c_str(), 0);
    return err;
}

}  // namespace fsbench
