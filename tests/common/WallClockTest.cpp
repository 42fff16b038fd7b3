/*
 * Checks that a wall clock time breaks down into local calendar fields, prints through a format
 * string, and is built from a file's timespec without losing its nanoseconds. Local makes the
 * inputs through mktime, so the expected fields do not depend on the time zone the test runs in.
 */
#include "common/WallClock.h"

#include <gtest/gtest.h>

namespace {

// A point of the wall clock made from local calendar fields, as mktime reads them.
WallClock::time_point Local(int year, int month, int day, int hour, int minute, int second) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving time applies; 0 would shift
    // summer times by an hour in zones that have it.
    local.tm_isdst = -1;
    return WallClock::from_time_t(std::mktime(&local));
}

TEST(LocalTime, GivesTheCalendarFieldsToTheMillisecond) {
    const LocalTime t = LocalTimeOf(Local(2026, 12, 15, 6, 30, 2) + std::chrono::milliseconds(999));
    EXPECT_EQ(t.year, 2026);
    EXPECT_EQ(t.month, 12);
    EXPECT_EQ(t.day, 15);
    EXPECT_EQ(t.hour, 6);
    EXPECT_EQ(t.minute, 30);
    EXPECT_EQ(t.second, 2);
    EXPECT_EQ(t.millisecond, 999);
}

TEST(LocalTime, TextIsWrittenByTheFormat) {
    EXPECT_EQ(LocalTimeText(Local(2026, 1, 2, 3, 4, 5), "%Y-%m-%d %H:%M:%S"),
              "2026-01-02 03:04:05");
}

TEST(FileTime, KeepsItsNanoseconds) {
    const timespec at{1797316200, 123456789};
    // The clock may tick more coarsely than a nanosecond, so the expected sum is cast to its
    // duration before the comparison.
    EXPECT_EQ(TimeOf(at).time_since_epoch(),
              std::chrono::duration_cast<WallClock::duration>(std::chrono::seconds(1797316200) +
                                                              std::chrono::nanoseconds(123456789)));
}

}  // namespace
