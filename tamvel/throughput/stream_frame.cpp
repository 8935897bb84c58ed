// The frame of every stream worker: identity, side files, the ready/go
// handshake, the figures and the end.
#include "tamvel/throughput/stream_frame.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tamvel/cluster/cluster.h"
#include "tamvel/measure/clocks.h"
#include "tamvel/results_files/results_files.h"
#include "tamvel/ground/hooks.h"
#include "tamvel/single_stream/pass_common.h"
#include "tamvel/test_data/test_data.h"

namespace {

// The CPU seconds of this stream: its own thread's when the streams are
// threads (the process's would count every other stream too).
double stream_cputime() {
    // With forked streams the process holds this stream alone, so the process's own CPU time is
    // the right figure.
    if (!use_thread) return cputime_so_far();
    rusage ru;
    if (getrusage(RUSAGE_THREAD, &ru) != 0) return cputime_so_far();
    return static_cast<double>(ru.ru_utime.tv_sec) + ru.ru_utime.tv_usec * 1e-6 +
           static_cast<double>(ru.ru_stime.tv_sec) + ru.ru_stime.tv_usec * 1e-6;
}

// The position is found by moving zero bytes from the current place, so asking for it leaves the
// file where it was. freeze_figures takes it before it closes the file.
long long file_position(const stream_context &ctx) {
    if (ctx.handle) return static_cast<long long>(SetFilePointer(ctx.hand, 0, nullptr, FILE_CURRENT));
    return lseek(ctx.fd, 0, SEEK_CUR);
}

}  // namespace

// The index comes first because it picks the buffer, the counter and the file name. The thread's
// dedup_temp is taken before the stagger moves ctx.buf, so it stays at the buffer's true start.
void begin_stream(stream_context &ctx, long long arg, bool stagger, bool names_own_file) {
    ctx.index = use_thread ? arg : chid;
    set_current_stream(&ctx);
    ctx.buf = use_thread ? barray[ctx.index] : buffer;
    // A process regenerates expected records at the start of its own main
    // buffer; a thread at the start of its own.
    if (use_thread) ctx.dedup_temp = barray[ctx.index];
    if (debug1) {
        if (use_thread)
            printf("\nStarting child %lld\n", ctx.index);
        else
            printf("\nStarting process %d slot %lld\n", static_cast<int>(getpid()), ctx.index);
    }
    // With share_file every stream gets the name of index 0, unless the caller asks for a file of
    // its own.
    stream_file_name(ctx.name, share_file && !names_own_file ? 0 : ctx.index);
    ctx.kb_seen = stream_counter_of(ctx.index, ctx.own_kb_seen);
    ctx.reclen = reclen;
    ctx.numrecs = numrecs64;
    ctx.filebytes = numrecs64 * reclen;
    ctx.compute_time = compute_flag ? compute_time : 0.0f;
    // With a cache of 1048576 bytes and records of 65536 there are 16 places: stream 3 starts
    // 196608 bytes in, and stream 18 wraps to place 2, 131072 bytes in. The test on reclen also
    // keeps the quotient at 1 or more, so the remainder never divides by zero.
    if (stagger && reclen < static_cast<long long>(cache_size))
        ctx.buf += (ctx.index % (static_cast<long long>(cache_size) / reclen)) * reclen;
}

void note_failure(int err) {
    client_error.store(err);
    if (cluster_client()) send_stop();
}

// Removing the file and marking the slot come before stream_failed, since control does not come
// back from it.
void stream_fail(stream_context &ctx, int status, bool remove, bool idle) {
    if (remove && !no_unlink) remove_test_file(ctx.name);
    if (idle) set_slot_flag(slot(ctx.index), SLOT_IDLE);
    stream_failed(ctx.index, status);
}

FILE *open_side_file(stream_context &ctx, const char *fmt, const char *header) {
    char name[64];
    // fmt must hold one int conversion, which takes the stream's index; a name of 64 characters or
    // more is cut short.
    snprintf(name, sizeof name, fmt, static_cast<int>(ctx.index));
    FILE *f = open_results_file(name, "a");
    if (f == nullptr) {
        // errno is kept at once because printf may change it before note_failure stores it.
        const int err = errno;
        printf("Unable to open %s\n", name);
        note_failure(err);
        stream_fail(ctx, EXIT_SIDE_FILE, false, false);
    }
    if (header) fputs(header, f);
    return f;
}

void log_line(FILE *log, const char *label) {
    char date[32];
    get_date(date);
    fprintf(log, "%-25s %s", label, date);
}

void ready_and_go(stream_context &ctx, bool debug_lines, bool flush) {
    child_status *s = slot(ctx.index);
    // The old figures go before SLOT_READY is set, so a slot seen as ready holds none from an
    // earlier phase.
    s->throughput = 0;
    s->actual = 0;
    set_slot_flag(s, SLOT_READY);
    // A cluster client gets its go as a message from the master and returns here; the other
    // streams poll their slot until it turns to SLOT_GO, with no time limit.
    if (cluster_client()) {
        tell_master_ready(chid);
        if (debug_lines && cdebug) {
            printf("Child %d waiting for go from master\n", static_cast<int>(ctx.index));
            if (flush) fflush(stdout);
        }
        wait_for_master_go(chid);
        if (debug_lines && cdebug) {
            printf("Child %d received go from master\n", static_cast<int>(ctx.index));
            if (flush) fflush(stdout);
        }
        return;
    }
    while (slot_flag(s) != SLOT_GO) Poll(1);
}

long long stream_count(const stream_context &ctx, bool ops_by_records) {
    if (!OPS_flag) return ctx.kb;
    // With 4096 kilobytes moved in records of 65536 bytes, the count is 4096 * 1024 / 65536 = 64
    // records.
    return ops_by_records ? ctx.ops : ctx.kb * 1024 / ctx.reclen;
}

namespace {

// The elapsed time must be above zero, as the rate is divided by it unchecked. The slot keeps
// floats, so large counts are rounded.
void put_figures(stream_context &ctx, double elapsed, bool ops_by_records) {
    const long long count = stream_count(ctx, ops_by_records);
    child_status *s = slot(ctx.index);
    s->throughput = static_cast<float>(static_cast<double>(count) / elapsed);
    s->actual = static_cast<float>(count);
}

}  // namespace

void freeze_figures(stream_context &ctx, double start, bool ops_by_records, bool reopen, int reopen_flags,
                    long long size_for_flush) {
    // What the ring holds was handed over before the stop: it is part of
    // the figures, and of the flush.
    if (ctx.ring) async_drain(*ctx.ring);
    // The flush, and the close below, run before the clock is read, so their time counts in the
    // rate.
    if (include_flush) flush_stream_file(ctx, size_for_flush);
    const bool cycle = reopen && include_close;
    long long pos = 0;
    if (cycle) {
        // A newly opened file starts at offset 0, so the position is saved before the close to be
        // set again after the reopening.
        pos = file_position(ctx);
        if (ctx.handle)
            CloseHandle(ctx.hand);
        else
            close(ctx.fd);
    }
    // Read between the close and the reopening: the first is part of the measured time, the second
    // is not.
    double elapsed = time_so_far() - start - time_res;
    if (cycle) {
        open_stream_or_fail(ctx, reopen_flags, ctx.handle);
        lseek(ctx.fd, pos, SEEK_SET);
        // The ring holds its own copy of the descriptor, and the reopened file may have another
        // number.
        if (ctx.ring) ctx.ring->fd = ctx.fd;
    }
    // Taking off time_res can leave almost nothing, or a negative time. The resolution then stands
    // in for it, and the marks record the doubt together with the largest record length it
    // happened with; slot_idle folds them in later.
    if (elapsed < 0.000001) {
        elapsed = time_res;
        if (ctx.reclen > ctx.marks.rec_prob) ctx.marks.rec_prob = ctx.reclen;
        ctx.marks.res_prob = 1;
    }
    put_figures(ctx, elapsed, ops_by_records);
    if (debug1) printf("\n(%ld) Stopped by another\n", static_cast<long>(ctx.index));
    ctx.frozen = true;
}

void final_figures(stream_context &ctx, double start, bool ops_by_records) {
    const double elapsed = pass_elapsed(ctx.marks, start, ctx.compute_total, ctx.reclen);
    put_figures(ctx, elapsed, ops_by_records);
}

// The start values sit in the same fields that cpu_figures turns into differences, so each
// cpu_figures needs a fresh cpu_start before it.
void cpu_start(stream_cpu &c, double start) {
    c.wall = start;
    c.cpu = stream_cputime();
}

void cpu_figures(stream_context &ctx, stream_cpu &c) {
    if (!cpuutilflag) return;
    c.cpu = stream_cputime() - c.cpu;
    // A difference smaller than the CPU clock can resolve is reported as zero.
    if (c.cpu < cputime_res) c.cpu = 0.0;
    c.wall = time_so_far() - c.wall;
    child_status *s = slot(ctx.index);
    s->cputime = static_cast<float>(c.cpu);
    s->walltime = static_cast<float>(c.wall);
}

void put_window_figures(long long index, long long kb, double seconds, long long reclen) {
    // For 2048 kilobytes in 4 seconds the rate is 512. With -O and records of 4096 bytes the count
    // is 512 records and the rate 128. A window of no length gives a rate of 0 instead of a
    // division by zero.
    const double count =
        OPS_flag ? static_cast<double>(kb) * 1024.0 / static_cast<double>(reclen) : static_cast<double>(kb);
    child_status *s = slot(index);
    s->actual = static_cast<float>(count);
    s->throughput = static_cast<float>(seconds > 0 ? count / seconds : 0.0);
}

void lap_to_start(stream_context &ctx) {
    if (ctx.handle)
        SetFilePointer(ctx.hand, 0, nullptr, FILE_BEGIN);
    else
        lseek(ctx.fd, 0, SEEK_SET);
}

void stop_others() {
    if (xflag) return;
    set_stop();
    if (cluster_client()) send_stop();
}

// The idle flag is set last, when everything else is in the slot. This must run before
// stop_stream_ring, which clears ctx.ring: the most records in flight would otherwise be stored as
// 0.
void slot_idle(stream_context &ctx) {
    fold_resolution_marks(ctx.marks);
    slot(ctx.index)->max_in_flight = ctx.ring ? ctx.ring->max_in_flight : 0;
    set_slot_flag(slot(ctx.index), SLOT_IDLE);
}

// Each pointer is cleared after its close, so a second call closes nothing twice.
void close_side_files(stream_context &ctx, const char *log_label) {
    if (ctx.lat) fclose(ctx.lat);
    ctx.lat = nullptr;
    if (ctx.traj) fclose(ctx.traj);
    ctx.traj = nullptr;
    if (ctx.log) {
        log_line(ctx.log, log_label);
        fclose(ctx.log);
        ctx.log = nullptr;
    }
}

// Only a cluster client comes back from here, so whatever a worker does after this call is done
// for that client alone.
int end_stream(stream_context &) {
    set_current_stream(nullptr);
    if (cluster_client()) return 0;
    if (use_thread) thread_exit();
    exit(0);
}

// The byte count matters only for a map; fsync covers the whole file. Both wait until the data is
// written.
void flush_stream_file(stream_context &ctx, long long bytes) {
    if (ctx.map)
        msync(ctx.map, static_cast<size_t>(bytes), MS_SYNC);
    else
        fsync(ctx.fd);
}

void close_stream_file(stream_context &ctx, long long bytes) { transfer_close(stream_io_mode(ctx), ctx, bytes); }

int open_stream_file(stream_context &ctx, int flags, DWORD disposition, bool use_handle) {
    return transfer_open(unbuffered && use_handle ? io_mode::unbuffered : io_mode::plain, ctx, ctx.name, flags,
                         disposition);
}

void open_stream_or_fail(stream_context &ctx, int flags, bool use_handle) {
    if (open_stream_file(ctx, flags, OPEN_EXISTING, use_handle) >= 0) return;
    // The reporting calls may change errno, so it is kept here and put back for perror.
    const int err = errno;
    note_failure(err);
    printf("\nCan not open temp file: %s\n", filename);
    errno = err;
    perror("open");
    stream_fail(ctx, EXIT_STREAM_OPEN, false, false);
}

// The delay and its running total are pointers into ctx, which must outlive the steps. The
// descriptor is copied, so the file must be open by now.
record_steps stream_steps(stream_context &ctx, int rdwr, bool lock) {
    record_steps s;
    s.fd = ctx.fd;
    s.rdwr = rdwr;
    s.lock = lock;
    s.compute_total = &ctx.compute_total;
    s.delay = &ctx.compute_time;
    return s;
}

void start_stream_ring(async_ring &ring, stream_async &a, bool reading) {
    stream_context &ctx = *a.ctx;
    // The size of a ring slot also depends on whether telemetry is in use, because traj_position
    // changes the record length from entry to entry.
    const int ret = open_run_ring(ring, async_slot_bytes(ctx.reclen, w_traj_flag || r_traj_flag));
    if (ret < 0) {
        note_failure(-ret);
        stream_fail(ctx, EXIT_ASYNC_RING, false, false);
    }
    ctx.ring = &ring;
    // The hooks get the address of a as their argument, so a must live until the ring is closed,
    // with its failed hook already set.
    async_pass p = run_ring_pass(reading, &a);
    p.failed = [](void *arg, const char *data, long long at, long long len, long long result) {
        stream_async &s = *static_cast<stream_async *>(arg);
        // A negative result is an error number with its sign turned: -5 sets errno to 5. Other
        // results leave errno as it was.
        if (result < 0) errno = static_cast<int>(-result);
        s.failed(s, data, at, len, result);
    };
    if (reading && verify)
        p.check = [](void *arg, char *data, long long len, long long at) {
            stream_async &s = *static_cast<stream_async *>(arg);
            // The record number comes from the completed read's own offset, not from a running
            // count, so the order of completion does not matter. A result of 1 means the data
            // differs, and the stream ends with its file removed unless -w and its slot idle.
            if (verify_buffer(*s.ctx, data, len, async_record(at, len), len, pattern, sverify) == 1)
                stream_fail(*s.ctx, s.verify_code, true, true);
        };
    // The latency file may open after the go.
    if (Q_flag)
        p.latency = [](void *arg, long long at, long long len, double submitted, double completed) {
            // The file is looked up at each completion; while none is open, the line is dropped.
            if (FILE *lat = static_cast<stream_async *>(arg)->ctx->lat)
                latency_line(lat, at, submitted, completed, len);
        };
    // The pass takes the descriptor, buffer and record length as they are now, so begin_stream and
    // the opening of the file come first.
    async_pass_begin(ring, ctx.fd, p, ctx.buf, ctx.reclen);
}

void stop_stream_ring(async_ring &ring, stream_context &ctx) {
    async_ring_close(ring);
    ctx.ring = nullptr;
}
