/*
 * Judges a file's last change against the current time and words the result. StaleFileLines looks
 * up each file's time and leaves the verdict to AgeLine, which a caller that already knows the
 * time can use directly.
 */
#include "batch/FileAge.h"

#include <sys/stat.h>

#include "common/PrintableText.h"

namespace {

constexpr std::chrono::hours kFutureSlack{1};

std::string Counted(long long count, const char* unit) {
    return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

// A span beyond `limit` hours in whole hours, with its minutes where the hours alone would
// not show that it is beyond the limit.
std::string SpanText(std::chrono::seconds span, long long limit) {
    // With a limit of 24, 25 h 10 min gives "25 hours", 24 h 10 min gives "24 hours 10 minutes",
    // and 24 h 30 s gives "more than 24 hours", since plain "24 hours" would seem to be within the
    // limit.
    const long long hours = span.count() / 3600;
    const long long minutes = span.count() % 3600 / 60;
    if (hours > limit) return Counted(hours, "hour");
    if (minutes > 0) return Counted(hours, "hour") + " " + Counted(minutes, "minute");
    return "more than " + Counted(hours, "hour");
}

}  // namespace

std::optional<std::string> AgeLine(const DailyFile& file, const std::string& path,
                                   WallClock::time_point changed, int maxAgeHours,
                                   WallClock::time_point now) {
    const std::string start =
        "the " + std::string(file.words) + " file " + PrintableText(path) + " was last changed ";
    const std::string end = " (--max-age " + std::to_string(maxAgeHours) + ")";
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    // A file exactly at the limit is still fresh. The two tests cannot both hold, as their
    // differences have opposite signs.
    if (now - changed > std::chrono::hours(maxAgeHours))
        return start + SpanText(duration_cast<seconds>(now - changed), maxAgeHours) + " ago" + end;
    if (changed - now > kFutureSlack)
        return start + SpanText(duration_cast<seconds>(changed - now), kFutureSlack.count()) +
               " in the future" + end;
    return std::nullopt;
}

std::vector<std::string> StaleFileLines(const UploadValues& values, int maxAgeHours,
                                        WallClock::time_point now) {
    std::vector<std::string> lines;
    for (const DailyFile& file : kDailyFiles) {
        const std::string& path = values.*file.path;
        struct stat info {};
        // The regular-file test also passes over the bare "folder/" path that "-d" leaves when
        // nothing matched.
        if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (auto line = AgeLine(file, path, TimeOf(info.st_mtim), maxAgeHours, now))
            lines.push_back(std::move(*line));
    }
    return lines;
}
