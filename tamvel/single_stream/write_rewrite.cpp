// Sequential write and rewrite of the test file, record by record.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "tamvel/measure/clocks.h"
#include "tamvel/results/store.h"
#include "tamvel/run_control/config.h"
#include "tamvel/run_control/progress.h"
#include "tamvel/single_stream/pass_common.h"
#include "tamvel/single_stream/single_stream.h"
#include "tamvel/test_data/test_data.h"
#include "tamvel/throughput/stream_context.h"

long long w_traj_ops_completed, w_traj_bytes_completed;  // records, bytes of the pass
int wol_opened;                                          // wol.dat and rwol.dat are open
FILE *wqfd, *rwqfd;                                      // latency files of write, rewrite

namespace {

// How a record reaches the file, chosen once per pass.

constexpr DWORD UNBUFFERED_FLAGS =
    FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING | FILE_FLAG_POSIX_SEMANTICS;

// What a timed loop works on: a stream's file (descriptor, handle, map),
// buffer, sizes, latency file and counters, and what only a single-stream
// pass keeps.
struct write_pass : stream_context {
    long long mb_offset = 0;              // -m position, kept across the passes of a call
    long long bytes = 0;
};

[[noreturn]] void write_failed(long long i, int fd, long long result, const char *buf, long long len) {
    printf("\nError writing block %lld, fd= %d\n", i, fd);
    say_write_error(fd, buf, len, result);
    signal_handler(-1);
}

void flush_fd(int fd) {
    if (fsync(fd) == -1) {
        perror("fsync");
        signal_handler(-1);
    }
}

template <io_mode M>
inline void put_record(write_pass &p, const char *buf, long long offset, long long i) {
    if constexpr (M == io_mode::plain) {
        ssize_t r = write(p.fd, buf, static_cast<size_t>(p.reclen));
        if (__builtin_expect(r != p.reclen, 0)) write_failed(i, p.fd, r, buf, p.reclen);
    } else if constexpr (M == io_mode::mapped) {
        fill_area(buf, p.map + offset, p.reclen);
        sync_mapped_record(p.map + offset, p.reclen);
    } else if constexpr (M == io_mode::unbuffered) {
        DWORD done = 0;
        BOOL ok = WriteFile(p.hand, buf, static_cast<DWORD>(p.reclen), &done, nullptr);
        if (__builtin_expect(!ok || done != p.reclen, 0))
            write_failed(i, p.hand, ok ? static_cast<long long>(done) : -1LL, buf, p.reclen);
    } else {
        if (no_copy_flag) async_write_no_copy();
        async_write();
    }
}

// No option that works per record is on: the transfer and the counters.
template <io_mode M>
void write_loop_plain(write_pass &p) {
    const long long len = p.reclen;
    const char *buf = p.buf;
    long long ops = 0, bytes = 0;
    for (long long i = 0; i < p.numrecs; i++) {
        progress_at(i);
        put_record<M>(p, buf, i * len, i);
        ops++;
        bytes += len;
    }
    p.ops = ops;
    p.bytes = bytes;
}

// Every per-record step, each behind its flag.
template <io_mode M>
void write_loop_full(write_pass &p) {
    constexpr bool has_fd = M != io_mode::unbuffered;
    const bool lock = rlocking && has_fd;
    const bool fill_each = (verify && diag_v) || dedup || dedup_interior;
    const bool fill_moved = verify || dedup || dedup_interior;
    char *buf = p.buf;
    long long ops = 0, bytes = 0, lat_offset = 0, lock_offset = 0;
    double before = 0.0;
    for (long long i = 0; i < p.numrecs; i++) {
        progress_at(i);
        long long offset = i * p.reclen;
        if (w_traj_flag) {
            long long size = p.reclen;
            offset = get_traj(w_traj_fd, &size, &compute_time, 1);
            check_traj_length(size);
            p.reclen = size;
            io_seek<M>(p, offset);
        }
        const long long len = p.reclen;
        if (Q_flag) lat_offset = io_position<M>(p, offset);
        if (lock) {
            lock_offset = io_position<M>(p, offset);
            mylockr(p.fd, 1, 0, lock_offset, len);
        }
        if (fill_each) fill_buffer(buf, len, pattern, sverify, i);
        if (compute_flag) p.compute_total += do_compute(compute_time);
        if (multi_buffer) {
            buf = next_multi_buffer(mbuffer, p.mb_offset, len);
            // The moved buffer carries the record's own content where the
            // content depends on it, so that a later read verifies it.
            if (fill_moved) fill_buffer(buf, len, pattern, sverify, fill_each ? i : 0);
        }
        if (purge) purgeit(buf, len);
        if (Q_flag) before = time_so_far();
        put_record<M>(p, buf, offset, i);
        if (Q_flag) latency_line(p.lat, lat_offset, before, time_so_far(), len);
        ops++;
        bytes += len;
        if (lock) mylockr(p.fd, 0, 0, lock_offset, len);
    }
    p.ops = ops;
    p.bytes = bytes;
}

template <io_mode M>
void run_write_loop(write_pass &p, bool per_record) {
    if (per_record)
        write_loop_full<M>(p);
    else
        write_loop_plain<M>(p);
}

// The file is opened for writing (created if absent), emptied and removed,
// so the first pass starts on a new file.
void sanity_check() {
    int fd = open_test_file(filename, O_WRONLY | O_CREAT, 0);
    if (fd < 0) {
        printf("\nCan not open temp file: %s\n", filename);
        perror("open");
        test_exit(EXIT_OPEN_WRITE);
    }
    if (check_filename(filename) && ftruncate(fd, 0) != 0) {
        printf("\n\nSanity check failed. Do not deploy this filesystem in a production environment !\n");
        test_exit(EXIT_OPEN_WRITE);
    }
    close(fd);
    if (remove_test_file(filename) != 0) exit(EXIT_REMOVE_FAILED);
}

void create_file() {
    if (unbuffered) {
        HANDLE h = CreateFileA(filename, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_ALWAYS, UNBUFFERED_FLAGS, INVALID_HANDLE_VALUE);
        if (h == INVALID_HANDLE_VALUE) {
            printf("\nCan not create temp file: %s\n", filename);
            perror("creat");
            test_exit(EXIT_CREAT);
        }
        CloseHandle(h);
        return;
    }
    int fd = open_test_file(filename, O_WRONLY | O_CREAT | O_TRUNC, 0640);
    if (fd < 0) {
        printf("\nCan not create temp file: %s\n", filename);
        perror("creat");
        test_exit(EXIT_CREAT);
    }
    close(fd);
}

void open_pass(write_pass &p, int flags) {
    if (unbuffered) {
        p.hand = CreateFileA(filename, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, UNBUFFERED_FLAGS, INVALID_HANDLE_VALUE);
        if (p.hand != INVALID_HANDLE_VALUE) return;
    } else {
        p.fd = open_test_file(filename, flags, 0);
        if (p.fd >= 0) return;
    }
    printf("\nCan not open temp file: %s\n", filename);
    perror("open");
    test_exit(EXIT_OPEN_WRITE);
}

void flush_pass(write_pass &p, bool mapped, long long filebytes) {
    if (mapped)
        msync(p.map, static_cast<size_t>(filebytes), MS_SYNC);
    else if (!unbuffered)
        flush_fd(p.fd);
}

void close_pass(write_pass &p, bool mapped, long long filebytes) {
    if (mapped) mmap_end(p.map, filebytes);
    if (unbuffered) {
        if (!CloseHandle(p.hand)) {
            perror("close");
            signal_handler(-1);
        }
    } else if (close(p.fd) == -1) {
        perror("close");
        signal_handler(-1);
    }
}

}  // namespace

void write_perf_test(long long kilo64, long long reclen, long long *data1, long long *data2) {
    (void)data2;
    const test_sizes sz = sizes_of(kilo64, reclen, traj_use::write);
    if (Q_flag && !wol_opened) {
        wol_opened = 1;
        wqfd = open_latency_file("wol.dat", EXIT_WOL_OPEN);
        rwqfd = open_latency_file("rwol.dat", EXIT_RWOL_OPEN);
    }
    int flags = O_RDWR;
    if (oflag) flags |= O_SYNC;
    if (odsync) flags |= O_DSYNC;
    sanity_check();
    const int passes = noretest ? 1 : 2;

    // Mapping needs a descriptor, which the unbuffered mode does not have:
    // there the transfers go through the handle.
    const bool mapped = mmapflag && !unbuffered;
    const io_mode mode = mapped         ? io_mode::mapped
                      : async_flag   ? io_mode::async
                      : unbuffered   ? io_mode::unbuffered
                                     : io_mode::plain;
    const bool first_fill = verify || dedup || dedup_interior;
    const bool per_record = w_traj_flag || Q_flag || (rlocking && !unbuffered) || (verify && diag_v) ||
                            dedup || dedup_interior || compute_flag || multi_buffer || purge;

    pass_cpu cpu[2];
    double writetime[2] = {0.0, 0.0};
    unsigned long long writerate[2] = {0, 0};
    write_pass p;
    p.reclen = reclen;
    for (int j = 0; j < passes; j++) {
        if (cpuutilflag) pass_cpu_start(cpu[j]);
        if (Uflag) purge_buffer_cache();
        if (j == 0) create_file();
        open_pass(p, flags);
        if (file_lock && !unbuffered && mylockf(p.fd, 1, 0) != 0)
            printf("File lock for write failed. %d\n", errno);
        if (mapped) p.map = initfile(p.fd, sz.filebytes, 1, PROT_READ | PROT_WRITE);
        if (!unbuffered) {
            if (mmap_mix) {
                ssize_t r = write(p.fd, mainbuffer, static_cast<size_t>(page_size));
                if (r != page_size) write_failed(0, p.fd, r, mainbuffer, page_size);
                lseek(p.fd, 0, SEEK_SET);
            }
            flush_fd(p.fd);
        }
        p.buf = mainbuffer;
        if (fetchon) fetchit(p.buf, p.reclen);
        if (first_fill) fill_buffer(p.buf, p.reclen, pattern, sverify, 0);
        p.numrecs = sz.numrecs;
        p.lat = j == 0 ? wqfd : rwqfd;
        p.compute_total = 0.0;

        progress_pass_begin(j == 0 ? "write" : "rewrite", kilo64, reclen, sz.numrecs);
        const double starttime1 = time_so_far();  // the timed interval begins
        latency_clock lc{};
        if (Q_flag) lc = latency_clock_start(starttime1);
        if (w_traj_flag) rewind(w_traj_fd);
        w_traj_ops_completed = 0;
        w_traj_bytes_completed = 0;
        switch (mode) {
            case io_mode::plain: run_write_loop<io_mode::plain>(p, per_record); break;
            case io_mode::mapped: run_write_loop<io_mode::mapped>(p, per_record); break;
            case io_mode::unbuffered: run_write_loop<io_mode::unbuffered>(p, per_record); break;
            case io_mode::async: run_write_loop<io_mode::async>(p, per_record); break;
        }
        w_traj_ops_completed = p.ops;
        w_traj_bytes_completed = p.bytes;
        if (Q_flag) latency_summary(p.lat, lc);
        writetime[j] = pass_tail(  // the interval ends
            nullptr, true, starttime1, p.compute_total, p.reclen,
            [&] { flush_pass(p, mapped, sz.filebytes); },
            [&] {
                if (file_lock && !unbuffered && mylockf(p.fd, 0, 0) != 0)
                    printf("Unlock failed %d\n", errno);
            },
            [&] { close_pass(p, mapped, sz.filebytes); }, [] {});
        if (cpuutilflag) pass_cpu_end(cpu[j]);
        progress_pass_end(writetime[j]);
        pass_rest();
    }

    const long long count = pass_count(w_traj_ops_completed, w_traj_bytes_completed);
    const char *const fmt[2] = {"%8lld", "%8lld"};
    report_passes(fmt, writetime, cpu, passes, count, writerate);
    *data1 = static_cast<long long>(writerate[0]);
}
