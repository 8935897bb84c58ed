// Version 2 worksheet records: a start record, cell records, an end record.
// Every field of more than one byte is written least significant byte first.
#include "tamvel/result_store/ledgra/ledgra.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char *ledgra_version = "Ledgra Version $Revision: 3.22 $";

namespace {

constexpr int LABEL_FIELD = 256;  // text bytes of a text cell
constexpr size_t LABEL_MAX = 255;
constexpr size_t LABEL_CUT = 254;

void put16(unsigned char *p, unsigned v) {
    p[0] = static_cast<unsigned char>(v & 0xff);
    p[1] = static_cast<unsigned char>((v >> 8) & 0xff);
}

// Record type, data length, row, column and the three zero attribute bytes.
void cell_head(unsigned char *p, unsigned type, unsigned length, int row, int column) {
    put16(p, type);
    put16(p + 2, length);
    put16(p + 4, static_cast<unsigned>(row) & 0xffff);
    put16(p + 6, static_cast<unsigned>(column) & 0xffff);
    p[8] = p[9] = p[10] = 0;
}

// An interrupted or short write is carried on; a failed one gives -1 (with
// errno), so the caller can say that the file is incomplete.
int put_record(int fd, const unsigned char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return -1;
        if (w == 0) {
            errno = EIO;
            return -1;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

}  // namespace

int endian() {
    const uint64_t probe64 = 0x0102030405060708ULL;
    unsigned char b[8];
    memcpy(b, &probe64, sizeof b);
    static const unsigned char little[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    static const unsigned char big[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    static const unsigned char words[8] = {4, 3, 2, 1, 8, 7, 6, 5};
    if (memcmp(b, little, 8) == 0) return 1;
    if (memcmp(b, big, 8) == 0) return 2;
    if (memcmp(b, words, 8) == 0) return 3;
    const uint32_t probe32 = 0x12345678U;
    unsigned char c[4];
    memcpy(c, &probe32, sizeof c);
    static const unsigned char pdp[4] = {0x34, 0x12, 0x78, 0x56};
    if (memcmp(c, pdp, 4) == 0) return 4;
    return -1;
}

bool xls_double_bytes(const unsigned char m[8], int order, unsigned char out[8]) {
    switch (order) {
        case 1: memcpy(out, m, 8); return true;
        case 2:
            for (int i = 0; i < 8; i++) out[i] = m[7 - i];
            return true;
        case 3:
            memcpy(out, m + 4, 4);
            memcpy(out + 4, m, 4);
            return true;
        case 4:
            // Little-endian bytes within 16-bit words, the high word first:
            // reversing the four words gives plain little-endian order.
            for (int w = 0; w < 4; w++) {
                out[2 * w] = m[2 * (3 - w)];
                out[2 * w + 1] = m[2 * (3 - w) + 1];
            }
            return true;
        default: memset(out, 0, 8); return false;
    }
}

int create_xls(const char *name) {
    // Only a regular file is replaced: anything else at the name (put there
    // during the run) stays, and the exclusive open below refuses it.
    struct stat st;
    if (lstat(name, &st) == 0 && S_ISREG(st.st_mode)) unlink(name);
    // The name was just removed: whatever is planted in its place before
    // the open (a link above all) is refused, never followed or truncated.
    int fd = open(name, O_CREAT | O_EXCL | O_RDWR | O_TRUNC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        printf("Error opening file %s\n", name);
        // Off the main thread this is the abort path, with the main thread
        // stopped wherever it was, perhaps inside the stdio library: exit's
        // flush of every stream would wait for ever on the lock it holds.
        if (gettid() != getpid()) {
            fflush(stdout);
            _exit(EXIT_XLS_CREATE);
        }
        exit(EXIT_XLS_CREATE);
    }
    do_header(fd);
    return fd;
}

int do_header(int fd) {
    unsigned char r[8];
    put16(r, 0x0009);      // start of file
    put16(r + 2, 0x0004);  // data length
    put16(r + 4, 0x0002);  // format version
    put16(r + 6, 0x0010);  // worksheet
    return put_record(fd, r, sizeof r);
}

int do_int(int fd, int value, int row, int column) {
    unsigned char r[13];
    cell_head(r, 0x0002, 0x0009, row, column);
    put16(r + 11, static_cast<unsigned>(value) & 0xffff);
    return put_record(fd, r, sizeof r);
}

int do_float(int fd, double value, int row, int column) {
    unsigned char r[19];
    cell_head(r, 0x0003, 0x000F, row, column);
    unsigned char mem[8];
    memcpy(mem, &value, sizeof mem);
    if (!xls_double_bytes(mem, endian(), r + 11)) printf("Excel output not supported on this architecture.\n");
    return put_record(fd, r, sizeof r);
}

int do_label(int fd, const char *text, int row, int column) {
    unsigned char r[12 + LABEL_FIELD];
    cell_head(r, 0x0004, 0x0108, row, column);
    size_t n = strlen(text);
    if (n > LABEL_MAX) n = LABEL_CUT;
    r[11] = static_cast<unsigned char>(n);
    memset(r + 12, 0, LABEL_FIELD);
    memcpy(r + 12, text, n);
    return put_record(fd, r, sizeof r);
}

int do_eof(int fd) {
    unsigned char r[4];
    put16(r, 0x000A);  // end of file
    put16(r + 2, 0);
    return put_record(fd, r, sizeof r);
}

int close_xls(int fd) {
    const int eof = do_eof(fd);
    const int err = errno;
    if (close(fd) != 0) return -1;
    errno = err;
    return eof;
}
