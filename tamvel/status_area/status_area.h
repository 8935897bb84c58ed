// What the coordinator and the streams share: the status area, the
// counters of the phase, the streams' table and the process services.
//
// The coordinator and the streams meet only in the status area: one
// child_status record per stream and the stop byte. The record's flag and
// the stop byte are written by one party and polled by another, so they are
// only ever touched through the atomic helpers below (relaxed in the poll
// loops; a stream publishes its figures with a release store of SLOT_IDLE
// that the coordinator reads with an acquire load).
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>

#include "tamvel/result_store/store.h"
#include "tamvel/ground/config.h"

enum ThroughputExit {
    EXIT_SHM_NOT_WORKING = 24,
    EXIT_FORK_WRITE = 25,
    EXIT_THREAD_BUFFER = 26,
    EXIT_THREAD_WRITE = 27,
    EXIT_FORK_REWRITE = 28,  // also the cleanup pass
    EXIT_THREAD_REWRITE = 29,
    EXIT_FORK_READ = 30,
    EXIT_THREAD_READ = 31,
    EXIT_FORK_REREAD = 32,
    EXIT_THREAD_REREAD = 33,
    EXIT_FORK_REVERSE = 34,
    EXIT_THREAD_REVERSE = 35,
    EXIT_FORK_STRIDE = 36,
    EXIT_THREAD_STRIDE = 37,
    EXIT_FORK_RANDOM = 38,  // random read, mixed workload, random write
    EXIT_THREAD_RANDOM = 39,
    EXIT_SHM_TMPFILE = 121,
    EXIT_SHM_MAP = 122,
    EXIT_MAX_X_SMALL = 163,
    EXIT_MAXSTREAMS_SMALL = 164,
};

// ---- The shared status area ----
constexpr long long SHM_SIZE = 12288;
constexpr long long STOP_BYTE = 12284;  // the stop byte of process streams

constexpr long long SLOT_IDLE = 0;   // reset, finished or failed
constexpr long long SLOT_READY = 1;  // prepared, waiting for the go
constexpr long long SLOT_GO = 2;     // released by the coordinator

struct child_status {
    long long flag;     // SLOT_*: only through slot_flag / set_slot_flag
    float walltime;     // seconds from the start of timing to the end (-+u)
    float cputime;      // CPU seconds over the same span (-+u)
    float throughput;   // KB/s or ops/s
    float actual;       // KB or ops counted
    int max_in_flight;  // the asynchronous mode: the most records the stream's ring held at once
};
static_assert(sizeof(child_status) * MAXSTREAMS <= STOP_BYTE, "status records overlap the stop byte");

extern char *shmaddr;                  // the status area, null until the first run
extern char *haveshm;                  // the area once obtained; kept for every later run
extern child_status *child_stat;       // the record being handled
extern char *stop_flag;                // &stoptime (threads) or shmaddr + STOP_BYTE
extern char stoptime;                  // the stop byte of thread streams
extern std::atomic<int> client_error;  // error number a stream reports (cluster)

inline child_status *slot(long long index) { return reinterpret_cast<child_status *>(shmaddr) + index; }
inline long long slot_flag(const child_status *s) {
    return std::atomic_ref<long long>(const_cast<long long &>(s->flag)).load(std::memory_order_relaxed);
}
// Pairs with a stream's set_slot_flag(SLOT_IDLE): its figures are visible.
inline long long slot_flag_acquire(const child_status *s) {
    return std::atomic_ref<long long>(const_cast<long long &>(s->flag)).load(std::memory_order_acquire);
}
inline void set_slot_flag(child_status *s, long long value) {
    std::atomic_ref<long long>(s->flag).store(value, std::memory_order_release);
}
inline bool stop_is_set() { return std::atomic_ref<char>(*stop_flag).load(std::memory_order_relaxed) != 0; }
inline char stop_value() { return std::atomic_ref<char>(*stop_flag).load(std::memory_order_relaxed); }
inline void set_stop() { std::atomic_ref<char>(*stop_flag).store(1, std::memory_order_relaxed); }
inline void clear_stop() { std::atomic_ref<char>(*stop_flag).store(0, std::memory_order_relaxed); }

// ---- Counters of the phase under way ----
// The kilobytes each stream has counted so far in the phase: one relaxed
// store per record by the stream, read by the coordinator's sampler for the
// rate over time. Beside the status area, which keeps its layout; a line of
// its own per stream, so that no two streams write one line.
struct alignas(64) stream_counter {
    std::atomic<long long> kb;
};
static_assert(std::atomic<long long>::is_always_lock_free, "the counters are shared with process streams");
extern stream_counter *stream_counters;  // MAXSTREAMS of them; null until the first run
// Where stream index counts: its counter, or a place of the stream's own
// when there is none (a cluster client's streams: their master keeps
// totals only).
std::atomic<long long> *stream_counter_of(long long index, std::atomic<long long> &own);
// Makes the counters, in memory the processes forked after it share (once).
void share_stream_counters();

// ---- Streams ----
extern long long chid;                    // index of a process stream (0 in a single stream)
extern long long childids[MAXSTREAMS];    // pid, client number or thread index per stream
extern pthread_t p_childids[MAXSTREAMS];  // thread handle per thread stream
extern char *barray[MAXSTREAMS];          // data buffer per thread stream, cache_size aligned
extern int debug1, cdebug, mdebug;        // debugging prints (no option sets them)

typedef int (*stream_worker)(long long index);

// The name of stream file k ("%s.DUMMY.%lld", or the -F name itself) into
// name (NAME_LEN bytes). The workers and the interrupt path use the same rule.
void stream_file_name(char *name, long long k);
// A stream cannot go on. A process stream exits with status; a thread
// stream names itself and ends the whole program once through the abort
// path with that status (the files are removed, the other streams stopped).
// Puts the throughput layer's end of a failed stream behind stream_failed
// (hooks.h), once at start-up.
void install_throughput_hooks();

// ---- Process services ----
char *alloc_mem(long long bytes, int share);
void Poll(long long usec);
void Kill(long long pid, long long sig);
long long l_max(long long a, long long b);
long long l_min(long long a, long long b);
long long mythread_create(stream_worker worker, long long index);
[[noreturn]] void thread_exit();
int thread_join(long long index, void *status);
// Whether thread stream index is still running (set before it starts).
bool stream_thread_alive(long long index);
void start_monitor(const char *name);
void stop_monitor(const char *name);
