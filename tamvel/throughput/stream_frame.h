// The frame every stream worker shares: who the stream is and what it works
// on, its side files, the ready/go handshake, the stonewall figures and the
// end. Each worker keeps everything it owns in its stream_context.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "tamvel/ground/long_options.h"
#include "tamvel/single_stream/pass_common.h"
#include "tamvel/status_area/stream_context.h"
#include "tamvel/throughput/throughput.h"

// Exit codes of the stream workers.
enum StreamExit {
    EXIT_SIDE_FILE = 40,
    EXIT_STREAM_CREATE = 123,
    EXIT_STREAM_OPEN = 125,
    EXIT_STREAM_WRITE = 127,
    EXIT_REWRITE_OPEN = 128,
    EXIT_READ_OPEN = 130,
    EXIT_READ_READ = 132,
    EXIT_READ_VERIFY_NO_COPY = 133,
    EXIT_READ_VERIFY = 134,
    EXIT_REREAD_OPEN = 135,
    EXIT_REREAD_READ = 137,
    EXIT_REREAD_VERIFY_NO_COPY = 138,
    EXIT_REREAD_VERIFY = 139,
    EXIT_REVERSE_OPEN = 140,
    EXIT_REVERSE_SEEK_END = 142,
    EXIT_REVERSE_READ = 144,
    EXIT_REVERSE_VERIFY_NO_COPY = 145,
    EXIT_REVERSE_VERIFY = 146,
    EXIT_STRIDE_OPEN = 147,
    EXIT_STRIDE_READ = 149,
    EXIT_STRIDE_VERIFY_NO_COPY = 150,
    EXIT_STRIDE_VERIFY = 151,
    EXIT_STRIDE_SEEK_WRAP = 152,
    EXIT_STRIDE_SEEK = 154,
    EXIT_RANDOM_OPEN = 156,
    EXIT_RANDOM_SEEK = 158,
    EXIT_RANDOM_READ = 160,
    EXIT_RANDOM_VERIFY_NO_COPY = 161,
    EXIT_RANDOM_VERIFY = 162,
    EXIT_REVERSE_SEEK = 77,
};

// A cluster client runs one stream for its master.
inline bool cluster_client() { return distributed && client_tamvel; }

// Takes the stream's index (the argument with threads, chid otherwise),
// its buffer (moved by whole records within the cache size when stagger is
// set), its sizes and its file name; names_own_file: the file of its own
// index whatever -+V says.
void begin_stream(stream_context &ctx, long long arg, bool stagger, bool names_own_file = false);

// A failure before or after the go: the error number goes where a cluster
// master reads it, and the master hears of the stop.
void note_failure(int err);
// Ends the stream with status: the file goes first unless -w (remove) and the
// slot is left idle (idle).
[[noreturn]] void stream_fail(stream_context &ctx, int status, bool remove, bool idle);

// Opens a side file for appending: the latency file of -Q (with its header)
// or the log of -+T. A file that cannot be opened ends the stream with 40.
FILE *open_side_file(stream_context &ctx, const char *fmt, const char *header);
// One line of the log: the label and the date.
void log_line(FILE *log, const char *label);

// Clears the figures, reports ready and waits for the go; with
// debug_lines (and flush) the cluster client's waiting lines are printed.
void ready_and_go(stream_context &ctx, bool debug_lines, bool flush);

// The stonewall figures when the stop flag is first seen (writer frame):
// flush with -e, close and reopen with -c (reopen_flags), the elapsed time,
// the count and the rate into the slot.
void freeze_figures(stream_context &ctx, double start, bool count_ops, bool reopen, int reopen_flags,
                    long long size_for_flush);
// The figures of a stream that ran to its end (or left its loop): the
// elapsed time less the compute delays.
void final_figures(stream_context &ctx, double start, bool count_ops);
// The count with -O: records done, or the kilobytes in records.
long long stream_count(const stream_context &ctx, bool ops_by_records);

// With -+u: the CPU and wall seconds into the slot.
struct stream_cpu {
    double wall = 0.0;
    double cpu = 0.0;
};
void cpu_start(stream_cpu &c, double start);
void cpu_figures(stream_context &ctx, stream_cpu &c);

// With --runtime a stream goes over its file again and again until the
// coordinator ends the window with the stop flag.
inline bool stream_laps() { return runtime_seconds > 0; }
// Another lap: the file's position back to its start (a descriptor or a
// handle; a map and a ring place each record themselves).
void lap_to_start(stream_context &ctx);

// A cluster client's stream under --runtime measures its own window, as
// the coordinator does for the streams of one host: on its own counter,
// from the ramp's end to where the master's stop ends its loop (close()).
// Nothing starts otherwise.
inline void begin_client_window(pass_window &w, stream_context &ctx) {
    if (cluster_client()) w.begin(*ctx.kb_seen, false);
}
// Sets the stop flag unless -x, and tells a cluster master.
void stop_others();
// The slot is idle: the figures are there for the coordinator.
void slot_idle(stream_context &ctx);
// Closes the side files and writes the log's last line.
void close_side_files(stream_context &ctx, const char *log_label);
// A process exits 0, a thread ends, a cluster client returns 0.
int end_stream(stream_context &ctx);

// The flush of a writer's file (msync of the map, or fsync).
void flush_stream_file(stream_context &ctx, long long bytes);
// Unmaps and closes the stream's file.
void close_stream_file(stream_context &ctx, long long bytes);

// How a stream's records move, chosen once before the timed loop as the
// single-stream tests choose: through the unbuffered handle when the stream
// opened one, else the map of -B, else the descriptor; with -k or -H the
// stream's ring.
inline io_mode stream_io_mode(const stream_context &ctx) { return choose_transfer(ctx.handle); }

// The uniqueness map and the record numbers of a random stream, drawn from
// the stream's own generator as the single-stream test draws from rand().
inline long long *make_random_map(stream_context &ctx, long long numrecs, unsigned long long limit) {
    return map_from(
        numrecs, limit, [&](unsigned s) { stream_srand(ctx.rnd, s); }, [&] { return stream_rand(ctx.rnd); });
}
inline long long random_record(stream_context &ctx, long long numrecs) {
    return record_from(numrecs, [&] { return stream_rand(ctx.rnd); });
}

// The next telemetry entry: its length becomes the record length and the
// file moves to its offset, which is returned.
template <io_mode M>
inline long long traj_position(stream_context &ctx) {
    long long size = ctx.reclen;
    const long long at = get_traj(ctx, &size);
    ctx.reclen = size;
    io_seek<M>(ctx, at);
    return at;
}

// The test flags of a writer: read-write, -o and -+D.
inline int writer_flags() {
    int flags = O_RDWR;
    if (oflag) flags |= O_SYNC;
    if (odsync) flags |= O_DSYNC;
    return flags;
}

// Opens the stream's file for the phase: with -+U and use_handle the
// unbuffered handle with disposition, else the descriptor with flags; -1
// with errno when it cannot be opened.
int open_stream_file(stream_context &ctx, int flags, DWORD disposition, bool use_handle = true);
// Opens the existing stream file for the test, or ends the stream as a
// failed open.
void open_stream_or_fail(stream_context &ctx, int flags, bool use_handle = true);

// The per-record steps of a stream: its lock, its compute delay, its purge.
record_steps stream_steps(stream_context &ctx, int rdwr, bool lock);

// ---- The asynchronous mode (-k, -H) ----
// What the hooks of a stream's ring see: the stream, its status for a
// record that fails -V, and how it tells a failed record (errno is set
// from the completion's error).
struct stream_async {
    stream_context *ctx = nullptr;
    int verify_code = 0;
    const void *test = nullptr;  // the reader's row, for its messages
    void (*failed)(stream_async &a, const char *data, long long at, long long len, long long result);
};
// Opens the stream's ring before the go and begins its pass: under -V each
// completed read is checked at its own record number, under -Q each
// record's submission-to-completion time goes to the stream's latency
// file. A ring that cannot be set up ends the stream with its reason.
void start_stream_ring(async_ring &ring, stream_async &a, bool reading);
// After the phase: the ring goes (its most records in flight are in the
// stream's slot by then).
void stop_stream_ring(async_ring &ring, stream_context &ctx);
