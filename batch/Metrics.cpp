/*
 * Writes the metrics of one run as text, and reads back from an earlier text the one value that
 * has to outlast a failed run. LastSuccessIn finds that time, and MetricsText takes it as
 * `lastSuccess` and writes it again unless the run at hand succeeded. Both use the same constant
 * for the metric's name, so what is written is also what is looked for.
 */
#include "batch/Metrics.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/FailureNames.h"
#include "core/DailyFiles.h"

namespace {

constexpr std::string_view kLastSuccess = "daily_upload_last_success_timestamp_seconds";

// Fixed notation keeps the digits of a large time: 1700000000.5 with three decimals gives
// "1700000000.500", with no exponent.
std::string Number(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Has to be called before the samples of the same name, since the text format wants these lines
// ahead of them.
void Gauge(std::string& text, std::string_view name, std::string_view help) {
    text.append("# HELP ").append(name).append(" ").append(help).append("\n");
    text.append("# TYPE ").append(name).append(" gauge\n");
}

// `labels` is empty or a complete "{...}", as it directly follows the name. Nothing is escaped
// here, so label values must be free of quotes, backslashes and line breaks.
void Sample(std::string& text, std::string_view name, std::string_view labels,
            const std::string& value) {
    text.append(name).append(labels).append(" ").append(value).append("\n");
}

double Seconds(WallClock::time_point at) {
    return std::chrono::duration<double>(at.time_since_epoch()).count();
}

}  // namespace

std::string MetricsText(const RunRecord& record, std::optional<double> lastSuccess) {
    const bool success = record.Accepted();
    std::string text;
    Gauge(text, "daily_upload_last_run_timestamp_seconds",
          "When the last run of daily-upload ended, in seconds since the epoch.");
    Sample(text, "daily_upload_last_run_timestamp_seconds", "", Number(Seconds(record.end), 3));
    Gauge(text, "daily_upload_last_run_success",
          "Whether the service accepted the last run's upload (1) or not (0).");
    Sample(text, "daily_upload_last_run_success", "", success ? "1" : "0");
    Gauge(text, "daily_upload_last_run_duration_seconds", "How long the last run took.");
    Sample(text, "daily_upload_last_run_duration_seconds", "", Number(record.duration.count(), 3));
    Gauge(text, "daily_upload_last_run_tries",
          "How many sends the last run made (0: it stopped before sending).");
    Sample(text, "daily_upload_last_run_tries", "", std::to_string(record.tries));
    Gauge(text, "daily_upload_last_run_bytes",
          "Size of each file the last run read to send, by part (0: not read).");
    for (std::size_t i = 0; i < kDailyFiles.size(); ++i) {
        // Stays 0 without an outcome or a digest for this part, so each part has a sample after
        // every run.
        std::uint64_t bytes = 0;
        if (record.outcome != nullptr && i < record.outcome->parts.size())
            bytes = record.outcome->parts[i].size;
        Sample(text, "daily_upload_last_run_bytes",
               std::string("{part=\"") + kDailyFiles[i].part + "\"}", std::to_string(bytes));
    }
    Gauge(text, "daily_upload_last_run_failure",
          "Why the last run failed: 1 for its kind of failure, absent when it succeeded.");
    // After a success the two header lines above stand without a sample.
    if (record.failure) {
        Sample(text, "daily_upload_last_run_failure",
               "{kind=\"" + std::string(FailureKindName(record.failure->kind)) + "\"}", "1");
    }
    Gauge(text, kLastSuccess,
          "When a run of daily-upload last succeeded, in seconds since the epoch (0: never).");
    // A failed run carries the earlier time forward; without one it writes 0.
    const double last = success ? Seconds(record.end) : lastSuccess.value_or(0);
    Sample(text, kLastSuccess, "", Number(last, 3));
    return text;
}

// Returns the first usable value. A line that has the right name but a bad value is skipped, and
// the search goes on.
std::optional<double> LastSuccessIn(std::string_view previous) {
    while (!previous.empty()) {
        const std::size_t end = previous.find('\n');
        std::string_view line = previous.substr(0, end);
        // A last line without a line break is taken whole, and emptying `previous` then ends the
        // loop.
        previous.remove_prefix(end == std::string_view::npos ? previous.size() : end + 1);
        // The "# HELP" and "# TYPE" lines drop out here, as they begin with "#".
        if (!line.starts_with(kLastSuccess)) continue;
        line.remove_prefix(kLastSuccess.size());
        // The prefix also fits a longer metric name or one with labels; a blank must follow for it
        // to be this metric.
        if (line.empty() || (line[0] != ' ' && line[0] != '\t')) continue;
        while (!line.empty() && (line[0] == ' ' || line[0] == '\t')) line.remove_prefix(1);
        // The value, and an optional timestamp after it, which is not ours to keep.
        line = line.substr(0, line.find_first_of(" \t\r"));
        double value = 0;
        const auto [stop, error] = std::from_chars(line.data(), line.data() + line.size(), value);
        // The whole word must be a number, so "12abc" is refused. from_chars also accepts "inf"
        // and "nan", hence the check for a finite value. 0 is accepted and means no success is
        // known.
        if (error == std::errc() && stop == line.data() + line.size() && std::isfinite(value) &&
            value >= 0)
            return value;
    }
    return std::nullopt;
}
