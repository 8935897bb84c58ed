/*
 * Picks the transfer mode and does the untimed steps around a loop: create, open, map, flush and
 * close. The state between the steps lives in the stream_context, so one stream must be given the
 * same mode from transfer_open to transfer_close.
 */
#include "tamvel/transfer/transfer.h"

#include <fcntl.h>

io_mode choose_transfer(bool handle_path) {
    // Order is precedence: async_flag wins over the other two flags.
    if (async_flag) return io_mode::async;
    if (unbuffered && handle_path) return io_mode::unbuffered;
    if (mmapflag) return io_mode::mapped;
    return io_mode::plain;
}

HANDLE open_unbuffered(const char *name, DWORD disposition) {
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                       UNBUFFERED_FLAGS, INVALID_HANDLE_VALUE);
}

void sync_mapped_record(char *addr, long long length) {
    if (mmapnsflag) return;
    const uintptr_t a = reinterpret_cast<uintptr_t>(addr);
    // msync needs a page-aligned start, so the address is rounded down and the length grows by the
    // same amount. With 4096-byte pages, a record of 100 bytes at 0x12345 syncs 937 bytes from
    // 0x12000.
    const uintptr_t start = a & ~static_cast<uintptr_t>(page_size - 1);
    const size_t len = static_cast<size_t>(length) + (a - start);
    if (mmapasflag) msync(reinterpret_cast<void *>(start), len, MS_ASYNC);
    if (mmapssflag) msync(reinterpret_cast<void *>(start), len, MS_SYNC);
}

int transfer_create(io_mode mode, const char *name) {
    if (mode == io_mode::unbuffered) {
        const HANDLE h = open_unbuffered(name, OPEN_ALWAYS);
        if (h == INVALID_HANDLE_VALUE) return -1;
        CloseHandle(h);
        return 0;
    }
    const int fd = open_test_file(name, O_WRONLY | O_CREAT | O_TRUNC, 0640);
    if (fd < 0) return -1;
    close(fd);
    return 0;
}

int transfer_open(io_mode mode, stream_context &f, const char *name, int flags, DWORD disposition) {
    f.handle = mode == io_mode::unbuffered;
    const int fd = f.handle ? open_unbuffered(name, disposition) : open_test_file(name, flags, 0);
    f.fd = f.hand = fd;
    return fd;
}

void transfer_map(io_mode mode, stream_context &f, long long bytes, bool write) {
    if (mode != io_mode::mapped) return;
    f.map = initfile(f.fd, bytes, write ? 1 : 0, write ? PROT_READ | PROT_WRITE : PROT_READ);
}

int transfer_flush(io_mode mode, stream_context &f, long long bytes) {
    // Without a map, the mapped mode falls through to fsync.
    if (mode == io_mode::mapped && f.map) return msync(f.map, static_cast<size_t>(bytes), MS_SYNC);
    if (mode == io_mode::unbuffered) return 0;
    return fsync(f.fd);
}

int transfer_close(io_mode mode, stream_context &f, long long bytes) {
    // The map goes before its descriptor, and the cleared fields keep a closed file from being
    // used again.
    if (f.map) mmap_end(f.map, bytes);
    f.map = nullptr;
    const int r = mode == io_mode::unbuffered ? (CloseHandle(f.hand) ? 0 : -1) : close(f.fd);
    f.fd = f.hand = -1;
    f.handle = false;
    return r;
}
