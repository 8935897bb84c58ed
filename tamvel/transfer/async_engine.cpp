#include "tamvel/transfer/async_engine.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tamvel/ground/config.h"
#include "tamvel/measure/clocks.h"

namespace {

std::atomic<int> process_max_in_flight{0};

void fold_max(int seen) {
    int was = process_max_in_flight.load(std::memory_order_relaxed);
    while (seen > was && !process_max_in_flight.compare_exchange_weak(was, seen, std::memory_order_relaxed)) {
    }
}

// The engine's own failures: the ring refused a request, or handed back a
// completion that matches no record in flight.
[[noreturn]] void engine_failed(const char *what, int err) {
    printf("\nThe I/O ring %s: %s\n", what, strerror(err));
    signal_handler(-1);
}

char *slot_data(async_ring &r, int s) { return r.area + static_cast<long long>(s) * r.slot_bytes; }

void complete(async_ring &r, const io_uring_cqe *cqe, double now) {
    const unsigned long long s = io_uring_cqe_get_data64(cqe);
    if (s >= static_cast<unsigned long long>(r.depth) || !r.slots[s].busy)
        engine_failed("completed a request it was never given", EPROTO);
    async_slot &sl = r.slots[s];
    const async_pass &p = r.pass;
    if (__builtin_expect(cqe->res != sl.len, 0))
        p.failed(p.arg, slot_data(r, static_cast<int>(s)), sl.at, sl.len, cqe->res);
    if (p.latency) p.latency(p.arg, sl.at, sl.len, sl.submitted, now);
    if (p.reading) {
        char *data = slot_data(r, static_cast<int>(s));
        if (p.check) p.check(p.arg, data, sl.len, sl.at);
        if (sl.dest) memcpy(sl.dest, data, static_cast<size_t>(sl.len));
    }
    sl.busy = false;
    r.free_list[r.nfree++] = static_cast<int>(s);
    r.in_flight--;
}

// Takes every completion the ring holds; returns how many.
unsigned reap(async_ring &r) {
    io_uring_cqe *cqes[64];
    unsigned total = 0;
    for (;;) {
        const unsigned n = io_uring_peek_batch_cqe(&r.ring, cqes, 64);
        if (n == 0) return total;
        const double now = r.pass.latency ? time_so_far() : 0.0;
        for (unsigned k = 0; k < n; k++) complete(r, cqes[k], now);
        io_uring_cq_advance(&r.ring, n);
        total += n;
    }
}

// Submits what is prepared and waits for at least one completion when
// wait is set. A submission without the wait still asks for completions:
// the ring defers them to this thread, and a call that does not ask leaves
// every finished request unposted until the ring is full and the loop
// refills it in a burst (4 KiB random reads at depth 8 gained a tenth
// here when each call posted them).
void submit(async_ring &r, bool wait) {
    if (r.queued > 0 && r.pass.latency) {
        const double now = time_so_far();
        for (int k = 0; k < r.queued; k++) r.slots[r.waiting[k]].submitted = now;
    }
    for (;;) {
        const int ret = wait ? io_uring_submit_and_wait(&r.ring, 1) : io_uring_submit_and_get_events(&r.ring);
        if (ret >= 0) {
            r.in_flight += ret;
            r.queued -= ret;
            if (r.in_flight > r.max_in_flight) r.max_in_flight = r.in_flight;
            if (r.queued == 0) return;
            // The kernel took the first part of the queue, in its order:
            // what is left goes again, after what has completed.
            memmove(r.waiting, r.waiting + ret, sizeof *r.waiting * static_cast<size_t>(r.queued));
            wait = false;
            reap(r);
            continue;
        }
        if (ret == -EINTR) continue;
        if (ret == -EBUSY || ret == -EAGAIN) {
            // The completion queue is full: empty it and try again.
            io_uring_cqe *cqe;
            if (io_uring_wait_cqe(&r.ring, &cqe) == 0) reap(r);
            continue;
        }
        engine_failed("refused a request", -ret);
    }
}

// A request goes to the kernel as soon as it is prepared, so the device
// never waits for the loop to fill the ring; only the one that takes the
// last free buffer waits, to go with the wait for the next completion in
// one call (at depth 1, one call per record, as a blocking transfer).
inline void submit_unless_full(async_ring &r) {
    if (r.nfree > 0) submit(r, false);
}

int take_slot(async_ring &r) {
    while (r.nfree == 0) {
        if (r.queued > 0) {
            submit(r, true);
        } else {
            io_uring_cqe *cqe;
            const int ret = io_uring_wait_cqe(&r.ring, &cqe);
            if (ret < 0 && ret != -EINTR) engine_failed("failed while waiting", -ret);
        }
        reap(r);
    }
    return r.free_list[--r.nfree];
}

io_uring_sqe *prepare(async_ring &r, int s, long long len, long long at) {
    io_uring_sqe *sqe = io_uring_get_sqe(&r.ring);
    if (sqe == nullptr) {
        // Never with one entry per buffer; kept for a kernel that rounds
        // the ring down.
        submit(r, false);
        sqe = io_uring_get_sqe(&r.ring);
        if (sqe == nullptr) engine_failed("has no room for a request", EAGAIN);
    }
    async_slot &sl = r.slots[s];
    sl.at = at;
    sl.len = len;
    sl.busy = true;
    r.waiting[r.queued++] = s;
    return sqe;
}

}  // namespace

bool async_available() {
    static const bool answer = [] {
        io_uring ring;
        if (io_uring_queue_init(1, &ring, 0) < 0) return false;
        bool ok = false;
        if (io_uring_probe *probe = io_uring_get_probe_ring(&ring)) {
            ok = io_uring_opcode_supported(probe, IORING_OP_READ) && io_uring_opcode_supported(probe, IORING_OP_WRITE);
            io_uring_free_probe(probe);
        }
        io_uring_queue_exit(&ring);
        return ok;
    }();
    return answer;
}

int async_ring_open(async_ring &r, int depth, long long slot_bytes) {
    async_ring_close(r);
    const long long align = page_size > 0 ? page_size : 4096;
    slot_bytes = (slot_bytes + align - 1) / align * align;
    // Each ring has one thread, the stream's own, so its completions are
    // taken when that thread waits, in one go, rather than by interrupting
    // it as each arrives: 4 KiB random reads at depths 8 to 32 gained a
    // third on six pinned cores here, and nothing was lost unpinned. An
    // older kernel refuses the flags; it gets the plain ring.
    int ret = io_uring_queue_init(static_cast<unsigned>(depth), &r.ring,
                                  IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN);
    if (ret == -EINVAL) ret = io_uring_queue_init(static_cast<unsigned>(depth), &r.ring, 0);
    if (ret < 0) return ret;
    r.open = true;
    r.depth = depth;
    r.slot_bytes = slot_bytes;
    void *area = nullptr;
    if (posix_memalign(&area, static_cast<size_t>(align), static_cast<size_t>(slot_bytes) * depth) != 0) {
        async_ring_close(r);
        return -ENOMEM;
    }
    r.area = static_cast<char *>(area);
    memset(r.area, 0, static_cast<size_t>(slot_bytes) * depth);
    r.slots = new async_slot[depth];
    r.free_list = new int[depth];
    r.waiting = new int[depth];
    r.nfree = depth;
    for (int s = 0; s < depth; s++) r.free_list[s] = depth - 1 - s;
    // The buffers are not registered with the ring: measured here, 1 MiB
    // direct reads from registered buffers ran at 0.6 of the same reads
    // from plain ones, and 4 KiB records gained nothing.
    return 0;
}

void async_ring_close(async_ring &r) {
    if (r.open) {
        fold_max(r.max_in_flight);
        io_uring_queue_exit(&r.ring);
    }
    free(r.area);
    delete[] r.slots;
    delete[] r.free_list;
    delete[] r.waiting;
    r.open = false;
    r.area = nullptr;
    r.slots = nullptr;
    r.free_list = r.waiting = nullptr;
    r.depth = r.nfree = r.queued = r.in_flight = r.max_in_flight = 0;
    r.fd = -1;
}

void async_pass_begin(async_ring &r, int fd, const async_pass &pass, const char *content, long long len) {
    r.fd = fd;
    r.pass = pass;
    if (!pass.reading && !pass.copy && content && len > 0)
        for (int s = 0; s < r.depth; s++)
            memcpy(slot_data(r, s), content, static_cast<size_t>(len < r.slot_bytes ? len : r.slot_bytes));
}

long long async_put(async_ring &r, const char *buf, long long len, long long at) {
    const int s = take_slot(r);
    io_uring_sqe *sqe = prepare(r, s, len, at);
    char *data = slot_data(r, s);
    if (r.pass.copy || r.pass.copy_writes) memcpy(data, buf, static_cast<size_t>(len));
    io_uring_prep_write(sqe, r.fd, data, static_cast<unsigned>(len), static_cast<__u64>(at));
    io_uring_sqe_set_data64(sqe, static_cast<__u64>(s));
    submit_unless_full(r);
    return len;
}

long long async_get(async_ring &r, char *buf, long long len, long long at) {
    const int s = take_slot(r);
    io_uring_sqe *sqe = prepare(r, s, len, at);
    r.slots[s].dest = r.pass.copy ? buf : nullptr;
    char *data = slot_data(r, s);
    io_uring_prep_read(sqe, r.fd, data, static_cast<unsigned>(len), static_cast<__u64>(at));
    io_uring_sqe_set_data64(sqe, static_cast<__u64>(s));
    submit_unless_full(r);
    return len;
}

void async_drain(async_ring &r) {
    if (r.queued > 0) submit(r, false);
    while (r.in_flight > 0) {
        io_uring_cqe *cqe;
        const int ret = io_uring_wait_cqe(&r.ring, &cqe);
        if (ret < 0 && ret != -EINTR) engine_failed("failed while waiting", -ret);
        reap(r);
    }
    fold_max(r.max_in_flight);
}

int async_take_max_in_flight() { return process_max_in_flight.exchange(0, std::memory_order_relaxed); }
