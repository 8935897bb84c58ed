// What one stream owns. A throughput run keeps up to MAXSTREAMS streams in
// one address space when they are threads, so nothing a stream changes while
// it runs may live in a global or a static scratch value: it lives here, and
// the routines a stream calls take its context by reference. The settings
// stay read-only once the run has started.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tamvel/ground/config.h"
#include "tamvel/platform/winfile.h"

struct async_ring;

// A pseudo-random generator of one stream. Seeded with s it gives the very
// sequence srand(s) and rand() give, so a thread stream draws what the same
// stream draws as a process of its own.
struct stream_random {
    random_data data{};
    char state[128]{};
    bool ready = false;
};
void stream_srand(stream_random &r, unsigned seed);
int stream_rand(stream_random &r);

// A pass shorter than the clock can tell: the stream notes it here and the
// run's warning takes it in when the stream ends.
struct resolution_marks {
    int res_prob = 0;
    long long rec_prob = 0;
};

struct stream_context {
    long long index = 0;  // the stream's slot; the seed base of its data
    char name[NAME_LEN] = {};

    // The file: a descriptor, or the unbuffered handle of -+U; its map.
    int fd = -1;
    HANDLE hand = INVALID_HANDLE_VALUE;
    bool handle = false;  // the transfers go through the unbuffered handle
    char *map = nullptr;
    // The ring of the asynchronous mode (-k, -H), when the stream has one.
    async_ring *ring = nullptr;

    char *buf = nullptr;  // the record buffer

    // Sizes: under -X or -Y a record's length comes from the telemetry file,
    // and the count from its number of entries.
    long long reclen = 0;
    long long numrecs = 0;
    long long filebytes = 0;

    // Counters of the timed loop.
    long long ops = 0;    // records done
    long long kb = 0;     // kilobytes counted
    bool frozen = false;  // the stonewall figures are recorded
    // kb as the coordinator's sampler sees it: stored once per record.
    std::atomic<long long> *kb_seen = &own_kb_seen;
    std::atomic<long long> own_kb_seen{0};
    // A single-stream pass bounded by --runtime: set when its window has
    // ended (none otherwise), and the records of the laps before this one.
    const std::atomic<bool> *window_over = nullptr;
    long long lap_base = 0;

    float compute_time = 0.0f;  // delay before each record (telemetry sets it)
    double compute_total = 0.0;

    // Side files: the telemetry stream, the latency file of -Q and the log
    // of -+T.
    FILE *traj = nullptr;
    FILE *lat = nullptr;
    FILE *log = nullptr;

    long long offset64 = 0;  // byte offset of the random tests' current record
    long long next64 = 0;    // the stride reader's next position

    resolution_marks marks;
    stream_random rnd;

    // Duplicate-content data: how much of the shared source this stream
    // has marked (it never writes the source), and where it regenerates an
    // expected record (the start of its own buffer).
    long long dedup_marked = 0;
    char *dedup_temp = nullptr;
};

// The stream's kilobytes so far, for the sampler: the one store a record
// adds to a timed loop.
inline void publish_kb(stream_context &ctx) { ctx.kb_seen->store(ctx.kb, std::memory_order_relaxed); }

// The record routines for a stream: its number, record count, generator
// and duplicate-content view instead of the single stream's.
void fill_buffer(stream_context &ctx, char *buffer, long long length, long long pattern, int8_t sverify,
                 long long recnum);
long long verify_buffer(stream_context &ctx, char *buffer, long long length, long long recnum, long long recsize,
                        long long pattern, int8_t sverify);
int gen_new_buf(stream_context &ctx, char *ibuf, char *obuf, long seed, int size, int percent, int percent_interior,
                int percent_compress, int all);
// The next telemetry entry of the stream's own telemetry file: its offset;
// the length into size and the compute delay into the context.
long long get_traj(stream_context &ctx, long long *size);

// A shared routine that cannot go on ends the program with code. In a
// thread stream that is the stream's failure, which ends the run once
// through the abort path; elsewhere the process exits.
[[noreturn]] void stream_exit(int code);
// The stream the calling thread runs (null: none).
void set_current_stream(const stream_context *ctx);
