// Release spread of the barrier: N streams (processes or threads) wait for
// the go exactly as the stream workers do (polling their slot with the
// shortest pause), the coordinator releases them in one pass as the
// coordinator does, and each stream notes its clock when it sees the go.
// Prints, over many rounds, the time from the first stream's go to the
// last stream's go as the streams saw it.
//
//   release_spread [N (default 64)] [rounds (default 30)]
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tamvel/ground/config.h"
#include "tamvel/status_area/status_area.h"

namespace {

long long *seen;  // per stream: when it saw the go, ns
double pass_us;   // the coordinator's go pass of the last round

long long now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

int waiter(long long index) {
    child_status *s = slot(index);
    set_slot_flag(s, SLOT_READY);
    while (slot_flag(s) != SLOT_GO) Poll(1);
    std::atomic_ref<long long>(seen[index]).store(now_ns(), std::memory_order_relaxed);
    set_slot_flag(s, SLOT_IDLE);
    if (use_thread) thread_exit();
    _exit(0);
}

// One round: start the streams, wait for every ready, release, collect.
double round_spread(long long n) {
    for (long long i = 0; i < n; i++) {
        set_slot_flag(slot(i), SLOT_IDLE);
        seen[i] = 0;
    }
    for (long long i = 0; i < n; i++) {
        if (use_thread) {
            mythread_create(waiter, i);
        } else if (fork() == 0) {
            waiter(i);
        }
    }
    for (long long i = 0; i < n; i++)
        while (slot_flag(slot(i)) == SLOT_IDLE) Poll(1);
    long long t0 = now_ns();
    for (long long i = 0; i < n; i++) set_slot_flag(slot(i), SLOT_GO);
    pass_us = (now_ns() - t0) / 1000.0;
    if (use_thread)
        for (long long i = 0; i < n; i++) thread_join(i, nullptr);
    else
        for (long long i = 0; i < n; i++) wait(nullptr);
    long long lo = seen[0], hi = seen[0];
    for (long long i = 1; i < n; i++) {
        long long v = std::atomic_ref<long long>(seen[i]).load(std::memory_order_relaxed);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    return (hi - lo) / 1000.0;
}

}  // namespace

int main(int argc, char **argv) {
    long long n = argc > 1 ? atoll(argv[1]) : 64;
    int rounds = argc > 2 ? atoi(argv[2]) : 30;
    if (n < 1 || n > MAXSTREAMS) n = 64;
    for (int threads = 0; threads < 2; threads++) {
        trflag = 1;
        use_thread = static_cast<flag8>(threads);
        num_child = n;
        shmaddr = alloc_mem(SHM_SIZE, 1);
        seen = reinterpret_cast<long long *>(alloc_mem(MAXSTREAMS * sizeof(long long), 1));
        std::vector<double> spreads, passes;
        for (int r = 0; r < rounds; r++) {
            spreads.push_back(round_spread(n));
            passes.push_back(pass_us);
        }
        std::sort(spreads.begin(), spreads.end());
        std::sort(passes.begin(), passes.end());
        printf(
            "%-9s N=%lld rounds=%d release spread (first go to last go seen by the streams): "
            "median %.1f us, p90 %.1f us, max %.1f us; the go pass itself: median %.2f us\n",
            threads ? "threads" : "processes", n, rounds, spreads[spreads.size() / 2], spreads[spreads.size() * 9 / 10],
            spreads.back(), passes[passes.size() / 2]);
    }
    return 0;
}
