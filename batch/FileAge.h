// --max-age: a file last changed too long ago is yesterday's data sent again as today's.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/WallClock.h"
#include "core/DailyFiles.h"
#include "core/UploadValues.h"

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
