// The wall clock and local time. What a test must see at a time of its choosing takes the time
// of day as a `Now` from its caller: the body's boundary, and in a batch run (from RunBatch's)
// the age of the files (--max-age), the time the summary shows and the run's end that its
// record and metrics give. Tests hand in a fixed time instead of WallClock::now.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <string>

using WallClock = std::chrono::system_clock;

// Where the time of day comes from: WallClock::now, or a test's fixed time.
using Now = std::function<WallClock::time_point()>;

// A point of the wall clock as the machine's local time, to the millisecond.
struct LocalTime {
    int year = 0;  // full year, e.g. 2019
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};
// All fields 0 where `at` has no local time.
LocalTime LocalTimeOf(WallClock::time_point at);

// `at` in local time, written by strftime's `format`; empty where it has no local time.
std::string LocalTimeText(WallClock::time_point at, const char* format);

// A file time (st_mtim, st_ctim) as a point of the wall clock.
inline WallClock::time_point TimeOf(const timespec& at) {
    return WallClock::time_point(std::chrono::duration_cast<WallClock::duration>(
        std::chrono::seconds(at.tv_sec) + std::chrono::nanoseconds(at.tv_nsec)));
}
