// The asynchronous mode (-k, -H): one io_uring per stream, with up to depth
// records in flight. A test's loop hands each record over in its own order
// (async_put, async_get) and goes on with the next; the engine keeps the
// ring full, and each completion is checked where it lands: a short or
// failed transfer, a mismatch under -V and the latency of -Q are the
// test's own, through the hooks of its pass. async_drain waits for the
// last completion, so a timed window that ends after it holds every record.
#pragma once

#include <liburing.h>

#include <atomic>

// The most requests a ring takes, and so the largest depth.
constexpr long long ASYNC_MAX_DEPTH = 4096;

// What a pass tells the engine about its records. Each hook gets arg back.
struct async_pass {
    bool reading = false;
    // -H: the data goes through the record buffer (a read is copied into
    // it, a write out of it). Without it (-k) the ring's buffers are the
    // records; writes are copied in only when copy_writes says that each
    // record's content is made anew in the record buffer.
    bool copy = false;
    bool copy_writes = false;
    void *arg = nullptr;
    // A completion that moved fewer bytes than asked (result >= 0), or an
    // error (result is minus the error number): the test's message and
    // status. Does not return.
    void (*failed)(void *arg, const char *data, long long at, long long len, long long result) = nullptr;
    // A completed read under -V: checks the record at its own offset and
    // ends the test on a mismatch.
    void (*check)(void *arg, char *data, long long len, long long at) = nullptr;
    // -Q: one record's submission and completion times, in seconds.
    void (*latency)(void *arg, long long at, long long len, double submitted, double completed) = nullptr;
};

struct async_slot {
    long long at = 0;
    long long len = 0;
    char *dest = nullptr;  // -H read: the record buffer it is copied into
    double submitted = 0.0;
    bool busy = false;
};

// One stream's ring and buffers; only the thread that opened it may use it.
struct async_ring {
    io_uring ring{};
    bool open = false;
    int depth = 0;
    long long slot_bytes = 0;
    char *area = nullptr;  // depth buffers of slot_bytes, page aligned
    async_slot *slots = nullptr;
    int *free_list = nullptr;
    int nfree = 0;
    int *waiting = nullptr;  // prepared, not yet submitted (their times are taken at submission)
    int queued = 0;
    int in_flight = 0;
    int max_in_flight = 0;  // the most submitted and not completed, since the ring opened
    int fd = -1;
    async_pass pass;
};

// Whether this kernel runs io_uring reads and writes (not refused by the
// system call, kernel.io_uring_disabled or a seccomp filter). The probe
// runs once; later calls return its answer.
bool async_available();

// The depth in force: -k 0 and -H 0 run with one request in flight.
inline int async_depth(long long depth) { return depth < 1 ? 1 : static_cast<int>(depth); }

// Sets up the ring and depth buffers of slot_bytes (page aligned, so
// direct I/O takes them). 0, or minus the error number.
int async_ring_open(async_ring &r, int depth, long long slot_bytes);
void async_ring_close(async_ring &r);

// Begins a pass over descriptor fd. For writes without -H, every buffer
// starts with the len bytes of content (when given), as the record buffer
// holds them.
void async_pass_begin(async_ring &r, int fd, const async_pass &pass, const char *content, long long len);

// Hands over one record of len bytes at offset at; returns len. The
// record's buffer is free again at once.
long long async_put(async_ring &r, const char *buf, long long len, long long at);
long long async_get(async_ring &r, char *buf, long long len, long long at);

// Waits for every record handed over; the end of a pass.
void async_drain(async_ring &r);

// The most requests in flight seen by any ring of this process, taken
// (and cleared) by the results.
int async_take_max_in_flight();
