// Local wall-clock time as the boundary needs it, behind a seam so tests can fix it.
#pragma once

#include <functional>

struct LocalDateTime {
    int year = 0;  // full year, e.g. 2019
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

using Clock = std::function<LocalDateTime()>;

// The machine's local time, to the millisecond.
LocalDateTime SystemLocalTime();
