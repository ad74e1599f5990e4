// The Windows clock against the C library's view of the same moment.
#include <gtest/gtest.h>

#include <ctime>

#include "acquisition/clock.hpp"

namespace airlog::acquisition {
namespace {

TEST(Win32Clock, DateAndTimeAreTheLocalOnes) {
    auto clock = make_system_clock();
    const std::time_t before = std::time(nullptr);
    const auto [date, time] = clock->local_now();
    std::tm local{};
    localtime_s(&local, &before);
    // Read the same second, or the next one across a midnight.
    if (local.tm_hour == 23 && local.tm_min == 59 && local.tm_sec >= 58) GTEST_SKIP() << "too close to midnight";
    EXPECT_EQ(date.year, local.tm_year + 1900);
    EXPECT_EQ(date.month, local.tm_mon + 1);
    EXPECT_EQ(date.day, local.tm_mday);
    EXPECT_EQ(time.hour, local.tm_hour);
    const int seconds = time.minute * 60 + time.second;
    const int expected = local.tm_min * 60 + local.tm_sec;
    EXPECT_GE(seconds, expected);
    EXPECT_LE(seconds, expected + 2);
}

TEST(Win32Clock, SleepGivesUpTheProcessorWhileTheCounterRuns) {
    auto clock = make_system_clock();
    const std::uint32_t start = clock->tick_ms();
    clock->sleep_ms(20);
    const std::uint32_t passed = clock->tick_ms() - start;
    EXPECT_GE(passed, 15u);
    EXPECT_LT(passed, 1000u);
    clock->sleep_ms(-5);  // a negative step is no step, and no hang
}

}  // namespace
}  // namespace airlog::acquisition
