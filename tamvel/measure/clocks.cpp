// The wall clock, the CPU-time clocks and their resolutions.
#include "tamvel/measure/clocks.h"

#include <sys/resource.h>
#include <sys/times.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>

double time_res;     // set once at start-up
double cputime_res;  // set when -+u is parsed
long long delay;     // busy-loop length of the CPU-clock measurement
double sc_clk_tck;   // ticks per second of times()

namespace {

// The tick counter: a monotonic clock of nanosecond ticks.
constexpr long long TICKS_PER_SECOND = 1000000000LL;

inline long long ticks() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * TICKS_PER_SECOND + ts.tv_nsec;
}

// An empty counting loop that the optimiser may not remove: the empty asm
// claims to read and change the counter on every turn.
void spin(long long n) {
    for (long long i = 0; i < n; i++) asm volatile("" : "+r"(i));
}

}  // namespace

double time_so_far() { return static_cast<double>(ticks()) / static_cast<double>(TICKS_PER_SECOND); }

double time_so_far1() { return time_so_far() * 1000000.0; }

// Wall-clock resolution: the smallest of ten non-zero steps, the busy loop
// lengthened (never shortened) until the clock is seen to move.
double wall_resolution(double (*clock_us)(), long long *loops) {
    clock_us();
    clock_us();
    long long loop = 0;
    int good = 0;
    double min = 0.0;
    while (good < 10) {
        double t0 = clock_us();
        spin(loop);
        double t1 = clock_us();
        if (t1 == t0) {
            loop++;
            continue;
        }
        double d = t1 - t0;
        if (good == 0 || d < min) min = d;
        good++;
    }
    if (loops) *loops = loop;
    return min / 1000000.0;
}

// CPU-clock resolution: one sample, the busy loop lengthened until the
// clock moves.
double cpu_resolution(double (*clock_s)(), long long *loops) {
    clock_s();
    clock_s();
    long long n = 0;
    for (;;) {
        double c0 = clock_s();
        spin(n);
        double c1 = clock_s();
        if (c1 != c0) {
            if (loops) *loops = n;
            return c1 - c0;
        }
        n++;
    }
}

void get_resolution() { time_res = wall_resolution(time_so_far1, nullptr); }

void get_rusage_resolution() { cputime_res = cpu_resolution(cputime_so_far, &delay); }

double clk_tck() { return static_cast<double>(sysconf(_SC_CLK_TCK)); }

double utime_so_far() {
    tms t;
    times(&t);
    return static_cast<double>(static_cast<uint32_t>(t.tms_utime));
}

double stime_so_far() {
    tms t;
    times(&t);
    return static_cast<double>(static_cast<uint32_t>(t.tms_stime));
}

double cputime_so_far() {
    rusage ru;
    if (getrusage(RUSAGE_SELF, &ru) != 0) {
        perror("getrusage");
        return 0.0;
    }
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 0.000001;
}

double cpu_util(double cputime, double walltime) {
    if (walltime <= 0.0) return 0.0;
    if (cputime < 0.0) cputime = 0.0;
    return cputime * 100.0 / walltime;
}

void get_date(char *text) {
    time_t now = time(nullptr);
    char buf[32];
    snprintf(text, 26, "%s", ctime_r(&now, buf));
}
