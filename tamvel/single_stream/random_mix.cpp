// Random read and random write: every record of the existing file once per
// pass, in one shuffled order shared by both passes and by every run.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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

long long offset64;  // byte offset of the current record

long long random_record(long long numrecs) {
    return record_from(numrecs, [] { return rand(); });
}

unsigned long long random_map_limit() {
    long pages = sysconf(_SC_PHYS_PAGES);
    long size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) return SIZE_MAX;
    return static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(size);
}

long long *make_random_map(long long numrecs, unsigned long long limit) {
    return map_from(
        numrecs, limit, [](unsigned s) { srand(s); }, [] { return rand(); });
}

void mix_perf_test(long long, long long, long long *, long long *) {}

namespace {

// What a timed loop works on: a stream's file, buffer, sizes and counters,
// and what only the single-stream random pass keeps.
struct random_pass : stream_context {
    const long long *order = nullptr;  // the uniqueness map, or none
    long long mb_offset = 0;           // -m position, kept across the passes
};

template <bool Full>
inline long long next_record(random_pass &p, long long i) {
    if constexpr (!Full) return p.order[i];
    return p.order ? p.order[i] : random_record(p.numrecs);
}

// The per-record steps of a pass: the lock, the -J delay, the -m move and
// the purge.
record_steps prologue_steps(random_pass &p, int rdwr, bool lock) {
    record_steps s;
    s.fd = p.fd;
    s.rdwr = rdwr;
    s.lock = lock;
    s.mb_offset = multi_buffer ? &p.mb_offset : nullptr;
    s.compute_total = &p.compute_total;
    s.delay = &compute_time;
    return s;
}

template <io_mode M>
inline void get_record(random_pass &p, char *buf, long long offset) {
    if constexpr (M == io_mode::plain) {
        // One positioned read: the seek and the transfer in one call.
        ssize_t got = pread(p.fd, buf, static_cast<size_t>(p.reclen), offset);
        if (__builtin_expect(got != p.reclen, 0)) {
            if (got == -1 && (errno == ESPIPE || errno == EINVAL)) {
                perror("lseek");
                test_exit(EXIT_SEEK_RANDOM);
            }
            printf("\nError reading block at %lld\n", offset);
            perror("read");
            test_exit(EXIT_READ_RANDOM);
        }
    } else if constexpr (M == io_mode::mapped) {
        fill_area(p.map + offset, buf, p.reclen);
    } else {
        transfer_row<M>::get(p, buf, p.reclen, offset);
    }
}

template <io_mode M>
inline void put_record(random_pass &p, const char *buf, long long offset) {
    if constexpr (M == io_mode::plain) {
        ssize_t r = pwrite(p.fd, buf, static_cast<size_t>(p.reclen), offset);
        if (__builtin_expect(r != p.reclen, 0)) {
            printf("\nError writing block at %lld\n", offset);
            say_write_error(p.fd, buf, p.reclen, r, offset);
            signal_handler(-1);
        }
    } else if constexpr (M == io_mode::mapped) {
        fill_area(buf, p.map + offset, p.reclen);
        sync_mapped_record(p.map + offset, p.reclen);
    } else {
        transfer_row<M>::put(p, buf, p.reclen, offset);
    }
}

// Random read. Full: every per-record option behind its flag, and the
// fallback draws; otherwise the map, the transfer and the check only.
template <io_mode M, bool Full, bool V>
void read_loop(random_pass &p) {
    const long long len = p.reclen;
    const bool lock = rlocking && M != io_mode::async;
    const int bad_code = no_copy_flag && M == io_mode::async ? EXIT_VERIFY_RANDOM_NO_COPY : EXIT_VERIFY_RANDOM;
    const record_steps steps = prologue_steps(p, 1, lock);
    for (long long i = 0; i < p.numrecs; i++) {
        if constexpr (Full) {
            if (window_ended(p)) break;
        }
        progress_at(Full ? p.lap_base + i : i);
        const long long rec = next_record<Full>(p, i);
        offset64 = rec * len;
        if constexpr (Full) p.buf = record_prologue(steps, p.buf, offset64, len);
        get_record<M>(p, p.buf, offset64);
        // The ring checks each record where it completes.
        if constexpr (V && M != io_mode::async) {
            if (verify_buffer(p.buf, len, rec, len, pattern, sverify) == 1) test_exit(bad_code);
        }
        if (Full && lock) mylockr(p.fd, 0, 1, offset64, len);
    }
    transfer_drain<M>(p);
}

// Random write: each record gets the content of its own number when the
// content depends on it.
template <io_mode M, bool Full>
void write_loop(random_pass &p) {
    const long long len = p.reclen;
    const bool lock = rlocking && M != io_mode::async;
    const bool fill_each = (verify && diag_v) || dedup || dedup_interior;
    // The -m work area holds no pattern of its own: each moved buffer is
    // filled as the first one was, or a later read would find anything there.
    const bool fill_moved = multi_buffer && !fill_each && (verify || dedup || dedup_interior);
    const record_steps steps = prologue_steps(p, 0, lock);
    for (long long i = 0; i < p.numrecs; i++) {
        if constexpr (Full) {
            if (window_ended(p)) break;
        }
        progress_at(Full ? p.lap_base + i : i);
        const long long rec = next_record<Full>(p, i);
        offset64 = rec * len;
        if constexpr (Full) {
            p.buf = record_prologue(steps, p.buf, offset64, len);
            if (fill_each) fill_buffer(p.buf, len, pattern, sverify, rec);
            if (fill_moved) fill_buffer(p.buf, len, pattern, sverify, 0);
        }
        put_record<M>(p, p.buf, offset64);
        if (Full && lock) mylockr(p.fd, 0, 0, offset64, len);
    }
    transfer_drain<M>(p);
}

template <io_mode M>
void run_pass(random_pass &p, int j, bool full) {
    if (j == 0) {
        if (verify) {
            if (full)
                read_loop<M, true, true>(p);
            else
                read_loop<M, false, true>(p);
        } else {
            if (full)
                read_loop<M, true, false>(p);
            else
                read_loop<M, false, false>(p);
        }
    } else {
        if (full)
            write_loop<M, true>(p);
        else
            write_loop<M, false>(p);
    }
}

// The ring's failures, told as the descriptor's are.
void async_random_read_failed(void *, const char *, long long at, long long, long long result) {
    if (result < 0) errno = static_cast<int>(-result);
    printf("\nError reading block at %lld\n", at);
    perror("read");
    test_exit(EXIT_READ_RANDOM);
}

void async_random_write_failed(void *arg, const char *data, long long at, long long len, long long result) {
    const stream_context &f = *static_cast<async_test_arg *>(arg)->f;
    printf("\nError writing block at %lld\n", at);
    if (result < 0) errno = static_cast<int>(-result);
    say_write_error(f.fd, data, len, result < 0 ? -1 : result, at);
    signal_handler(-1);
}

}  // namespace

void random_perf_test(long long kilo64, long long reclen, long long *, long long *) {
    const test_sizes sz = sizes_of(kilo64, reclen, traj_use::none);
    // Built before any pass, outside the timed intervals.
    long long *order = make_random_map(sz.numrecs, random_map_limit());

    int flags = O_RDWR;
    if (oflag) flags |= O_SYNC;
    if (odsync) flags |= O_DSYNC;
    // Positioned transfers through a descriptor: the random test has no
    // handle path.
    const io_mode mode = choose_transfer(false);
    const bool mapped = mode == io_mode::mapped;
    const bool full = order == nullptr || compute_flag || multi_buffer || purge || rlocking || dedup ||
                      dedup_interior || (verify && diag_v) || runtime_seconds > 0;

    pass_cpu cpu[2];
    double randtime[2] = {0.0, 0.0};
    random_pass p;
    p.order = order;
    p.numrecs = sz.numrecs;
    p.reclen = reclen;
    async_ring ring;
    async_test_arg ring_arg{&p, no_copy_flag ? EXIT_VERIFY_RANDOM_NO_COPY : EXIT_VERIFY_RANDOM, sz.numrecs};
    if (mode == io_mode::async) open_test_ring(ring, p, reclen);
    for (int j = 0; j < 2; j++) {
        if (cpuutilflag) pass_cpu_start(cpu[j]);
        if (Uflag) purge_buffer_cache();
        p.fd = open_test_file(filename, flags, 0640);
        if (p.fd < 0) {
            printf("\nCan not open temporary file for read/write\n");
            perror("open");
            test_exit(EXIT_OPEN_RANDOM);
        }
        if (mapped) p.map = initfile(p.fd, sz.filebytes, 0, PROT_READ | PROT_WRITE);
        p.buf = mainbuffer;
        if (fetchon) fetchit(p.buf, reclen);
        srand(0);  // the draws without a map repeat in both passes
        p.compute_total = 0.0;

        progress_pass_begin(j == 0 ? "random read" : "random write", kilo64, reclen, sz.numrecs);
        const double starttime = time_so_far();  // the timed interval begins
        // The random write's first fill is part of its pass.
        if (j == 1 && (verify || dedup || dedup_interior)) fill_buffer(p.buf, reclen, pattern, sverify, 0);
        if (mode == io_mode::async)
            begin_async_pass(ring_arg, j == 0, j == 0 ? async_random_read_failed : async_random_write_failed);
        pass_window window;
        begin_pass_window(window);
        switch (mode) {
            case io_mode::plain:
                run_laps<io_mode::plain>(p, window, [&] { run_pass<io_mode::plain>(p, j, full); });
                break;
            case io_mode::mapped:
                run_laps<io_mode::mapped>(p, window, [&] { run_pass<io_mode::mapped>(p, j, full); });
                break;
            case io_mode::async:
                run_laps<io_mode::async>(p, window, [&] { run_pass<io_mode::async>(p, j, full); });
                break;
            case io_mode::unbuffered: break;  // never chosen: the random test has no handle path
        }
        randtime[j] = pass_tail(
            starttime, p.compute_total, reclen,  // the interval ends
            [&] { flush_pass(p, mode, sz.filebytes); }, [&] { close_pass(p, mode, sz.filebytes); });
        if (cpuutilflag) pass_cpu_end(cpu[j]);
        end_pass_progress(window, starttime, randtime[j], sz.numrecs);
        pass_rest();
    }

    unsigned long long randrate[2];
    const char *const fmt[2] = {"%8lld", "%8lld"};
    report_passes(fmt, randtime, cpu, 2, pass_count(sz.numrecs, sz.filebytes), randrate);
    free(order);
    async_ring_close(ring);
}
