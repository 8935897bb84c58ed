// The clocks: utilisation, the resolution measurements against clocks of
// known behaviour, and the real clocks' invariants.
#include <gtest/gtest.h>

#include "tamvel/measure/clocks.h"

namespace {

TEST(CpuUtil, PercentOfWallTimeWithoutUpperClamp) {
    struct {
        double cpu, wall, want;
    } cases[] = {
        {0.5, 2.0, 25.0}, {-1.0, 2.0, 0.0}, {3.0, 0.0, 0.0}, {3.0, -1.0, 0.0}, {3.0, 1.0, 300.0}, {0.0, 5.0, 0.0},
    };
    for (const auto &c : cases) EXPECT_DOUBLE_EQ(cpu_util(c.cpu, c.wall), c.want) << c.cpu << " " << c.wall;
}

// A clock that moves by 1.5 us on every reading.
double g_now;
double always_moving() { return g_now += 1.5; }

TEST(WallResolution, ClockThatAlwaysMovesNeedsNoBusyLoop) {
    g_now = 0;
    long long loops = -1;
    double res = wall_resolution(always_moving, &loops);
    EXPECT_EQ(loops, 0);
    EXPECT_DOUBLE_EQ(res, 1.5e-6);
    // Two discarded readings and ten pairs.
    EXPECT_DOUBLE_EQ(g_now, 1.5 * 22);
}

// A clock in steps of 15.6 ms that moves once every 7 readings: the loop
// must grow until a pair straddles a step.
int g_reads;
double coarse() { return 15600.0 * (++g_reads / 7); }

TEST(WallResolution, CoarseClockYieldsItsStep) {
    g_reads = 0;
    long long loops = -1;
    double res = wall_resolution(coarse, &loops);
    EXPECT_NEAR(res, 0.0156, 1e-9);
    EXPECT_GT(loops, 0);
}

TEST(WallResolution, TakesTheSmallestOfTheSamples) {
    // Steps of 3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5 us between successive reads.
    static const double steps[] = {0, 0, 3, 4, 1, 2, 4, 6, 1, 7, 5, 12, 9, 21, 2, 23, 6, 29, 5, 34, 3, 37};
    static int i;
    i = 0;
    double res = wall_resolution([] { return steps[i++]; }, nullptr);
    EXPECT_DOUBLE_EQ(res, 1e-6);
}

int g_cpu_reads;
double cpu_ticking() { return 0.01 * (++g_cpu_reads / 5); }

TEST(CpuResolution, OneSampleOnceTheClockMoves) {
    g_cpu_reads = 0;
    long long loops = -1;
    double res = cpu_resolution(cpu_ticking, &loops);
    EXPECT_NEAR(res, 0.01, 1e-12);
    EXPECT_GT(loops, 0);
}

TEST(RealClocks, MonotonicAndConsistent) {
    double a = time_so_far();
    double a_us = time_so_far1();
    double b = time_so_far();
    EXPECT_LE(a, b);
    EXPECT_GE(a_us, a * 1e6);
    EXPECT_LE(a_us, b * 1e6);
    get_resolution();
    EXPECT_GT(time_res, 0.0);
    EXPECT_LT(time_res, 0.001);
    EXPECT_GT(clk_tck(), 0.0);
    // Burn some CPU: the CPU clocks move forward.
    double c0 = cputime_so_far(), u0 = utime_so_far() + stime_so_far();
    volatile double x = 0;
    double until = time_so_far() + 0.05;
    while (time_so_far() < until) x = x + 1;
    EXPECT_GT(cputime_so_far(), c0);
    EXPECT_GE(utime_so_far() + stime_so_far(), u0);
    get_rusage_resolution();
    EXPECT_GT(cputime_res, 0.0);
}

}  // namespace
