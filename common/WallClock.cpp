/*
 * Turns a point of the wall clock into local time, as numbers or as text; both ways share one
 * conversion, and when it fails they give zeros or an empty string.
 */
#include "common/WallClock.h"

#include <optional>

namespace {

// The one conversion to local time.
std::optional<std::tm> LocalCalendar(WallClock::time_point at) {
    const std::time_t seconds = WallClock::to_time_t(std::chrono::floor<std::chrono::seconds>(at));
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) return std::nullopt;
    return local;
}

}  // namespace

LocalTime LocalTimeOf(WallClock::time_point at) {
    const std::optional<std::tm> local = LocalCalendar(at);
    if (!local) return {};
    // The seconds were rounded down, so this rest is 0 to 999 even before 1970: -0.25 s lies in
    // second -1, at millisecond 750.
    const auto millisecond = std::chrono::duration_cast<std::chrono::milliseconds>(
        at - std::chrono::floor<std::chrono::seconds>(at));
    return {local->tm_year + 1900,
            local->tm_mon + 1,
            local->tm_mday,
            local->tm_hour,
            local->tm_min,
            local->tm_sec,
            static_cast<int>(millisecond.count())};
}

std::string LocalTimeText(WallClock::time_point at, const char* format) {
    const std::optional<std::tm> local = LocalCalendar(at);
    char text[64] = "";
    if (local) std::strftime(text, sizeof text, format, &*local);
    return text;
}
