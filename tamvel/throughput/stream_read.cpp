// The reading streams: read, re-read, reverse, stride and random read. They
// share the reader frame: the first stop seen at the top of a record ends
// the loop, and the figures are what the stream had done by then.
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

constexpr char LATENCY_HEADER_2[] = "Offset in Kbytes   Latency in microseconds  Transfer size in bytes\n";

// How the position moves from one record to the next; read_loop acts on it at run time, while the
// I/O mode is fixed by its template argument.
enum class walk { forward, reverse, stride, random };

// What tells one reader from another.
struct reader {
    walk how;
    int code;                  // test code for a cluster master
    const char *latency_name;  // "Child_%d_..."
    const char *log_start, *log_end;
    // Exit codes for stream_fail. The number just below verify_code must stay free too: under
    // no_copy_flag the ring is given verify_code - 1, which for READ is 133, between 132 for a
    // failed read and 134 for a failed check.
    int open_code, read_code, verify_code;
    // Both are printf formats that take one long, the stream's index: loop_stop for a stop seen
    // before a record is begun, short_stop for a read cut short while a stop is pending.
    const char *loop_stop, *short_stop;  // -+debug lines
    bool telemetry;                      // -Y drives it
    bool handle;                         // -+U goes through the handle
    // True puts the wait for the lock inside the measured time, false leaves it out.
    bool lock_after_start;               // the file lock after the start time
    bool ops_by_records;                 // -O counts records done
    bool cdebug_line;
    const char *unlock_message;
};

const reader READ = {
    .how = walk::forward,
    .code = 3,
    .latency_name = "Child_%d_rol.dat",
    .log_start = "Read test start: ",
    .log_end = "Read test finished: ",
    .open_code = 130,
    .read_code = 132,
    .verify_code = 134,
    .loop_stop = "\n(%ld) Stopped by another 2\n",
    .short_stop = "\n(%ld) Stopped by another 2\n",
    .telemetry = true,
    .handle = true,
    .lock_after_start = false,
    .ops_by_records = true,
    .cdebug_line = true,
    .unlock_message = "Read unlock failed. %d\n",
};
const reader REREAD = {
    .how = walk::forward,
    .code = 4,
    .latency_name = "Child_%d_rrol.dat",
    .log_start = "Reread test start: ",
    .log_end = "Reread test finished: ",
    .open_code = 135,
    .read_code = 137,
    .verify_code = 139,
    .loop_stop = "\n(%ld) Stopped by another 3\n",
    .short_stop = "\n(%ld) Stopped by another 4\n",
    .telemetry = true,
    .handle = true,
    .lock_after_start = false,
    .ops_by_records = true,
    .cdebug_line = false,
    .unlock_message = "Read unlock failed. %d\n",
};
const reader REVERSE = {
    .how = walk::reverse,
    .code = 8,
    .latency_name = "Child_%d_revol.dat",
    .log_start = "Reverse read start: ",
    .log_end = "Reverse read finished: ",
    .open_code = 140,
    .read_code = 144,
    .verify_code = 146,
    .loop_stop = "\n(%ld) Stopped by another 3\n",
    .short_stop = "\n(%ld) Stopped by another 4\n",
    .telemetry = false,
    .handle = false,
    .lock_after_start = true,
    .ops_by_records = false,
    .cdebug_line = false,
    .unlock_message = "Read unlock failed %d\n",
};
const reader STRIDE = {
    .how = walk::stride,
    .code = 5,
    .latency_name = "Child_%d_strol.dat",
    .log_start = "Stride test start: ",
    .log_end = "Stride test finished: ",
    .open_code = 147,
    .read_code = 149,
    .verify_code = 151,
    .loop_stop = "\n(%ld) Stopped by another 3\n",
    .short_stop = "\n(%ld) Stopped by another 4\n",
    .telemetry = false,
    .handle = false,
    .lock_after_start = false,
    .ops_by_records = false,
    .cdebug_line = false,
    .unlock_message = "Read unlock failed %d\n",
};
const reader RANDOM = {
    .how = walk::random,
    .code = 6,
    .latency_name = "Child_%d_randrol.dat",
    .log_start = "Random read start: ",
    .log_end = "Random read finished: ",
    .open_code = 156,
    .read_code = 160,
    .verify_code = 162,
    .loop_stop = "\n(%ld) Stopped by another 2\n",
    .short_stop = "\n(%ld) Stopped by another 2\n",
    .telemetry = false,
    .handle = false,
    .lock_after_start = true,
    .ops_by_records = false,
    .cdebug_line = true,
    .unlock_message = "Read unlock failed %d\n",
};

// For walk::random the message takes its place from ctx.offset64, so a caller must have set that
// to the failing record first; the other walks print i.
[[noreturn]] void read_failed(stream_context &ctx, const reader &r, long long i) {
    switch (r.how) {
        case walk::reverse: printf("\nError reading block %lld\n", i); break;
        case walk::random: printf("\nError reading block at %lld\n", ctx.offset64); break;
        default: printf("\nError reading block %lld, fd= %d\n", i, ctx.fd); break;
    }
    perror(r.how == walk::random ? "ranread" : "read");
    stream_fail(ctx, r.read_code, true, true);
}

// A record the ring read short or not at all: as read_failed says it.
void async_read_failed(stream_async &a, const char *, long long at, long long len, long long result) {
    (void)result;
    // run_reader put the address of its reader into the ring argument; the cast holds only while
    // that same type goes in.
    const reader &r = *static_cast<const reader *>(a.test);
    // A completion can arrive after read_loop has moved ctx.offset64 on to a later record, so the
    // failing record's own offset is put back before it is printed.
    a.ctx->offset64 = at;
    read_failed(*a.ctx, r, async_record(at, len));
}

[[noreturn]] void seek_failed(stream_context &ctx, int code) {
    perror("lseek");
    stream_fail(ctx, code, true, true);
}

// One pass over at most ctx.numrecs records. Each turn settles position and length, runs the
// prologue, transfers, checks, counts and then moves on. order, when not null, gives the records
// of a random walk.
template <io_mode M>
void read_loop(stream_context &ctx, const reader &r, const long long *order) {
    const bool q = Q_flag, traj = r.telemetry && r_traj_flag, check = verify;
    // Record locks go through a descriptor, which the handle of -+U is not.
    const bool lock = rlocking && M != io_mode::unbuffered;
    const bool disrupting = disrupt_flag;
    const record_steps steps = stream_steps(ctx, 1, lock);
    const long long len0 = ctx.reclen;
    // The offset of the last record: 4 records of 1024 bytes give 4096 - 1024 = 3072. A reverse
    // walk starts there.
    const long long last = ctx.numrecs * len0 - len0;
    long long pos = r.how == walk::reverse ? last : 0;  // where the next record starts
    long long wraps = 0;
    long long lat_offset = 0;
    double before = 0.0;
    for (long long i = 0; i < ctx.numrecs; i++) {
        if (stop_is_set()) {
            if (debug1) printf(r.loop_stop, static_cast<long>(ctx.index));
            break;
        }
        if (disrupting && i % 100 == 0) {
            if constexpr (M == io_mode::unbuffered)
                disruptw(ctx.hand);
            else
                disrupt(ctx.fd);
        }
        if (traj) pos = traj_position<M>(ctx);
        // Read after traj_position, since the length can differ from one telemetry entry to the
        // next and travels in ctx.
        const long long len = ctx.reclen;
        long long recnum = i;
        // A record number becomes an offset: record 5 at 4096 bytes is 20480. Plain and unbuffered
        // reads go where the descriptor stands and so need the seek; the mapped copy and the ring
        // work from the offset they are given.
        if (r.how == walk::random) {
            const long long rec = order ? order[i] : random_record(ctx, ctx.numrecs);
            pos = ctx.offset64 = rec * len;
            if constexpr (M == io_mode::plain || M == io_mode::unbuffered) {
                if (lseek(ctx.fd, pos, SEEK_SET) < 0) seek_failed(ctx, EXIT_RANDOM_SEEK);
            }
        }
        // The check needs the number of the record that lies at pos, not the turn of the loop:
        // reverse over 4 records reads record 3 when i is 0.
        if (r.how != walk::forward) recnum = pos / len;
        const long long at = r.how == walk::forward && !traj ? i * len : pos;
        // One reading of the position serves the latency line and the lock.
        const long long where = q || lock ? io_position<M>(ctx, at) : 0;
        if (q) lat_offset = where;
        const long long lock_offset = where;
        record_prologue(steps, ctx.buf, lock_offset, len);
        if (q) before = time_so_far();
        if constexpr (M == io_mode::mapped) {
            fill_area(ctx.map + at, ctx.buf, len);
        } else {
            const long long got = transfer_row<M>::get(ctx, ctx.buf, len, at);
            // A short read is excused only while a stop is pending, and the record is then left
            // out of ops and kb. Otherwise it ends the stream.
            if (__builtin_expect(got != len, 0)) {
                if (stop_is_set()) {
                    if (debug1) printf(r.short_stop, static_cast<long>(ctx.index));
                    break;
                }
                read_failed(ctx, r, i);
            }
        }
        // The ring checks and times each record where it completes.
        if constexpr (M != io_mode::async) {
            if (check && verify_buffer(ctx, ctx.buf, len, recnum, len, pattern, sverify) == 1)
                stream_fail(ctx, r.verify_code, true, true);
            if (q) latency_line(ctx.lat, lat_offset, before, time_so_far(), len);
        }
        ctx.ops++;
        ctx.kb += len / 1024;
        if (stop_is_set()) ctx.kb -= len / 1024;  // finished after the stop: not counted
        publish_kb(ctx);
        // Releases the record lock of the prologue, so it must name the same offset and length.
        if (lock) mylockr(ctx.fd, 0, 1, lock_offset, len);

        // A read leaves the descriptor at the end of its record, so the record before is two
        // lengths back: after the one at 3072 of length 1024 it stands at 4096, and 4096 - 2048 =
        // 2048. After record 0 the seek fails, unheeded, as the walk is over.
        if (r.how == walk::reverse) {
            // One record back from the end of this one. Through a map there
            // is no descriptor to move, but the position goes back all the
            // same, or the next copy would run past the end of the map.
            if constexpr (M == io_mode::plain || M == io_mode::unbuffered) lseek(ctx.fd, -2 * len, SEEK_CUR);
            pos -= len;
        } else if (r.how == walk::stride) {
            // With 10 records and a stride of 3 the records read are 0, 3, 6, 1, 4, 7, 2, 5 and so
            // on. After record 6 pos stands at record 7, and 7 + 3 is past 9, the last record, so
            // the walk wraps to record 1.
            pos += len;
            if (pos + stride * len >= ctx.numrecs * len - len) {
                wraps++;
                // The start moves up one record with each wrap, and the remainder keeps it inside
                // the file. When the stride is no smaller than the file there is nowhere to step,
                // so record 0 is read again.
                pos = ctx.numrecs <= stride ? 0 : (wraps % ctx.numrecs) * len;
                if constexpr (M == io_mode::plain || M == io_mode::unbuffered) {
                    if (lseek(ctx.fd, pos, SEEK_SET) < 0) seek_failed(ctx, EXIT_STRIDE_SEEK_WRAP);
                }
            } else {
                pos += stride * len - len;
                if constexpr (M == io_mode::plain || M == io_mode::unbuffered) {
                    if (lseek(ctx.fd, pos, SEEK_SET) < 0) seek_failed(ctx, EXIT_STRIDE_SEEK);
                }
            }
        }
    }
    // Both ways out of the loop pass here, so records still in flight on the ring are completed
    // before the lap ends.
    transfer_drain<M>(ctx);
    ctx.next64 = pos;
}

// The common path of the five readers. Costly setup (order map, open, mapping, ring, side files)
// comes before ready_and_go, so the clock read after it leaves that out. The record loop then runs
// once, or lap after lap in a timed window, and pass_tail is given the flush, the close and the
// report.
int run_reader(long long arg, const reader &r) {
    stream_context ctx;
    long long *order = nullptr;
    if (r.how == walk::random) {
        // Set ahead of begin_stream because the map is drawn for this many records. If order stays
        // null, read_loop draws each record as it goes.
        ctx.numrecs = numrecs64;
        order = make_random_map(ctx, numrecs64, random_map_limit());
    }
    begin_stream(ctx, arg, false);
    // --shift-reads: the file the next stream wrote, which this stream's
    // own writes never brought into a cache of its own.
    // A cluster client was told the path of its neighbour's.
    if (shift_reads && !share_file) {
        // A neighbour's name that was handed over goes first. Otherwise the index wraps round:
        // with 4 streams, stream 3 takes the file of (3 + 1) % 4 = 0.
        if (neighbour_file[0])
            snprintf(ctx.name, sizeof ctx.name, "%s", neighbour_file);
        else
            stream_file_name(ctx.name, (ctx.index + 1) % num_child);
    }
    // Must come before the map is made, since that is sized by ctx.filebytes.
    if (r.telemetry && r_traj_flag) {
        ctx.filebytes = r_traj_fsize;
        ctx.numrecs = r_traj_ops;
    }
    const int flags = O_RDONLY | (oflag ? O_SYNC : 0);
    if (open_stream_file(ctx, flags, OPEN_EXISTING, r.handle) < 0) {
        const int err = errno;
        note_failure(err);
        errno = err;
        perror(ctx.name);
        stream_fail(ctx, shift_reads ? EXIT_SHIFT_READS : r.open_code, false, false);
    }
    if (ctx.handle) SetFilePointer(ctx.hand, 0, nullptr, FILE_BEGIN);
    transfer_map(stream_io_mode(ctx), ctx, ctx.filebytes, false);
    if (fetchon) fetchit(ctx.buf, ctx.reclen);
    if (r.telemetry && r_traj_flag) ctx.traj = open_r_traj();
    if (Q_flag) ctx.lat = open_side_file(ctx, r.latency_name, LATENCY_HEADER_2);
    if (L_flag) {
        ctx.log = open_side_file(ctx, "Child_%d.log", nullptr);
        log_line(ctx.log, r.log_start);
    }

    async_ring ring;
    // Holds the addresses of ctx and r, so these must outlive the ring; stop_stream_ring runs
    // before this function returns.
    stream_async ring_arg{&ctx, no_copy_flag ? r.verify_code - 1 : r.verify_code, &r, async_read_failed};
    if (stream_io_mode(ctx) == io_mode::async) start_stream_ring(ring, ring_arg, true);

    ready_and_go(ctx, false, false);

    // The fallback draws start afresh after the go.
    if (r.how == walk::random) stream_srand(ctx.rnd, 0);
    ctx.kb = 0;
    auto lock_file = [&] {
        if (file_lock && mylockf(ctx.fd, 1, 1) != 0) printf("File lock for read failed. %d\n", errno);
    };
    if (!r.lock_after_start) lock_file();
    const double start = time_so_far();
    pass_window window;
    begin_client_window(window, ctx);
    stream_cpu cpu;
    if (cpuutilflag) cpu_start(cpu, start);
    if (r.lock_after_start) lock_file();
    const bool by_descriptor = stream_io_mode(ctx) == io_mode::plain || stream_io_mode(ctx) == io_mode::unbuffered;
    // read_loop steps back from wherever the descriptor stands, so it must first be put on the
    // last record. Without check_filename's yes the record count decides: 8 records of 4096 give
    // 28672.
    if (r.how == walk::reverse && by_descriptor) {
        if (check_filename(ctx.name)) {
            if (lseek(ctx.fd, -ctx.reclen, SEEK_END) < 0) seek_failed(ctx, EXIT_REVERSE_SEEK_END);
        } else if (lseek(ctx.fd, ctx.numrecs * ctx.reclen - ctx.reclen, SEEK_SET) < 0) {
            seek_failed(ctx, EXIT_REVERSE_SEEK);
        }
    }
    if (ctx.traj) rewind(ctx.traj);

    for (;;) {
        switch (stream_io_mode(ctx)) {
            case io_mode::plain: read_loop<io_mode::plain>(ctx, r, order); break;
            case io_mode::mapped: read_loop<io_mode::mapped>(ctx, r, order); break;
            case io_mode::unbuffered: read_loop<io_mode::unbuffered>(ctx, r, order); break;
            case io_mode::async: read_loop<io_mode::async>(ctx, r, order); break;
        }
        if (!stream_laps() || stop_is_set()) break;
        // Another lap of a timed window, from where the first began.
        if (r.how == walk::reverse && by_descriptor) {
            // Later laps go by the record count alone. Random reads need no reset, as each one
            // finds its own position.
            if (lseek(ctx.fd, ctx.numrecs * ctx.reclen - ctx.reclen, SEEK_SET) < 0) seek_failed(ctx, EXIT_REVERSE_SEEK);
        } else if (r.how != walk::random) {
            lap_to_start(ctx);
        }
    }
    // Closed before the unlock, flush and close, so that they stay out of the timed window.
    window.close();

    if (file_lock && mylockf(ctx.fd, 0, 1) != 0) printf(r.unlock_message, errno);
    pass_tail(
        nullptr, false, start, 0.0, ctx.reclen, [&] { flush_stream_file(ctx, ctx.filebytes); }, [] {},
        [&] { close_stream_file(ctx, ctx.filebytes); },
        [&] {
            if (window.timed())
                put_window_figures(ctx.index, window.counted(), window.seconds(), ctx.reclen);
            else
                final_figures(ctx, start, r.ops_by_records);
            stop_others();
            if (r.cdebug_line && cdebug) {
                const child_status *s = slot(ctx.index);
                printf("Child %d: throughput %f actual %f \n", static_cast<int>(chid), s->throughput, s->actual);
            }
            cpu_figures(ctx, cpu);
            // The slot is read back here, so the steps that fill it, the figures and cpu_figures,
            // must come first.
            if (cluster_client()) {
                const child_status *s = slot(ctx.index);
                tell_master_stats(r.code, chid, s->throughput, s->actual, s->cputime, s->walltime, stop_value(), 0);
            }
            if (debug1)
                printf(" child/slot: %lld, wall-cpu: %8.3f %8.3fC -> %6.2f%%\n", ctx.index, cpu.wall, cpu.cpu,
                       cpu_util(cpu.cpu, cpu.wall));
            slot_idle(ctx);
            if (debug1) printf("\nChild finished %lld\n", ctx.index);
        });
    close_side_files(ctx, r.log_end);
    stop_stream_ring(ring, ctx);
    free(order);
    return end_stream(ctx);
}

}  // namespace

int thread_read_test(long long arg) { return run_reader(arg, READ); }
int thread_rread_test(long long arg) { return run_reader(arg, REREAD); }
int thread_reverse_read_test(long long arg) { return run_reader(arg, REVERSE); }
int thread_stride_read_test(long long arg) { return run_reader(arg, STRIDE); }
int thread_ranread_test(long long arg) { return run_reader(arg, RANDOM); }
