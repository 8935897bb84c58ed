// The result store: cells, the cursor and its limits, the times of a cell.
#include "tamvel/result_store/store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "tamvel/measure/clocks.h"

namespace {

// Death tests match standard error; messages go to standard output, which
// the program keeps unbuffered.
void stdout_to_stderr() {
    dup2(2, 1);
    setvbuf(stdout, nullptr, _IONBF, 0);
}

class Store : public testing::Test {
  protected:
    void SetUp() override {
        memset(report_array, 0, sizeof report_array);
        memset(runtimes, 0, sizeof runtimes);
        current_x = current_y = 0;
        max_x = max_y = 0;
    }
};

TEST_F(Store, ValuesFillARowAndTheCursorTracksTheHighWater) {
    for (long long v : {64, 4, 100, 200}) store_value(v);
    EXPECT_EQ(current_x, 4);
    EXPECT_EQ(max_x, 4);
    EXPECT_EQ(max_y, 0);
    current_x = 0;
    current_y = 3;
    store_value(128);
    store_value(8);
    EXPECT_EQ(report_array[0][0], 64);
    EXPECT_EQ(report_array[3][0], 200);
    EXPECT_EQ(report_array[0][3], 128);
    EXPECT_EQ(report_array[1][3], 8);
    EXPECT_EQ(max_x, 4);  // a shorter row does not lower it
    EXPECT_EQ(max_y, 3);
    current_x = 0;
    current_y = 1;  // an earlier row does not lower max_y either
    store_value(1);
    EXPECT_EQ(max_y, 3);
}

TEST_F(Store, TimesGoIntoTheCellTheNextValueFills) {
    store_value(64);
    store_times(2.0, 0.5);
    EXPECT_EQ(current_x, 1);  // times do not move the cursor
    store_value(999);
    EXPECT_FLOAT_EQ(runtimes[1][0].walltime, 2.0f);
    EXPECT_FLOAT_EQ(runtimes[1][0].cputime, 0.5f);
    EXPECT_FLOAT_EQ(runtimes[1][0].cpuutil, static_cast<float>(cpu_util(0.5, 2.0)));
    EXPECT_FLOAT_EQ(runtimes[1][0].cpuutil, 25.0f);
    EXPECT_EQ(report_array[1][0], 999);
}

TEST_F(Store, LastRowIsUsable) {
    current_y = MAX_Y - 1;
    store_times(1.0, 1.0);
    store_value(7);
    EXPECT_EQ(report_array[0][MAX_Y - 1], 7);
    EXPECT_EQ(max_y, MAX_Y - 1);
}

using StoreDeathTest = Store;

TEST_F(StoreDeathTest, HundredthValueOfARowIsStoredThenExits117) {
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            for (int i = 0; i < 99; i++) store_value(i);
            fprintf(stderr, "99 stored;");
            store_value(4242);
        },
        testing::ExitedWithCode(117), "^99 stored;\nMAX_X too small\n$");
    // In this process: the 100th value does land in column 99.
    current_x = 99;
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            atexit([] { fprintf(stderr, "[%lld]", report_array[99][0]); });
            store_value(4242);
        },
        testing::ExitedWithCode(117), "MAX_X too small\n\\[4242\\]$");
}

TEST_F(StoreDeathTest, RowPastTheTableIsNotWrittenAndExits118) {
    current_y = MAX_Y;
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            store_value(1);
        },
        testing::ExitedWithCode(118), "^\nMAX_Y too small\n$");
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            store_times(1.0, 1.0);
        },
        testing::ExitedWithCode(118), "^\nMAX_Y too small\n$");
    EXPECT_EQ(max_y, 0);
}

}  // namespace
