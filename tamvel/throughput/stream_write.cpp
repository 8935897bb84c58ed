// The writing streams: the initial write, the rewrite and the random write.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "tamvel/cluster/cluster.h"
#include "tamvel/measure/clocks.h"
#include "tamvel/single_stream/pass_common.h"
#include "tamvel/single_stream/single_stream.h"
#include "tamvel/test_data/test_data.h"
#include "tamvel/throughput/stream_frame.h"

namespace {

constexpr char WRITE_LATENCY_HEADER[] = "Offset in Kbytes   Latency in microseconds Transfer size in bytes\n";
// Two spaces stand before Transfer here and one in the header of the initial write, so the strings
// cannot be merged without changing what that side file holds.
constexpr char LATENCY_HEADER_2[] = "Offset in Kbytes   Latency in microseconds  Transfer size in bytes\n";

// The ring of -k starts from the record buffer's content, as -H copies it.
bool fills_first() { return verify || dedup || dedup_interior; }
// With verify alone, one fill ahead of the start serves the whole pass. With diag_v as well, or
// with either dedup flag, the buffer is filled again for each record, under that record's number.
bool fills_each() { return (verify && diag_v) || dedup || dedup_interior; }

[[noreturn]] void write_failed(stream_context &ctx, long long i, long long r, long long len) {
    printf("\nError writing block %lld, fd= %d\n", i, ctx.fd);
    say_write_error(ctx.fd, ctx.buf, len, r);
    stream_fail(ctx, EXIT_STREAM_WRITE, true, true);
}

// A record the ring wrote short or not at all: as write_failed says it.
void async_write_failed(stream_async &a, const char *data, long long at, long long len, long long result) {
    stream_context &ctx = *a.ctx;
    printf("\nError writing block %lld, fd= %d\n", async_record(at, len), ctx.fd);
    // Any negative result goes on as -1, the value a failing write returns. data and at are those
    // of the failed record; by now ctx.buf may hold a later one.
    say_write_error(ctx.fd, data, len, result < 0 ? -1 : result, at);
    stream_fail(ctx, EXIT_STREAM_WRITE, true, true);
}

// One record through the descriptor at its position. A short write while a
// stop is pending records the figures and writes the record again from its
// start; any other short write ends the stream.
template <io_mode M>
void write_fd_record(stream_context &ctx, double start, int flags, long long i, long long len, long long at) {
    // The retry is open only until the figures are frozen. After that a short write goes to
    // write_failed, which does not return, so the loop cannot go round without end.
    for (;;) {
        const long long r = transfer_row<M>::put(ctx, ctx.buf, len, at);
        if (__builtin_expect(r == len, 1)) return;
        if (stop_is_set() && !ctx.frozen) {
            freeze_figures(ctx, start, true, false, flags, ctx.filebytes);
            // A write of 1000 bytes out of 4096 has moved the descriptor by 1000; it goes back so
            // that the whole record lands in its place. A result of 0 or -1 moved nothing.
            if (r > 0) lseek(ctx.fd, -r, SEEK_CUR);
            continue;
        }
        write_failed(ctx, i, r, len);
    }
}

// The sequential write: the writer frame (figures at the first stop seen,
// every record still written).
template <io_mode M>
void write_loop(stream_context &ctx, double start, int flags) {
    const bool q = Q_flag, traj = w_traj_flag, fill = fills_each();
    const bool lock = rlocking && M != io_mode::unbuffered;
    // With laps a stop ends the loop at once. Without them it only freezes the figures, and the
    // rest of the records are still written, so the file gets its full length.
    const bool laps = stream_laps();
    record_steps steps = stream_steps(ctx, 0, lock);
    long long lat_offset = 0, lock_offset = 0;
    double before = 0.0;
    for (long long i = 0; i < ctx.numrecs; i++) {
        // Under -X a record goes where its entry says, through the map too:
        // at i times a varying length it could run past the map's end.
        const long long at = traj ? traj_position<M>(ctx) : i * ctx.reclen;
        // Read after traj_position, which goes by an entry that can change the length; the other
        // way round a record would get the length of the one before.
        const long long len = ctx.reclen;
        // One reading of the position serves the latency line and the lock.
        if (q || lock) lat_offset = lock_offset = io_position<M>(ctx, at);
        steps.fd = ctx.fd;  // a stop under -c reopens the file
        record_prologue(steps, ctx.buf, lock_offset, len);
        // Filled before the latency clock is read, so the cost of making the pattern stays out of
        // the latency line. i goes in as the record number, which read_loop hands to verify_buffer
        // in its turn.
        if (fill) fill_buffer(ctx, ctx.buf, len, pattern, sverify, i);
        if (stop_is_set()) {
            // A timed window has ended: the coordinator took the figures.
            if (laps) break;
            // Taken before this record is written, so the figures cover the records done so far.
            // ctx.frozen keeps later turns, which still see the stop, from taking them again.
            if (!ctx.frozen) freeze_figures(ctx, start, true, true, flags, ctx.filebytes);
        }
        if (q) before = time_so_far();
        if constexpr (M == io_mode::mapped) {
            fill_area(ctx.buf, ctx.map + at, len);
            sync_mapped_record(ctx.map + at, len);
        } else {
            write_fd_record<M>(ctx, start, flags, i, len, at);
        }
        // The ring times its own records, from submission to completion.
        if (q && M != io_mode::async) latency_line(ctx.lat, lat_offset, before, time_so_far(), len);
        ctx.ops++;
        ctx.kb += len / 1024;
        if (stop_is_set()) ctx.kb -= len / 1024;  // finished after the stop: not counted
        publish_kb(ctx);
        if (lock) mylockr(ctx.fd, 0, 0, lock_offset, len);
    }
    // Records still in flight on the ring belong to this lap and must be done before the caller
    // closes the window or the file.
    transfer_drain<M>(ctx);
}

// Picks the instance of write_loop for the mode in force. thread_write_test calls it for the first
// pass and for each later lap.
void run_write_loop(stream_context &ctx, double start, int flags) {
    switch (stream_io_mode(ctx)) {
        case io_mode::plain: write_loop<io_mode::plain>(ctx, start, flags); break;
        case io_mode::mapped: write_loop<io_mode::mapped>(ctx, start, flags); break;
        case io_mode::unbuffered: write_loop<io_mode::unbuffered>(ctx, start, flags); break;
        case io_mode::async: write_loop<io_mode::async>(ctx, start, flags); break;
    }
}

void cpu_debug_line(stream_context &ctx, const stream_cpu &c) {
    if (debug1)
        printf(" child/slot: %lld, wall-cpu: %8.3f %8.3fC -> %6.2f%%\n", ctx.index, c.wall, c.cpu,
               cpu_util(c.cpu, c.wall));
}

// Reads the slot, so the figures must have been put there first. Only the initial write asks for
// the flush.
void cdebug_line(stream_context &ctx, bool flush) {
    if (!cdebug) return;
    const child_status *s = slot(ctx.index);
    printf("Child %d: throughput %f actual %f \n", static_cast<int>(chid), s->throughput, s->actual);
    if (flush) fflush(stdout);
}

// Sends what the slot holds, so the figures and cpu_figures must have run. code tells the master
// which test it was: 1 for the write, 2 for the rewrite and 7 for the random write, apart from the
// numbers the readers use.
void stats_to_master(stream_context &ctx, int code) {
    if (!cluster_client()) return;
    const child_status *s = slot(ctx.index);
    tell_master_stats(code, chid, s->throughput, s->actual, s->cputime, s->walltime, stop_value(), 0);
}

}  // namespace

// Creates the file, opens it, waits for the go and writes it from start to end, then laps over it
// while a timed window is open. Its figures come from one of three places: the window, the freeze
// at the first stop seen, or the tail when nothing was frozen.
int thread_write_test(long long arg) {
    stream_context ctx;
    begin_stream(ctx, arg, true);
    if (w_traj_flag) {
        ctx.filebytes = w_traj_fsize;
        ctx.numrecs = w_traj_ops;
    }
    // Create or empty the file, then open it for the test.
    if (transfer_create(unbuffered ? io_mode::unbuffered : io_mode::plain, ctx.name) != 0) {
        const int err = errno;
        note_failure(err);
        errno = err;
        perror(ctx.name);
        stream_fail(ctx, EXIT_STREAM_CREATE, false, false);
    }
    const int flags = writer_flags();
    open_stream_or_fail(ctx, flags);
    transfer_map(stream_io_mode(ctx), ctx, ctx.filebytes, true);
    if (fetchon) fetchit(ctx.buf, ctx.reclen);
    if (fills_first()) fill_buffer(ctx, ctx.buf, ctx.reclen, pattern, sverify, 0);
    if (w_traj_flag) ctx.traj = open_w_traj();
    async_ring ring;
    stream_async ring_arg{&ctx, 0, nullptr, async_write_failed};
    if (stream_io_mode(ctx) == io_mode::async) start_stream_ring(ring, ring_arg, false);

    ready_and_go(ctx, true, true);

    ctx.kb = 0;
    ctx.frozen = false;
    slot(ctx.index)->throughput = 0;
    slot(ctx.index)->actual = 0;
    if (file_lock && mylockf(ctx.fd, 1, 0) != 0) printf("File lock for write failed. %d\n", errno);
    if (Q_flag) ctx.lat = open_side_file(ctx, "Child_%d_wol.dat", WRITE_LATENCY_HEADER);
    if (L_flag) {
        ctx.log = open_side_file(ctx, "Child_%d.log", nullptr);
        log_line(ctx.log, "Write test start: ");
    }
    // Read after the lock and the side files are dealt with, so neither counts. The record loop
    // gets the same start, which freeze_figures needs if a stop comes.
    const double start = time_so_far();
    pass_window window;
    begin_client_window(window, ctx);
    stream_cpu cpu;
    if (cpuutilflag) cpu_start(cpu, start);
    if (w_traj_flag) rewind(ctx.traj);

    run_write_loop(ctx, start, flags);
    // The file is written; later laps rewrite it.
    while (stream_laps() && !stop_is_set()) {
        lap_to_start(ctx);
        run_write_loop(ctx, start, flags);
    }
    window.close();

    if (file_lock && mylockf(ctx.fd, 0, 0) != 0) printf("Write unlock failed. %d\n", errno);
    // Comes before pass_tail, so the others are told to stop before this stream spends time on
    // flush and close. The rewrite does it later, after its figures are in.
    stop_others();
    pass_tail(
        nullptr, false, start, 0.0, ctx.reclen, [&] { flush_stream_file(ctx, ctx.filebytes); }, [] {},
        [&] { close_stream_file(ctx, ctx.filebytes); },
        [&] {
            // When the figures were frozen at a stop the slot already holds them, and
            // final_figures would replace them with ones worked out at the end of the whole write.
            if (window.timed())
                put_window_figures(ctx.index, window.counted(), window.seconds(), ctx.reclen);
            else if (!ctx.frozen)
                final_figures(ctx, start, true);
            cdebug_line(ctx, true);
            cpu_figures(ctx, cpu);
            stats_to_master(ctx, 1);
            cpu_debug_line(ctx, cpu);
            slot_idle(ctx);
            if (debug1) printf("\nChild finished %lld\n", ctx.index);
        });
    close_side_files(ctx, "Write test finished: ");
    stop_stream_ring(ring, ctx);
    return end_stream(ctx);
}

namespace {

// The rewrite: the reader frame (the loop ends at the first stop seen),
// except through a map, where every record is written.
template <io_mode M>
void rewrite_loop(stream_context &ctx) {
    const bool q = Q_flag, traj = w_traj_flag, fill = fills_each();
    const bool lock = rlocking && M != io_mode::unbuffered;
    // Through a map every record is written, unless a timed window ends.
    const bool stops = M != io_mode::mapped || stream_laps();
    const record_steps steps = stream_steps(ctx, 0, lock);
    long long lat_offset = 0, lock_offset = 0;
    double before = 0.0;
    for (long long i = 0; i < ctx.numrecs; i++) {
        const long long at = traj ? traj_position<M>(ctx) : i * ctx.reclen;
        const long long len = ctx.reclen;
        if (stops && stop_is_set()) {
            if (debug1) printf("\nStop_flag 1\n");
            break;
        }
        if (q || lock) lat_offset = lock_offset = io_position<M>(ctx, at);
        record_prologue(steps, ctx.buf, lock_offset, len);
        if (fill) fill_buffer(ctx, ctx.buf, len, pattern, sverify, i);
        if (q) before = time_so_far();
        if constexpr (M == io_mode::mapped) {
            if (cdebug) printf("Chid: %lld Rewriting offset %lld for length of %lld\n", chid, at, len);
            fill_area(ctx.buf, ctx.map + at, len);
            sync_mapped_record(ctx.map + at, len);
        } else {
            // A short write under a stop ends the loop with the record uncounted, without the
            // second try of write_fd_record.
            const long long r = transfer_row<M>::put(ctx, ctx.buf, len, at);
            if (r != len) {
                if (stop_is_set()) {
                    if (debug1) printf("\nStop_flag 2\n");
                    break;
                }
                printf("\nError writing block %lld, fd= %d\n", i, ctx.fd);
                say_write_error(ctx.fd, ctx.buf, len, r);
                if (!no_unlink) remove_test_file(ctx.name);
                set_slot_flag(slot(ctx.index), SLOT_IDLE);
                signal_handler(-1);
            }
        }
        if (q && M != io_mode::async) latency_line(ctx.lat, lat_offset, before, time_so_far(), len);
        ctx.ops++;
        ctx.kb += len / 1024;
        // Through a map the loop may go on after a stop. Each later record is then added above and
        // taken off here, so ctx.kb holds still at its value when the stop came.
        if (stop_is_set()) ctx.kb -= len / 1024;
        publish_kb(ctx);
        if (lock) mylockr(ctx.fd, 0, 0, lock_offset, len);
    }
    transfer_drain<M>(ctx);
}

}  // namespace

// Writes over the file with no transfer_create step before the open, unlike thread_write_test. Its
// record loop freezes nothing at a stop, so without a timed window the tail works the figures out
// from what was done.
int thread_rwrite_test(long long arg) {
    stream_context ctx;
    begin_stream(ctx, arg, false);
    if (w_traj_flag) {
        ctx.filebytes = w_traj_fsize;
        ctx.numrecs = w_traj_ops;
    }
    const int flags = writer_flags();
    if (open_stream_file(ctx, flags, OPEN_ALWAYS) < 0) {
        const int err = errno;
        printf("\nChild %lld\n", ctx.index);
        set_slot_flag(slot(ctx.index), SLOT_IDLE);
        note_failure(err);
        errno = err;
        perror(ctx.name);
        stream_fail(ctx, EXIT_REWRITE_OPEN, false, false);
    }
    // Under -X the map covers what the telemetry file names.
    const long long mapped_bytes = ctx.filebytes;
    transfer_map(stream_io_mode(ctx), ctx, mapped_bytes, true);
    if (fetchon) fetchit(ctx.buf, ctx.reclen);
    if (fills_first()) fill_buffer(ctx, ctx.buf, ctx.reclen, pattern, sverify, 0);
    if (w_traj_flag) ctx.traj = open_w_traj();
    if (Q_flag) ctx.lat = open_side_file(ctx, "Child_%d_rwol.dat", LATENCY_HEADER_2);
    if (L_flag) {
        ctx.log = open_side_file(ctx, "Child_%d.log", nullptr);
        log_line(ctx.log, "Rewrite test start: ");
    }
    async_ring ring;
    stream_async ring_arg{&ctx, 0, nullptr, async_write_failed};
    if (stream_io_mode(ctx) == io_mode::async) start_stream_ring(ring, ring_arg, false);

    ready_and_go(ctx, true, false);

    const double start = time_so_far();
    pass_window window;
    begin_client_window(window, ctx);
    stream_cpu cpu;
    if (cpuutilflag) cpu_start(cpu, start);
    // start was read above, so waiting for the lock counts as elapsed time, unlike in
    // thread_write_test, where the lock comes first.
    if (file_lock && mylockf(ctx.fd, 1, 0) != 0) printf("File lock for write failed. %d\n", errno);
    if (cpuutilflag) cpu_start(cpu, start);  // the lock is not the stream's CPU
    if (w_traj_flag) rewind(ctx.traj);

    // The mode is looked up again for each lap. In the loop condition lap_to_start comes last, so
    // the stream goes back to the start only when laps are on and no stop is set; the true after
    // the comma then lets the loop go on.
    do {
        switch (stream_io_mode(ctx)) {
            case io_mode::plain: rewrite_loop<io_mode::plain>(ctx); break;
            case io_mode::mapped: rewrite_loop<io_mode::mapped>(ctx); break;
            case io_mode::unbuffered: rewrite_loop<io_mode::unbuffered>(ctx); break;
            case io_mode::async: rewrite_loop<io_mode::async>(ctx); break;
        }
    } while (stream_laps() && !stop_is_set() && (lap_to_start(ctx), true));
    window.close();

    if (file_lock && mylockf(ctx.fd, 0, 0) != 0) printf("Write unlock failed. %d\n", errno);
    pass_tail(
        nullptr, false, start, 0.0, ctx.reclen, [&] { flush_stream_file(ctx, mapped_bytes); }, [] {},
        [&] { close_stream_file(ctx, mapped_bytes); },
        [&] {
            if (window.timed())
                put_window_figures(ctx.index, window.counted(), window.seconds(), ctx.reclen);
            else
                final_figures(ctx, start, true);
            stop_others();
            cdebug_line(ctx, false);
            cpu_figures(ctx, cpu);
            stats_to_master(ctx, 2);
            cpu_debug_line(ctx, cpu);
            slot_idle(ctx);
            if (debug1) printf("\nChild Stopping  %lld\n", ctx.index);
        });
    close_side_files(ctx, "Rewrite test finished: ");
    stop_stream_ring(ring, ctx);
    return end_stream(ctx);
}

namespace {

// The same frame as write_loop, with the place taken from order, or drawn on the spot when that is
// null. The record length is fixed for the whole pass, as no telemetry drives it.
template <io_mode M>
void ranwrite_loop(stream_context &ctx, const long long *order, double start, int flags) {
    const bool q = Q_flag;
    const bool fill = fills_each();
    const bool lock = rlocking && M != io_mode::unbuffered;
    const bool laps = stream_laps();
    record_steps steps = stream_steps(ctx, 0, lock);
    const long long len = ctx.reclen;
    double before = 0.0;
    for (long long i = 0; i < ctx.numrecs; i++) {
        const long long rec = order ? order[i] : random_record(ctx, ctx.numrecs);
        // Record 7 at 8192 bytes lies at 57344. The offset stays in ctx, where the lock, the
        // latency line and the transfer take it from.
        ctx.offset64 = rec * len;
        if constexpr (M == io_mode::plain || M == io_mode::unbuffered) {
            if (lseek(ctx.fd, ctx.offset64, SEEK_SET) < 0) {
                perror("lseek");
                stream_fail(ctx, EXIT_RANDOM_SEEK, true, true);
            }
        }
        // Set afresh for each record, because a freeze in an earlier turn may have put another
        // descriptor in ctx.
        steps.fd = ctx.fd;
        record_prologue(steps, ctx.buf, ctx.offset64, len);
        // Uses rec and not i, because a checking reader goes by the place in the file: it divides
        // the offset by the length and gets rec back.
        if (fill) fill_buffer(ctx, ctx.buf, len, pattern, sverify, rec);
        if (stop_is_set()) {
            if (laps) break;
            if (!ctx.frozen) {
                freeze_figures(ctx, start, true, true, flags, ctx.filebytes);
                // The freeze may have reopened the file, which leaves the new descriptor at offset
                // 0, so the seek done above is made again. Without it the record would land at the
                // start of the file.
                if constexpr (M == io_mode::plain || M == io_mode::unbuffered) lseek(ctx.fd, ctx.offset64, SEEK_SET);
            }
        }
        if (q) before = time_so_far();
        if constexpr (M == io_mode::mapped) {
            fill_area(ctx.buf, ctx.map + ctx.offset64, len);
            sync_mapped_record(ctx.map + ctx.offset64, len);
        } else {
            write_fd_record<M>(ctx, start, flags, i, len, ctx.offset64);
        }
        if (q && M != io_mode::async) latency_line(ctx.lat, ctx.offset64, before, time_so_far(), len);
        ctx.ops++;
        ctx.kb += len / 1024;
        if (stop_is_set()) ctx.kb -= len / 1024;
        publish_kb(ctx);
        if (lock) mylockr(ctx.fd, 0, 0, ctx.offset64, len);
    }
    transfer_drain<M>(ctx);
}

}  // namespace

// The order map is drawn first, before begin_stream and the go, so its cost falls outside the
// clock. The same map serves each lap; when it is null, ranwrite_loop draws the records itself.
int thread_ranwrite_test(long long arg) {
    stream_context ctx;
    ctx.numrecs = numrecs64;
    long long *order = make_random_map(ctx, numrecs64, random_map_limit());
    begin_stream(ctx, arg, true);
    const int flags = writer_flags();
    // The false asks for no handle, so the unbuffered mode has an ordinary descriptor here too and
    // can share the plain loop below, record locks included.
    open_stream_or_fail(ctx, flags, false);
    transfer_map(stream_io_mode(ctx), ctx, ctx.filebytes, true);
    if (fetchon) fetchit(ctx.buf, ctx.reclen);
    if (fills_first()) fill_buffer(ctx, ctx.buf, ctx.reclen, pattern, sverify, 0);
    async_ring ring;
    stream_async ring_arg{&ctx, 0, nullptr, async_write_failed};
    if (stream_io_mode(ctx) == io_mode::async) start_stream_ring(ring, ring_arg, false);

    ready_and_go(ctx, false, false);

    ctx.kb = 0;
    ctx.frozen = false;
    if (file_lock && mylockf(ctx.fd, 1, 0) != 0) printf("File lock for write failed. %d\n", errno);
    if (Q_flag) ctx.lat = open_side_file(ctx, "Child_%d_randwol.dat", LATENCY_HEADER_2);
    if (L_flag) {
        ctx.log = open_side_file(ctx, "Child_%d.log", nullptr);
        log_line(ctx.log, "Random write start: ");
    }
    const double start = time_so_far();
    pass_window window;
    begin_client_window(window, ctx);
    stream_cpu cpu;
    if (cpuutilflag) cpu_start(cpu, start);

    // Each lap draws the records again (each places its own record).
    do {
        switch (stream_io_mode(ctx)) {
            case io_mode::plain:
            case io_mode::unbuffered: ranwrite_loop<io_mode::plain>(ctx, order, start, flags); break;  // no handle here
            case io_mode::mapped: ranwrite_loop<io_mode::mapped>(ctx, order, start, flags); break;
            case io_mode::async: ranwrite_loop<io_mode::async>(ctx, order, start, flags); break;
        }
    } while (stream_laps() && !stop_is_set());
    window.close();

    if (file_lock && mylockf(ctx.fd, 0, 0) != 0) printf("Write unlock failed. %d\n", errno);
    stop_others();
    pass_tail(
        nullptr, false, start, 0.0, ctx.reclen, [&] { flush_stream_file(ctx, ctx.filebytes); }, [] {},
        [&] { close_stream_file(ctx, ctx.filebytes); },
        [&] {
            if (window.timed())
                put_window_figures(ctx.index, window.counted(), window.seconds(), ctx.reclen);
            else if (!ctx.frozen)
                final_figures(ctx, start, true);
            slot_idle(ctx);
            cdebug_line(ctx, false);
            cpu_figures(ctx, cpu);
            stats_to_master(ctx, 7);
            cpu_debug_line(ctx, cpu);
            if (debug1) printf("\nChild finished %lld\n", ctx.index);
        });
    close_side_files(ctx, "Random write finished: ");
    stop_stream_ring(ring, ctx);
    // Freed only after the last lap and the end of the ring; free takes a null map as well.
    free(order);
    return end_stream(ctx);
}
