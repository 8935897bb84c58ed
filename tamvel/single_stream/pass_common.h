// Pieces every single-stream test shares around its timed passes: the
// offset/latency files, the time of a pass, its rate and its CPU accounting.
#pragma once

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "tamvel/measure/clocks.h"
#include "tamvel/progress/progress.h"
#include "tamvel/ground/config.h"
#include "tamvel/ground/long_options.h"
#include "tamvel/status_area/stream_context.h"
#include "tamvel/test_data/test_data.h"
#include "tamvel/platform/winfile.h"
#include "tamvel/transfer/transfer.h"

// Header line of every single-stream offset/latency file.
extern const char LATENCY_HEADER[];

// Opens name for appending and writes the header; prints "Unable to open
// <name>" and exits with code when it cannot be opened.
FILE *open_latency_file(const char *name, int code);
// The single-stream latency files of -Q, in the current directory: the
// write, rewrite, read and re-read passes'.
extern const char *const latency_file_names[4];

// One line of a latency file: the offset in kilobytes where the transfer
// began, its latency in microseconds (less the clock's resolution) and
// its size in bytes.
inline void latency_line(FILE *fp, long long offset, double before, double after, long long bytes) {
    fprintf(fp, "%10.1lld %10.0f %10.1lld\n", offset / 1024, (after - before - time_res) * 1000000.0, bytes);
}

// CPU times at the start of a pass, for the summary line of a latency file.
struct latency_clock {
    double utime;      // clock ticks
    double stime;      // clock ticks
    double starttime;  // wall clock, seconds
};
latency_clock latency_clock_start(double starttime);
// The summary line that ends a pass in its latency file.
void latency_summary(FILE *fp, const latency_clock &start);

// Elapsed seconds of a timed pass: the wall clock now, less the start, the
// clock's resolution and the compute delays. A pass too short for the clock
// gets the resolution instead and is recorded for the end-of-run warning:
// at once in a single stream, in the stream's marks otherwise.
double pass_elapsed(double starttime, double compute_total, long long reclen);
double pass_elapsed(resolution_marks &marks, double starttime, double compute_total, long long reclen);
// Records a pass shorter than the clock for the end-of-run warning. Streams
// that share the process call it at once, so it is atomic.
void note_resolution_problem(long long reclen);
// A stream's marks go into the run's warning when the stream ends.
void fold_resolution_marks(const resolution_marks &marks);

// The sizes of one test call: its record count and file size, from the
// driver's file size and record length, or from the telemetry file that
// drives it (write: -X, read: -Y).

// The random order of a pass, for the single-stream random test and the
// random stream workers, each with its own generator.
// Three draws make one 64-bit record number.
template <class Draw>
inline long long record_from(long long numrecs, Draw draw) {
    long long r1 = draw();
    long long r2 = draw();
    long long r3 = draw();
    return ((r1 << 32) | (r2 << 16) | r3) % numrecs;
}

// The map shuffled from seed 0 of the given generator.
template <class Seed, class Draw>
inline long long *map_from(long long numrecs, unsigned long long limit, Seed seed, Draw draw) {
    seed(0);
    long long *map = nullptr;
    // A count whose map would not fit the address space or the machine's
    // memory is never cut down: the draws with repetition take over.
    const unsigned long long n = numrecs > 0 ? static_cast<unsigned long long>(numrecs) : 0;
    if (n <= SIZE_MAX / sizeof(long long) && n * sizeof(long long) <= limit)
        map = static_cast<long long *>(malloc(n ? n * sizeof(long long) : 1));
    if (map == nullptr) {
        fprintf(stderr, "Random uniqueness fallback.\n");
        return nullptr;
    }
    for (long long i = 0; i < numrecs; i++) map[i] = i;
    for (long long i = 0; i < numrecs; i++) {
        long long j = record_from(numrecs, draw);
        long long t = map[i];
        map[i] = map[j];
        map[j] = t;
    }
    return map;
}

// The file position where a record starts, and the move of the file to
// offset, in the row of mode M (a map leaves the descriptor's position
// alone: there it is the record's own offset).
template <io_mode M>
inline long long io_position(const stream_context &f, long long record_offset) {
    return transfer_row<M>::position(f, record_offset);
}
template <io_mode M>
inline void io_seek(const stream_context &f, long long offset) {
    transfer_row<M>::seek(f, offset);
}

// The flush and close of a written file at the end of a pass, in the row
// of mode: a failing fsync or close says so ("fsync", "close") and ends the
// run; the msync of a map is not looked at.
void flush_pass(stream_context &f, io_mode mode, long long filebytes);
void close_pass(stream_context &f, io_mode mode, long long filebytes);

enum class traj_use { none, write, read };
struct test_sizes {
    long long numrecs;
    long long filebytes;
};
test_sizes sizes_of(long long kilo64, long long reclen, traj_use traj);

// The rate of a pass from its time and count (records with -O or -N,
// bytes otherwise): microseconds per record with -N, records per second
// with -O, kilobytes per second otherwise.
unsigned long long pass_rate(double seconds, long long count);
// The count the rate is computed from: records with -O or -N, else bytes.
long long pass_count(long long ops, long long bytes);

// A window of --runtime, timed by a thread of its own: it sleeps through
// the ramp and notes what the loop has counted and when. When the window is
// its own to end (a single-stream pass) it sleeps through the window too,
// notes them again and sets over(), at which the loop leaves; otherwise (a
// cluster client's stream, which the master's stop ends) close() notes
// them after the loop. Without --runtime nothing starts.
class pass_window {
  public:
    pass_window() = default;
    ~pass_window();
    pass_window(const pass_window &) = delete;
    pass_window &operator=(const pass_window &) = delete;
    // The loop begins now and counts into counter from 0; true when timed.
    bool begin(std::atomic<long long> &counter, bool ends_itself);
    bool timed() const { return timed_; }
    // The flag the loop reads once per record.
    const std::atomic<bool> *over_flag() const { return timed() ? &over_ : nullptr; }
    // After the loop of a window another ended: the count and clock now.
    void close();
    // After the loop of a window the thread ended: the thread is done.
    void finish() {
        if (thread_.joinable()) thread_.join();
    }
    // After the window: what it counted, and its seconds.
    long long counted() const { return last_.load() - first_.load(); }
    double seconds() const { return closed_.load() - opened_.load(); }
    // After the window: where it ended, in seconds after start, and what
    // the counter held there.
    double ended_after(double start) const { return closed_.load() - start; }
    long long count_at_end() const { return last_.load(); }

  private:
    void stop_thread();
    bool timed_ = false;
    std::atomic<long long> *counter_ = nullptr;
    std::atomic<bool> over_{false};
    std::atomic<bool> cancel_{false};
    std::atomic<long long> first_{0}, last_{0};
    std::atomic<double> opened_{0.0}, closed_{0.0};
    std::mutex m_;
    std::condition_variable cv_;
    std::thread thread_;
};

// A single-stream pass's window on the progress counter.
inline bool begin_pass_window(pass_window &w) { return w.begin(progress_records, true); }
// The end of a single-stream pass's progress and rate over time; a timed
// pass's seconds become those the file's records would take at its
// window's rate, which the pass's figures are made of.
void end_pass_progress(pass_window &w, double start, double &seconds, long long records);

// Whether a timed pass's window has ended (never without --runtime).
inline bool window_ended(const stream_context &f) {
    return f.window_over && f.window_over->load(std::memory_order_relaxed);
}
// A pass's loop in laps: once, or under --runtime again and again from the
// file's start until the window ends (the loops leave at its end).
template <io_mode M, class Loop>
inline void run_laps(stream_context &f, pass_window &w, Loop loop) {
    f.lap_base = 0;
    f.window_over = w.over_flag();
    for (;;) {
        loop();
        if (!w.timed() || window_ended(f)) break;
        f.lap_base += f.numrecs;
        io_seek<M>(f, 0);
    }
}

// CPU accounting of a pass (-+u): start it, then finish it once the pass's
// file is closed.
struct pass_cpu {
    double walltime = 0.0;
    double cputime = 0.0;
};
void pass_cpu_start(pass_cpu &c);
void pass_cpu_end(pass_cpu &c);

// The end of a timed pass: the flush (-e) inside the time, then mid(), the
// close (-c) inside the time, the elapsed time (only when timed is set),
// then between(), then the flush and close left outside the time. Returns
// the elapsed seconds, or 0 when not timed.
template <class Flush, class Mid, class Close, class Between>
double pass_tail(resolution_marks *marks, bool timed, double starttime, double compute_total, long long reclen,
                 Flush flush, Mid mid, Close close, Between between) {
    if (include_flush) flush();
    mid();
    if (include_close) close();
    double t = 0.0;
    if (timed)
        t = marks ? pass_elapsed(*marks, starttime, compute_total, reclen)
                  : pass_elapsed(starttime, compute_total, reclen);
    between();
    if (!include_close) {
        flush();
        close();
    }
    return t;
}
template <class Flush, class Close>
double pass_tail(double starttime, double compute_total, long long reclen, Flush flush, Close close) {
    return pass_tail(
        nullptr, true, starttime, compute_total, reclen, flush, [] {}, close, [] {});
}

// The rates of the passes of one call from their times and the count, the
// zeros of a pass -+n skips, and the columns: fmt[j] for pass j.
void report_passes(const char *const *fmt, const double *seconds, pass_cpu *cpu, int passes, long long count,
                   unsigned long long *rates);

// The multi-buffer move (-m): advances offset by one record within the
// 16 MiB work area, wrapping to its start, and returns the new record buffer.
inline char *next_multi_buffer(char *base, long long &offset, long long reclen) {
    offset += reclen;
    if (offset > 16777216LL - reclen) offset = 0;
    return base + offset;
}

// Ends a test that cannot go on with its own exit code; the test file goes
// unless -w keeps it.
[[noreturn]] void test_exit(int code);

// The pause between passes of -+q.
void pass_rest();

// One result column of a test: its format in the live table and its value.
struct result_column {
    const char *fmt;
    long long rate;
};
// Prints one figure of the live table in its column's format. A figure that
// fills or overflows a column with no blank of its own gets one blank before
// it, so that it never runs into the figure to its left; every other figure
// prints exactly as the format alone would print it.
void print_column(const char *fmt, long long value);

// Prints a test's columns (unless -+s) and stores them in order, each after
// its wall and CPU times when -+u is on.
void report_results(const result_column *col, const pass_cpu *cpu, int n);

// A telemetry record must fit the record buffer and the multi-buffer work
// area; a longer (or negative) one ends the test with the telemetry-entry
// exit code instead of running off the buffer.
void check_traj_length(long long size);

// The flush of one record written through a map: none with -B alone,
// asynchronous with -D, synchronous with -G (both with -D -G). The range
// starts at the record's page, since msync takes only page boundaries.

// The steps before a record's transfer: the record lock (-+l, when lock is
// set and a descriptor carries it), the compute delay, the -m buffer move
// (when mb_offset is given) and the cache purge (-p). Returns the record
// buffer, moved or not.
struct record_steps {
    int fd = -1;
    int rdwr = 0;  // 1: read lock, 0: write lock
    bool lock = false;
    long long *mb_offset = nullptr;
    double *compute_total = nullptr;
    float *delay = nullptr;  // the compute delay in force
};
inline char *record_prologue(const record_steps &s, char *buf, long long lock_offset, long long len) {
    if (s.lock) mylockr(s.fd, 1, s.rdwr, lock_offset, len);
    if (compute_flag) *s.compute_total += do_compute(*s.delay);
    if (s.mb_offset) buf = next_multi_buffer(mbuffer, *s.mb_offset, len);
    if (purge) purgeit(buf, len);
    return buf;
}

// ---- The asynchronous mode (-k, -H) ----
// The size of a ring's buffers: the record length, or under a telemetry
// file (whose entries set each record's length) the largest record.
inline long long async_slot_bytes(long long reclen, bool telemetry) { return telemetry ? MAXBUFFERSIZE : reclen; }

// What the hooks of a single-stream pass see.
struct async_test_arg {
    stream_context *f = nullptr;
    int verify_code = 0;  // the test's status for a record that fails -V
    long long numrecs = 0;
};
using async_failed_fn = void (*)(void *arg, const char *data, long long at, long long len, long long result);

// Opens r at the run's depth for buffers of slot_bytes; a ring that cannot
// be set up is reported, and its negative errno returned.
int open_run_ring(async_ring &r, long long slot_bytes);
// What every pass on a ring shares, single stream or throughput stream:
// reading or writing, the copy of -H, and when a write's data must go
// through the record buffer.
async_pass run_ring_pass(bool reading, void *arg);
// Opens the test's ring into r and gives it to f; a ring that cannot be set
// up ends the test with its reason.
void open_test_ring(async_ring &r, stream_context &f, long long slot_bytes);
// Begins a pass of a single-stream test on f's ring: under -V each
// completed read is checked at its own record number (a mismatch ends the
// test with a.verify_code), under -Q each record's submission-to-completion
// time goes to f's latency file, and a failed transfer goes to failed.
void begin_async_pass(async_test_arg &a, bool reading, async_failed_fn failed);
// The record number of a failing record, for the tests' messages.
inline long long async_record(long long at, long long len) { return len > 0 ? at / len : 0; }
