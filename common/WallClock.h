// The wall clock: the one the program reads for the body's date, the age of the files and
// the time of the check's and the summary's lines.
#pragma once

#include <chrono>
#include <ctime>

using WallClock = std::chrono::system_clock;

// A file time (st_mtim, st_ctim) as a point of the wall clock.
inline WallClock::time_point TimeOf(const timespec& at) {
    return WallClock::time_point(std::chrono::duration_cast<WallClock::duration>(
        std::chrono::seconds(at.tv_sec) + std::chrono::nanoseconds(at.tv_nsec)));
}
