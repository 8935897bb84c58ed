/*
 * Quotes single cells and prepares the text of a table that grows from run to run. Nothing is
 * written here: csv_appended reads the existing file, compares its first line with that of the new
 * table and hands the joined text back to the caller. Both readers go through one helper that
 * accepts regular files only, and failures come back as errno values.
 */
#include "common/csv_cells.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fsbench {

void csv_cell(std::string &out, const std::string &v) {
    // For example, a"b becomes "a""b", while ab is appended as it is.
    if (v.find_first_of(",\"\r\n") == std::string::npos) {
        out += v;
        return;
    }
    out += '"';
    for (char c : v) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

namespace {

// The whole of a regular file at name, never through a link.
int read_regular(int dirfd, const char *name, std::string &text) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the fstat below then
    // refuses it.
    const int fd = openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        // Saved first, since close may overwrite errno.
        const int err = errno;
        close(fd);
        return err;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return EINVAL;
    }
    char buf[65536];
    for (;;) {
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got > 0) {
            text.append(buf, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        const int err = got < 0 ? errno : 0;
        close(fd);
        return err;
    }
}

}  // namespace

int csv_header_of(int dirfd, const char *name, std::string &header) {
    std::string text;
    const int err = read_regular(dirfd, name, text);
    if (err) return err;
    // Without a line break find_first_of gives npos, and the whole text is the header.
    header = text.substr(0, text.find_first_of("\r\n"));
    return 0;
}

int csv_appended(int dirfd, const char *name, const std::string &table, std::string &text, std::string &header) {
    text.clear();
    const int err = read_regular(dirfd, name, text);
    if (err == ENOENT) {
        text = table;
        return 0;
    }
    if (err) return err;
    header = text.substr(0, text.find_first_of("\r\n"));
    const std::string ours = table.substr(0, table.find_first_of("\r\n"));
    // An empty file takes the whole table, header first.
    if (text.empty()) {
        text = table;
        return 0;
    }
    if (header != ours) return EILSEQ;
    // A last row without a line end would otherwise run into the first new one.
    if (text.back() != '\n') text += "\r\n";
    const size_t rows = table.find('\n');
    // With "a,b\r\n1,2\r\n" the newline is at 4, so copying starts at 5, the first row.
    if (rows != std::string::npos) text.append(table, rows + 1, std::string::npos);
    return 0;
}

}  // namespace fsbench
