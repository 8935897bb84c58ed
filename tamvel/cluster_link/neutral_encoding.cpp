// The neutral (ASCII) form of both cluster records: one table per record
// names each field's place on the wire, its place in memory, its conversion
// and the receivers that read it, and one encoder and one decoder walk it.
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tamvel/cluster_link/cluster_link.h"

namespace {

// Turns the two cluster records into fixed-width text fields and back, driven by one table per
// record. encode zeroes the wire record and writes each row of the table; decode zeroes the memory
// record and reads just the rows whose readers hold the receiver's bit. Both are all or nothing:
// the first field that fails leaves the output zeroed. The functions at the end pair a table with
// one receiver, so who reads a field, and how, is changed in its table row. No state is kept
// between calls.
enum Conv : unsigned char {
    TEXT,      // read by its receiver: refused when it does not fit
    CUT_TEXT,  // read by no receiver: cut to its field
    INT,
    INT8,
    I64,
    FLT,
};

// Receivers, as bits of a field's readers.
enum : unsigned char {
    RD_JOIN = 1,      // master, waiting for a join
    RD_BARRIER = 2,   // master, waiting for a client at the barrier
    RD_MLISTEN = 4,   // master listen loop
    RD_WHO = 8,       // client, reading its who-am-I
    RD_GO = 16,       // client, waiting for the go
    RD_CLISTEN = 32,  // client listen loop
};

// mem_size bounds the text conversions only. The numeric ones copy the size of their own type, so
// conv has to match the member's real type: INT on an int8_t member would touch the bytes after
// it. With readers at 0 the field is still sent, but decode skips it.
struct field {
    const char *name;
    unsigned short wire_off, width;
    unsigned short mem_off, mem_size;
    Conv conv;
    unsigned char readers;
};

// The member needs the same name in both structs, and that name is what encode returns on failure.
// Offsets and sizes reach unsigned short through braces, so a constant too large for it is refused
// at compile time.
#define MF(f, conv, readers)                                                                                     \
    {                                                                                                            \
#f, offsetof(master_neutral_command, f), sizeof(master_neutral_command::f), offsetof(master_command, f), \
            sizeof(master_command::f), conv, readers                                                             \
    }
#define CF(f, conv, readers)                                                                                     \
    {                                                                                                            \
#f, offsetof(client_neutral_command, f), sizeof(client_neutral_command::f), offsetof(client_command, f), \
            sizeof(client_command::f), conv, readers                                                             \
    }

constexpr unsigned char ML = RD_MLISTEN;
// Row order does not affect the wire layout, which comes from offsetof; it decides which failing
// field encode meets first. stop_value is INT8 here, so decoding takes -128 to 127, while its row
// in client_fields takes a full int.
const field master_fields[] = {
    MF(master_host, CUT_TEXT, 0),
    MF(client_host, CUT_TEXT, 0),
    MF(client_number, INT, RD_BARRIER | ML),
    MF(client_error, INT, ML),
    MF(stop_value, INT8, ML),
    MF(child_port, INT, RD_JOIN),
    MF(child_async_port, INT, RD_JOIN),
    MF(command, INT, RD_JOIN | ML),
    MF(testnum, INT, 0),
    MF(proto_version, INT, RD_JOIN | ML),
    MF(throughput, FLT, ML),
    MF(cputime, FLT, ML),
    MF(walltime, FLT, ML),
    MF(actual, FLT, ML),
    MF(child_flag, I64, RD_JOIN | RD_BARRIER | ML),  // the join: the host's memory
};

constexpr unsigned char W = RD_WHO;
// RD_GO stands on command alone, so decode_go neither checks nor fills another member. The client
// listen loop gets stop_value, client_number and command.
const field client_fields[] = {
    CF(master_host, CUT_TEXT, 0),
    CF(client_host, CUT_TEXT, 0),
    CF(work_dir, TEXT, W),
    CF(test_file, TEXT, W),
    CF(spare_text1, CUT_TEXT, 0),
    CF(spare_text2, TEXT, W),  // the phase words: window and ramp, status interval, shift
    CF(write_traj_filename, TEXT, W),
    CF(read_traj_filename, TEXT, W),
    CF(oflag, INT, W),
    CF(mfflag, INT, W),
    CF(unbuffered, INT, W),
    CF(noretest, INT, W),
    CF(read_sync, INT, W),
    CF(jflag, INT, W),
    CF(async_flag, INT, W),
    CF(k_flag, INT, W),
    CF(h_flag, INT, W),
    CF(mflag, INT, W),
    CF(pflag, INT, W),
    CF(stride_flag, INT, W),
    CF(verify, INT, W),
    CF(sverify, INT, W),
    CF(odsync, INT, W),
    CF(diag_v, INT, W),
    CF(dedup, INT, W),
    CF(dedup_interior, INT, W),
    CF(Q_flag, INT, W),
    CF(L_flag, INT, W),
    CF(OPS_flag, INT, W),
    CF(mmapflag, INT, W),
    CF(mmapasflag, INT, W),
    CF(mmapnsflag, INT, W),
    CF(mmapssflag, INT, W),
    CF(no_copy_flag, INT, W),
    CF(include_close, INT, W),
    CF(include_flush, INT, W),
    CF(disrupt_flag, INT, W),
    CF(compute_flag, INT, W),
    CF(stop_value, INT, RD_CLISTEN),
    CF(xflag, INT, W),
    CF(MS_flag, INT, W),
    CF(mmap_mix, INT, W),
    CF(Kplus_flag, INT, W),
    CF(w_traj_flag, INT, W),
    CF(r_traj_flag, INT, W),
    CF(direct_flag, INT, W),
    CF(cpuutilflag, INT, W),
    CF(seq_mix, INT, W),
    CF(stride, I64, W),
    CF(rest_val, I64, W),
    CF(purge, I64, W),
    CF(fetchon, I64, W),
    CF(multiplier, INT, W),
    CF(share_file, INT, W),
    CF(file_lock, INT, W),
    CF(rlocking, INT, W),
    CF(Kplus_readers, INT, W),
    CF(client_number, INT, W | RD_CLISTEN),
    CF(command, INT, W | RD_GO | RD_CLISTEN),
    CF(testnum, INT, W),
    CF(no_unlink, INT, W),
    CF(pattern, INT, W),
    CF(proto_version, INT, 0),
    CF(base_time, INT, W),
    CF(num_child, INT, W),
    CF(pct_read, INT, W),
    CF(advise_op, INT, W),
    CF(advise_flag, INT, W),
    CF(restf, INT, W),
    CF(depth, I64, W),
    CF(child_flag, I64, 0),
    CF(delay, I64, W),
    CF(numrecs64, I64, W),
    CF(reclen, I64, W),
    CF(delay_start, I64, W),
    CF(compute_time, FLT, W),
};

#undef MF
#undef CF

// isspace is undefined for negative values, and a plain char may be negative for bytes above 127,
// hence the cast.
bool has_space(const char *s, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (isspace(static_cast<unsigned char>(s[i]))) return true;
    return false;
}

// One field into its place; false when it does not fit.
bool encode_field(const field &f, const char *mem, char *wire) {
    const char *src = mem + f.mem_off;
    char *dst = wire + f.wire_off;
    // Holds the longest number: "%f" of the largest float takes 39 digits, a point and 6 decimals,
    // plus a sign, which is 47 characters.
    char text[96];
    size_t n;
    switch (f.conv) {
        case TEXT:
            n = strnlen(src, f.mem_size);
            // A blank is refused because decode_field stops at the first one: "my file" would
            // arrive as "my". An empty text passes.
            if (n >= f.width || has_space(src, n)) return false;
            memcpy(dst, src, n);
            return true;
        case CUT_TEXT:
            // Stops at the end of the member, at its NUL, at a blank, or one byte short of the
            // wire field. With a width of 8, "client-one" goes out as "client-".
            n = 0;
            while (n < f.mem_size && n + 1 < f.width && src[n] && !isspace(static_cast<unsigned char>(src[n]))) n++;
            memcpy(dst, src, n);
            return true;
        case INT: {
            int v;
            memcpy(&v, src, sizeof v);
            n = snprintf(text, sizeof text, "%d", v);
            break;
        }
        case INT8: {
            int8_t v;
            memcpy(&v, src, sizeof v);
            n = snprintf(text, sizeof text, "%d", static_cast<int>(v));
            break;
        }
        case I64: {
            long long v;
            memcpy(&v, src, sizeof v);
            n = snprintf(text, sizeof text, "%lld", v);
            break;
        }
        case FLT: {
            float v;
            memcpy(&v, src, sizeof v);
            n = snprintf(text, sizeof text, "%f", static_cast<double>(v));
            break;
        }
        default: return false;
    }
    // The copy below writes no NUL; it relies on the zeros encode put there, so one byte of the
    // field must stay free. "-2147483648" has 11 characters and needs a width of 12. A negative
    // snprintf result becomes a huge size_t and is refused here too.
    if (n >= f.width) return false;
    memcpy(dst, text, n);
    return true;
}

// Returns null on success, otherwise the name of the first field that did not fit. The clearing up
// front supplies each field's terminator and leaves no stale bytes behind shorter texts.
const char *encode(const field *fields, size_t count, const char *mem, char *wire, size_t size) {
    memset(wire, 0, size);
    for (size_t i = 0; i < count; i++) {
        if (!encode_field(fields[i], mem, wire)) {
            memset(wire, 0, size);
            return fields[i].name;
        }
    }
    return nullptr;
}

// The number's text of a field: its bytes up to the terminating NUL, which
// must lie inside the field. Leading white space is allowed (as a "%d"
// conversion skips it); anything after the number is not.
bool field_text(const field &f, const char *wire, char *text) {
    const char *src = wire + f.wire_off;
    const void *end = memchr(src, 0, f.width);
    if (!end) return false;
    size_t n = static_cast<const char *>(end) - src;
    memcpy(text, src, n + 1);
    return true;
}

// The strto functions set end to text when they find no number, so an empty field fails the first
// test. For "12x" end points at the x and the second test fails.
bool whole(const char *text, const char *end) {
    if (end == text) return false;
    return *end == '\0';
}

bool decode_field(const field &f, const char *wire, char *mem) {
    char *dst = mem + f.mem_off;
    // field_text copies up to f.width bytes without knowing this buffer's size, so a wire field
    // that is read may be at most 128 bytes wide.
    char text[128];
    if (!field_text(f, wire, text)) return false;
    char *end = nullptr;
    // The strto functions set errno on a range error but do not clear it on success; a value left
    // from an earlier call would make a good number fail.
    errno = 0;
    switch (f.conv) {
        case TEXT:
        case CUT_TEXT: {
            // As "%s": leading blanks skipped, the word up to the next blank.
            const char *p = text;
            while (*p && isspace(static_cast<unsigned char>(*p))) p++;
            // The bound keeps the member's last byte for the NUL, so a longer word is cut here,
            // not refused.
            size_t n = 0;
            while (p[n] && !isspace(static_cast<unsigned char>(p[n])) && n + 1 < f.mem_size) n++;
            memcpy(dst, p, n);
            dst[n] = '\0';
            return true;
        }
        case INT:
        case INT8: {
            long v = strtol(text, &end, 10);
            if (errno || !whole(text, end)) return false;
            if (f.conv == INT) {
                // Where long has 64 bits, 2147483648 parses without a range error and has to be
                // caught before the cast.
                if (v < INT_MIN || v > INT_MAX) return false;
                int i = static_cast<int>(v);
                memcpy(dst, &i, sizeof i);
            } else {
                // Without this test 128 would be stored as -128.
                if (v < INT8_MIN || v > INT8_MAX) return false;
                int8_t b = static_cast<int8_t>(v);
                memcpy(dst, &b, sizeof b);
            }
            return true;
        }
        case I64: {
            long long v = strtoll(text, &end, 10);
            if (errno || !whole(text, end)) return false;
            memcpy(dst, &v, sizeof v);
            return true;
        }
        case FLT: {
            double v = strtod(text, &end);
            // strtod accepts "inf" and "nan" as complete numbers, so they are refused by value.
            // 1e39 is a valid double but beyond FLT_MAX, and converting it to float would be
            // undefined.
            if (errno || !whole(text, end) || !std::isfinite(v) || std::fabs(v) > FLT_MAX) return false;
            float fl = static_cast<float>(v);
            memcpy(dst, &fl, sizeof fl);
            return true;
        }
    }
    return false;
}

bool decode(const field *fields, size_t count, unsigned char reader, const char *wire, size_t len, size_t size,
            char *mem, size_t mem_size) {
    // Done before the checks, so that a null wire or a wrong length also leaves a zeroed record.
    memset(mem, 0, mem_size);
    if (!wire || len != size) return false;
    for (size_t i = 0; i < count; i++) {
        // A skipped field stays zero and its text is not looked at, so a malformed field fails
        // only the receivers that read it.
        if (!(fields[i].readers & reader)) continue;
        if (!decode_field(fields[i], wire, mem)) {
            // Fields decoded before the bad one are wiped, so no caller sees half a record.
            memset(mem, 0, mem_size);
            return false;
        }
    }
    return true;
}

constexpr size_t MASTER_FIELDS = sizeof master_fields / sizeof master_fields[0];
constexpr size_t CLIENT_FIELDS = sizeof client_fields / sizeof client_fields[0];

// The received length is compared with MASTER_RECORD_SIZE while the offsets come from the struct,
// so both must describe the same layout.
bool decode_master(unsigned char reader, const char *wire, size_t len, master_command &out) {
    return decode(master_fields, MASTER_FIELDS, reader, wire, len, MASTER_RECORD_SIZE, reinterpret_cast<char *>(&out),
                  sizeof out);
}

bool decode_client(unsigned char reader, const char *wire, size_t len, client_command &out) {
    return decode(client_fields, CLIENT_FIELDS, reader, wire, len, CLIENT_RECORD_SIZE, reinterpret_cast<char *>(&out),
                  sizeof out);
}

}  // namespace

const char *encode_master_command(const master_command &m, master_neutral_command &w) {
    return encode(master_fields, MASTER_FIELDS, reinterpret_cast<const char *>(&m), reinterpret_cast<char *>(&w),
                  sizeof w);
}

// A path with a blank in a TEXT row, such as work_dir, fails the whole record and its name comes
// back.
const char *encode_client_command(const client_command &c, client_neutral_command &w) {
    return encode(client_fields, CLIENT_FIELDS, reinterpret_cast<const char *>(&c), reinterpret_cast<char *>(&w),
                  sizeof w);
}

bool decode_join(const char *wire, size_t len, master_command &out) { return decode_master(RD_JOIN, wire, len, out); }
// Fills client_number and child_flag only; a zero elsewhere in out does not mean the client sent
// zero.
bool decode_barrier_ready(const char *wire, size_t len, master_command &out) {
    return decode_master(RD_BARRIER, wire, len, out);
}
bool decode_master_listen(const char *wire, size_t len, master_command &out) {
    return decode_master(RD_MLISTEN, wire, len, out);
}
bool decode_who_am_i(const char *wire, size_t len, client_command &out) {
    return decode_client(RD_WHO, wire, len, out);
}
bool decode_go(const char *wire, size_t len, client_command &out) { return decode_client(RD_GO, wire, len, out); }
bool decode_client_listen(const char *wire, size_t len, client_command &out) {
    return decode_client(RD_CLISTEN, wire, len, out);
}
