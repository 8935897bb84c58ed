// Sequential write and rewrite of the test file, record by record.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "tamvel/measure/clocks.h"
#include "tamvel/result_store/store.h"
#include "tamvel/ground/config.h"
#include "tamvel/progress/progress.h"
#include "tamvel/single_stream/pass_common.h"
#include "tamvel/single_stream/single_stream.h"
#include "tamvel/test_data/test_data.h"
#include "tamvel/status_area/stream_context.h"

long long w_traj_ops_completed, w_traj_bytes_completed;  // records, bytes of the pass
int wol_opened;                                          // wol.dat and rwol.dat are open
FILE *wqfd, *rwqfd;                                      // latency files of write, rewrite

namespace {

// What a timed loop works on: a stream's file (descriptor, handle, map),
// buffer, sizes, latency file and counters, and what only a single-stream
// pass keeps.
struct write_pass : stream_context {
    long long mb_offset = 0;  // -m position, kept across the passes of a call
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

// One record in the row of mode M; a write that does not take it whole
// ends the test.
template <io_mode M>
inline void put_record(write_pass &p, const char *buf, long long offset, long long i) {
    const long long r = transfer_row<M>::put(p, buf, p.reclen, offset);
    if (__builtin_expect(r != p.reclen, 0)) write_failed(i, M == io_mode::unbuffered ? p.hand : p.fd, r, buf, p.reclen);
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
    transfer_drain<M>(p);
    p.ops = ops;
    p.bytes = bytes;
}

// Every per-record step, each behind its flag.
template <io_mode M>
void write_loop_full(write_pass &p) {
    const bool lock = rlocking && transfer_row<M>::has_fd;
    const bool fill_each = (verify && diag_v) || dedup || dedup_interior;
    const bool fill_moved = verify || dedup || dedup_interior;
    char *buf = p.buf;
    long long ops = 0, bytes = 0, lat_offset = 0, lock_offset = 0;
    double before = 0.0;
    for (long long i = 0; i < p.numrecs; i++) {
        if (window_ended(p)) break;
        progress_at(p.lap_base + i);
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
        // The ring times its own records, from submission to completion.
        if (Q_flag && M != io_mode::async) latency_line(p.lat, lat_offset, before, time_so_far(), len);
        ops++;
        bytes += len;
        if (lock) mylockr(p.fd, 0, 0, lock_offset, len);
    }
    transfer_drain<M>(p);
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

void create_file(io_mode mode) {
    if (transfer_create(mode, filename) == 0) return;
    printf("\nCan not create temp file: %s\n", filename);
    perror("creat");
    test_exit(EXIT_CREAT);
}

// A record the ring wrote short or not at all, told as a write is.
void async_write_failed(void *arg, const char *data, long long at, long long len, long long result) {
    const stream_context &f = *static_cast<async_test_arg *>(arg)->f;
    printf("\nError writing block %lld, fd= %d\n", async_record(at, len), f.fd);
    if (result < 0) errno = static_cast<int>(-result);
    say_write_error(f.fd, data, len, result < 0 ? -1 : result, at);
    signal_handler(-1);
}

void open_pass(write_pass &p, io_mode mode, int flags) {
    if (transfer_open(mode, p, filename, flags, OPEN_EXISTING) >= 0) return;
    printf("\nCan not open temp file: %s\n", filename);
    perror("open");
    test_exit(EXIT_OPEN_WRITE);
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

    const io_mode mode = choose_transfer(true);
    const bool has_fd = mode != io_mode::unbuffered;
    const bool first_fill = verify || dedup || dedup_interior;
    const bool per_record = w_traj_flag || Q_flag || (rlocking && has_fd) || (verify && diag_v) || dedup ||
                            dedup_interior || compute_flag || multi_buffer || purge || runtime_seconds > 0;

    pass_cpu cpu[2];
    double writetime[2] = {0.0, 0.0};
    unsigned long long writerate[2] = {0, 0};
    write_pass p;
    p.reclen = reclen;
    async_ring ring;
    async_test_arg ring_arg{&p, 0, sz.numrecs};
    if (mode == io_mode::async) open_test_ring(ring, p, async_slot_bytes(reclen, w_traj_flag));
    for (int j = 0; j < passes; j++) {
        if (cpuutilflag) pass_cpu_start(cpu[j]);
        if (Uflag) purge_buffer_cache();
        if (j == 0) create_file(mode);
        open_pass(p, mode, flags);
        if (file_lock && has_fd && mylockf(p.fd, 1, 0) != 0) printf("File lock for write failed. %d\n", errno);
        transfer_map(mode, p, sz.filebytes, true);
        if (has_fd) {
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
        if (mode == io_mode::async) begin_async_pass(ring_arg, false, async_write_failed);

        progress_pass_begin(j == 0 ? "write" : "rewrite", kilo64, reclen, sz.numrecs);
        const double starttime1 = time_so_far();  // the timed interval begins
        pass_window window;
        begin_pass_window(window);
        latency_clock lc{};
        if (Q_flag) lc = latency_clock_start(starttime1);
        if (w_traj_flag) rewind(w_traj_fd);
        w_traj_ops_completed = 0;
        w_traj_bytes_completed = 0;
        with_transfer(mode, [&]<io_mode M>() { run_laps<M>(p, window, [&] { run_write_loop<M>(p, per_record); }); });
        // A timed pass's figures are its window's rate, told over the file.
        w_traj_ops_completed = window.timed() ? sz.numrecs : p.ops;
        w_traj_bytes_completed = window.timed() ? sz.filebytes : p.bytes;
        if (Q_flag) latency_summary(p.lat, lc);
        writetime[j] = pass_tail(  // the interval ends
            nullptr, true, starttime1, p.compute_total, p.reclen, [&] { flush_pass(p, mode, sz.filebytes); },
            [&] {
                if (file_lock && has_fd && mylockf(p.fd, 0, 0) != 0) printf("Unlock failed %d\n", errno);
            },
            [&] { close_pass(p, mode, sz.filebytes); }, [] {});
        if (cpuutilflag) pass_cpu_end(cpu[j]);
        end_pass_progress(window, starttime1, writetime[j], sz.numrecs);
        pass_rest();
    }

    const long long count = pass_count(w_traj_ops_completed, w_traj_bytes_completed);
    const char *const fmt[2] = {"%8lld", "%8lld"};
    report_passes(fmt, writetime, cpu, passes, count, writerate);
    *data1 = static_cast<long long>(writerate[0]);
    async_ring_close(ring);
}
