// How a record reaches the file: one row per mode (through the descriptor,
// through the map of -B, -D and -G, through the unbuffered handle of -+U,
// or asynchronously), each with the same steps: open, map, put, get,
// position, seek, flush, unmap and close. The mode is chosen once, before a
// timed loop, by choose_transfer, for the single-stream tests and the
// stream workers alike; the loop is instantiated for it (with_transfer), so
// that no record pays for the choice.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "tamvel/ground/config.h"
#include "tamvel/platform/file_guard.h"
#include "tamvel/platform/winfile.h"
#include "tamvel/status_area/stream_context.h"
#include "tamvel/test_data/test_data.h"
#include "tamvel/transfer/async_engine.h"

enum class io_mode { plain, mapped, unbuffered, async };

// The mode of a test's records. handle_path: the test can move its records
// through the unbuffered handle (the random, backward, stride and record
// rewrite tests always use a descriptor). A map needs a descriptor, which
// the unbuffered mode does not use: with -+U the unbuffered handle is the
// transfer wherever the test has it, and -B, -D or -G map only the tests
// that have not.
io_mode choose_transfer(bool handle_path);

// The unbuffered handle's flags: write-through, no buffering, POSIX names.
constexpr DWORD UNBUFFERED_FLAGS = FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING | FILE_FLAG_POSIX_SEMANTICS;
// Opens name through the unbuffered handle with disposition (OPEN_ALWAYS,
// OPEN_EXISTING); INVALID_HANDLE_VALUE with errno when it cannot.
HANDLE open_unbuffered(const char *name, DWORD disposition);

// After a record was copied into the map: msync of its pages, asynchronous
// with -D, synchronous with -G, none with -B alone.
void sync_mapped_record(char *addr, long long length);

// ---- The rows ----
// put and get move len bytes at the file position (or, in the map, at the
// record's offset at) and return the bytes moved or -1; position is where
// the record starts; seek moves the file position to offset.
template <io_mode M>
struct transfer_row;

template <>
struct transfer_row<io_mode::plain> {
    static constexpr bool has_fd = true;
    static long long put(const stream_context &f, const char *buf, long long len, long long) {
        return write(f.fd, buf, static_cast<size_t>(len));
    }
    static long long get(const stream_context &f, char *buf, long long len, long long) {
        return read(f.fd, buf, static_cast<size_t>(len));
    }
    static long long position(const stream_context &f, long long) { return lseek(f.fd, 0, SEEK_CUR); }
    static void seek(const stream_context &f, long long offset) { lseek(f.fd, offset, SEEK_SET); }
};

template <>
struct transfer_row<io_mode::mapped> {
    static constexpr bool has_fd = true;
    static long long put(const stream_context &f, const char *buf, long long len, long long at) {
        fill_area(buf, f.map + at, len);
        sync_mapped_record(f.map + at, len);
        return len;
    }
    static long long get(const stream_context &f, char *buf, long long len, long long at) {
        fill_area(f.map + at, buf, len);
        return len;
    }
    // A map leaves the descriptor's position alone: the record's own offset.
    static long long position(const stream_context &, long long at) { return at; }
    static void seek(const stream_context &f, long long offset) { lseek(f.fd, offset, SEEK_SET); }
};

template <>
struct transfer_row<io_mode::unbuffered> {
    static constexpr bool has_fd = false;  // no descriptor: no lock, no flush, no page read
    static long long put(const stream_context &f, const char *buf, long long len, long long) {
        DWORD done = 0;
        const BOOL ok = WriteFile(f.hand, buf, static_cast<DWORD>(len), &done, nullptr);
        return ok ? static_cast<long long>(done) : -1;
    }
    static long long get(const stream_context &f, char *buf, long long len, long long) {
        DWORD done = 0;
        const BOOL ok = ReadFile(f.hand, buf, static_cast<DWORD>(len), &done, nullptr);
        return ok ? static_cast<long long>(done) : -1;
    }
    static long long position(const stream_context &f, long long) {
        return static_cast<long long>(SetFilePointer(f.hand, 0, nullptr, FILE_CURRENT));
    }
    static void seek(const stream_context &f, long long offset) {
        long high = static_cast<long>(offset >> 32);
        SetFilePointer(f.hand, static_cast<long>(static_cast<uint32_t>(offset)), &high, FILE_BEGIN);
    }
};

// The asynchronous row: each record goes to the stream's ring at its own
// offset (the file position is never used), and the loop goes on while it
// is in flight; drain waits for the last one.
template <>
struct transfer_row<io_mode::async> {
    static constexpr bool has_fd = true;
    static long long put(const stream_context &f, const char *buf, long long len, long long at) {
        return async_put(*f.ring, buf, len, at);
    }
    static long long get(const stream_context &f, char *buf, long long len, long long at) {
        return async_get(*f.ring, buf, len, at);
    }
    static long long position(const stream_context &, long long at) { return at; }
    static void seek(const stream_context &, long long) {}
};

// The end of a loop: the asynchronous row waits for its records; the
// others have none in flight.
template <io_mode M>
inline void transfer_drain(const stream_context &f) {
    if constexpr (M == io_mode::async) async_drain(*f.ring);
}

// Calls body.template operator()<M>() for the mode chosen: the loop of the
// mode, instantiated once per row.
template <class Body>
inline void with_transfer(io_mode mode, Body &&body) {
    switch (mode) {
        case io_mode::plain: body.template operator()<io_mode::plain>(); break;
        case io_mode::mapped: body.template operator()<io_mode::mapped>(); break;
        case io_mode::unbuffered: body.template operator()<io_mode::unbuffered>(); break;
        case io_mode::async: body.template operator()<io_mode::async>(); break;
    }
}

// ---- The steps outside the timed loop ----
// Creates name, or empties it, and closes it again: through the unbuffered
// handle (open-always) for that mode, else as creat with mode 0640. 0, or -1
// with errno when it cannot.
int transfer_create(io_mode mode, const char *name);
// Opens name for the mode into f (the handle, or the descriptor with flags
// through the guarded open); -1 with errno when it cannot be opened.
int transfer_open(io_mode mode, stream_context &f, const char *name, int flags, DWORD disposition);
// Maps the open file of bytes for the mapped mode (extended first when
// write is set; shared read-write, else read-only); nothing otherwise.
void transfer_map(io_mode mode, stream_context &f, long long bytes, bool write);
// The flush of a written file: msync of the whole map, fsync of the
// descriptor, nothing through the handle (it writes through). The result of
// the call, 0 when there is none.
int transfer_flush(io_mode mode, stream_context &f, long long bytes);
// Unmaps and closes; the result of the close.
int transfer_close(io_mode mode, stream_context &f, long long bytes);
