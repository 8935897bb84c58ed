// ledgra: a writer of version 2 binary spreadsheet files (one worksheet).
// It keeps no state: the caller holds the descriptor and picks every cell.
#pragma once

extern const char *ledgra_version;

constexpr int EXIT_XLS_CREATE = 255;  // the file could not be created

// The cell writers and close_xls return 0, or -1 (errno set) when the file
// could not take the record: the file is then incomplete.
// Removes any file of that name, creates it anew (mode 0666 less the umask)
// and writes the start record. Exits with 255 when it cannot be created.
int create_xls(const char *name);
int do_header(int fd);
// Row and column are cut to their low 16 bits; an integer cell keeps the
// value's low 16 bits.
int do_int(int fd, int value, int row, int column);
int do_float(int fd, double value, int row, int column);
// A text of more than 255 characters is cut to its first 254.
int do_label(int fd, const char *text, int row, int column);
int do_eof(int fd);
int close_xls(int fd);

// The machine's byte order: 1 little-endian, 2 big-endian, 3 little-endian
// 32-bit words with the high word first, 4 the 16-bit-word order of 32-bit
// integers (34 12 78 56), -1 anything else.
int endian();

// Brings the eight bytes of a double, as they lie in memory on a machine of
// the given byte order, into file (little-endian) order. False, with zeros
// in out, when the order has no conversion.
bool xls_double_bytes(const unsigned char mem[8], int order, unsigned char out[8]);
