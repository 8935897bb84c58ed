// Sequential read and re-read of the file the write test left behind.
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

long long r_traj_ops_completed, r_traj_bytes_completed;  // records, bytes of the pass
int rol_opened;                                          // rol.dat and rrol.dat are open
FILE *rqfd, *rrqfd;                                      // latency files of read, re-read

namespace {

// How a record leaves the file, chosen once per pass.

// What a timed loop works on: a stream's file (descriptor, handle, map),
// buffer, sizes, latency file and counters, and what only a single-stream
// pass keeps.
struct read_pass : stream_context {
    long long mb_offset = 0;  // -m position, kept across the passes of a call
    long long bytes = 0;
    long long lock_offset = 0;  // the last record's lock, released after the loop
};

[[noreturn]] void read_failed(long long i, const char *buf) {
    printf("\nError reading block %lld %lx\n", i, reinterpret_cast<unsigned long>(buf));
    perror("read");
    test_exit(EXIT_READ_BLOCK);
}

// One record in the row of mode M; a read that does not fill it ends the
// test.
template <io_mode M>
inline void get_record(read_pass &p, char *buf, long long offset, long long i) {
    const long long got = transfer_row<M>::get(p, buf, p.reclen, offset);
    if (__builtin_expect(got != p.reclen, 0)) read_failed(i, buf);
}

template <bool V>
inline void check_record(char *buf, long long len, long long i) {
    if constexpr (V) {
        if (verify_buffer(buf, len, i, len, pattern, sverify) == 1) test_exit(EXIT_VERIFY_READ);
    }
}

// No option that works per record is on: the transfer, the check and the
// counters.
template <io_mode M, bool V>
void read_loop_plain(read_pass &p) {
    const long long len = p.reclen;
    char *buf = p.buf;
    long long ops = 0, bytes = 0;
    for (long long i = 0; i < p.numrecs; i++) {
        progress_at(i);
        get_record<M>(p, buf, i * len, i);
        // The ring checks each record where it completes.
        if constexpr (M != io_mode::async) check_record<V>(buf, len, i);
        ops++;
        bytes += len;
    }
    transfer_drain<M>(p);
    p.ops = ops;
    p.bytes = bytes;
}

// Every per-record step, each behind its flag.
template <io_mode M, bool V>
void read_loop_full(read_pass &p) {
    constexpr bool has_fd = transfer_row<M>::has_fd;
    const bool lock = rlocking && has_fd;
    char *buf = p.buf;
    long long ops = 0, bytes = 0, lat_offset = 0;
    double before = 0.0;
    for (long long i = 0; i < p.numrecs; i++) {
        if (window_ended(p)) break;
        progress_at(p.lap_base + i);
        if (disrupt_flag && i % 100 == 0) {
            if constexpr (has_fd)
                disrupt(p.fd);
            else
                disruptw(p.hand);
        }
        long long offset = i * p.reclen;
        if (r_traj_flag) {
            long long size = p.reclen;
            offset = get_traj(r_traj_fd, &size, &compute_time, 0);
            check_traj_length(size);
            p.reclen = size;
            io_seek<M>(p, offset);
        }
        const long long len = p.reclen;
        if (Q_flag) lat_offset = io_position<M>(p, offset);
        if (lock) {
            p.lock_offset = io_position<M>(p, offset);
            mylockr(p.fd, 1, 1, p.lock_offset, len);
        }
        if (compute_flag) p.compute_total += do_compute(compute_time);
        if (multi_buffer) buf = next_multi_buffer(mbuffer, p.mb_offset, len);
        if (purge) purgeit(buf, len);
        if (Q_flag) before = time_so_far();
        get_record<M>(p, buf, offset, i);
        // The ring checks and times each record where it completes.
        if constexpr (M != io_mode::async) {
            check_record<V>(buf, len, i);
            if (Q_flag) latency_line(p.lat, lat_offset, before, time_so_far(), len);
        }
        ops++;
        bytes += len;
    }
    transfer_drain<M>(p);
    p.ops = ops;
    p.bytes = bytes;
}

template <io_mode M>
void run_read_loop(read_pass &p, bool per_record) {
    if (verify) {
        if (per_record)
            read_loop_full<M, true>(p);
        else
            read_loop_plain<M, true>(p);
    } else {
        if (per_record)
            read_loop_full<M, false>(p);
        else
            read_loop_plain<M, false>(p);
    }
}

// A record the ring read short or not at all, told as a read is.
void async_read_failed(void *arg, const char *data, long long at, long long len, long long result) {
    (void)arg;
    if (result < 0) errno = static_cast<int>(-result);
    read_failed(async_record(at, len), data);
}

void open_pass(read_pass &p, io_mode mode) {
    if (transfer_open(mode, p, filename, O_RDONLY, OPEN_EXISTING) >= 0) return;
    printf("\nCan not open temporary file %s for read\n", filename);
    perror("open");
    test_exit(EXIT_OPEN_READ);
}

}  // namespace

void read_perf_test(long long kilo64, long long reclen, long long *data1, long long *data2) {
    const test_sizes sz = sizes_of(kilo64, reclen, traj_use::read);
    if (Q_flag && !rol_opened) {
        rol_opened = 1;
        rqfd = open_latency_file("rol.dat", EXIT_ROL_OPEN);
        rrqfd = open_latency_file("rrol.dat", EXIT_RROL_OPEN);
    }
    const int passes = noretest ? 1 : 2;

    const io_mode mode = choose_transfer(true);
    const bool has_fd = mode != io_mode::unbuffered;
    const bool per_record = disrupt_flag || r_traj_flag || Q_flag || (rlocking && has_fd) || compute_flag ||
                            multi_buffer || purge || runtime_seconds > 0;

    pass_cpu cpu[2];
    double readtime[2] = {0.0, 0.0};
    unsigned long long readrate[2] = {0, 0};
    read_pass p;
    p.reclen = reclen;
    async_ring ring;
    async_test_arg ring_arg{&p, no_copy_flag ? EXIT_VERIFY_NO_COPY : EXIT_VERIFY_READ, sz.numrecs};
    if (mode == io_mode::async) open_test_ring(ring, p, async_slot_bytes(reclen, r_traj_flag));
    for (int j = 0; j < passes; j++) {
        if (cpuutilflag) pass_cpu_start(cpu[j]);
        if (Uflag) purge_buffer_cache();
        open_pass(p, mode);
        if (file_lock && has_fd && mylockf(p.fd, 1, 1) != 0) printf("File lock for read failed. %d\n", errno);
        transfer_map(mode, p, sz.filebytes, false);
        if (has_fd) fsync(p.fd);
        p.buf = mainbuffer;
        if (fetchon) fetchit(p.buf, p.reclen);
        // The first page is read once, untimed, then the position goes back.
        if (!has_fd) {
            SetFilePointer(p.hand, 0, nullptr, FILE_BEGIN);
        } else {
            if (read(p.fd, p.buf, static_cast<size_t>(page_size)) != page_size) {
                printf("\nError reading block %d %lx\n", 0, reinterpret_cast<unsigned long>(p.buf));
                perror("read");
                test_exit(EXIT_FIRST_PAGE);
            }
            lseek(p.fd, 0, SEEK_SET);
        }
        p.buf = mainbuffer;
        if (fetchon) fetchit(p.buf, p.reclen);
        p.numrecs = sz.numrecs;
        p.lat = j == 0 ? rqfd : rrqfd;
        p.compute_total = 0.0;
        if (mode == io_mode::async) begin_async_pass(ring_arg, true, async_read_failed);

        progress_pass_begin(j == 0 ? "read" : "reread", kilo64, reclen, sz.numrecs);
        const double starttime2 = time_so_far();  // the timed interval begins
        pass_window window;
        begin_pass_window(window);
        latency_clock lc{};
        if (Q_flag) lc = latency_clock_start(starttime2);
        if (r_traj_flag) rewind(r_traj_fd);
        r_traj_ops_completed = 0;
        r_traj_bytes_completed = 0;
        with_transfer(mode, [&]<io_mode M>() { run_laps<M>(p, window, [&] { run_read_loop<M>(p, per_record); }); });
        r_traj_ops_completed = window.timed() ? sz.numrecs : p.ops;
        r_traj_bytes_completed = window.timed() ? sz.filebytes : p.bytes;
        if (rlocking && has_fd) mylockr(p.fd, 0, 1, p.lock_offset, p.reclen);
        if (file_lock && has_fd && mylockf(p.fd, 0, 1) != 0) printf("Read unlock failed. %d\n", errno);
        if (Q_flag) latency_summary(p.lat, lc);
        readtime[j] = pass_tail(
            starttime2, p.compute_total, p.reclen,  // the interval ends
            // The results do not matter to a reader.
            [&] { transfer_flush(mode, p, sz.filebytes); }, [&] { transfer_close(mode, p, sz.filebytes); });
        if (cpuutilflag) pass_cpu_end(cpu[j]);
        end_pass_progress(window, starttime2, readtime[j], sz.numrecs);
        pass_rest();
    }

    const long long count = pass_count(r_traj_ops_completed, r_traj_bytes_completed);
    const char *const fmt[2] = {"%9lld", "%9lld"};
    report_passes(fmt, readtime, cpu, passes, count, readrate);
    *data1 = static_cast<long long>(readrate[0]);
    *data2 = 1;
    async_ring_close(ring);
}
