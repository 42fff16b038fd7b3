// --max-age: a file last changed too long ago is yesterday's data sent again as today's.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "batch/BatchMessages.h"
#include "core/UploadValues.h"

using WallClock = std::chrono::system_clock;

// The line for `file` at `path`, last changed at `changed`, when by `now` that change lies
// more than `maxAgeHours` in the past or more than an hour in the future (a clock gone
// wrong); none when the file is fresh.
std::optional<std::string> AgeLine(const DailyFile& file, const std::string& path,
                                   WallClock::time_point changed, int maxAgeHours,
                                   WallClock::time_point now);

// The lines for those of the three files that are too old (or from the future). A file that
// cannot be looked at gets none: the send names it when it cannot open it.
std::vector<std::string> StaleFileLines(const UploadValues& values, int maxAgeHours,
                                        WallClock::time_point now);

// A file's last change (st_mtim) as a point of the wall clock.
WallClock::time_point ChangeTime(const struct timespec& changed);

// `at` in local time, written by strftime's `format`; empty where it has no local time.
std::string LocalTimeText(WallClock::time_point at, const char* format);
