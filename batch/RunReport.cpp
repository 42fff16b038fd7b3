#include "batch/RunReport.h"

#include <cerrno>
#include <exception>
#include <new>

#include "batch/BatchMessages.h"
#include "batch/JsonRecord.h"
#include "batch/Metrics.h"
#include "common/PrintableText.h"

// The cause may yield no reason of its own; the line then ends in "cannot create it".
std::string MetricsFailureLine(const std::string& path, const std::error_code& cause,
                               bool beforeSend) {
    std::string line = "the metrics file " + PrintableText(path) + " (--metrics) cannot be written";
    if (beforeSend) line += ", so nothing was sent";
    return line + ": " + Reason(cause).value_or("cannot create it");
}

std::string MessageOf(const std::vector<std::string>& lines) {
    std::string message;
    for (const std::string& line : lines) {
        if (!message.empty()) message += "; ";
        message += line;
    }
    return message;
}

RunReport::RunReport(const RunOptions& options, std::ostream& out, const ErrorOutput& errors,
                     const Now& now)
    : options_(options),
      out_(out),
      errors_(errors),
      now_(now),
      start_(std::chrono::steady_clock::now()) {
    if (!options.metricsFile || options.check) return;
    try {
        metrics_ = std::make_unique<ReplacedFile>(*options.metricsFile, kMetricsFilePolicy);
    } catch (const UploadError& failure) {
        metricsUnwritable_ = true;
        metricsCause_ = failure.Cause();
    }
}

std::optional<std::string> RunReport::MetricsFailureLine() const {
    if (!metricsUnwritable_) return std::nullopt;
    return ::MetricsFailureLine(*options_.metricsFile, metricsCause_, true);
}

int RunReport::Stopped(ProcessState& process, const UploadValues& values, const SendTarget& target,
                       FailureKind kind, std::error_code cause,
                       const std::vector<std::string>& lines, int tries) {
    for (const std::string& line : lines) errors_.Line(Severity::Error, line);
    process.RecordVerdict(false);
    RunRecord record;
    record.tries = tries;
    record.route = target.Route();
    record.failure = RunFailure{kind, cause, MessageOf(lines)};
    record.exitCode = process.ExitCode;
    Finish(values, record);
    return process.ExitCode;
}

void RunReport::Sent(const ProcessState& process, const UploadValues& values,
                     const SendOutcome& outcome, const std::vector<BatchLine>& lines, int tries) {
    RunRecord record;
    record.outcome = &outcome;
    record.route = outcome.route;
    record.statusLine = outcome.statusLine;
    record.tries = tries;
    record.exitCode = process.ExitCode;
    if (!outcome.Accepted()) {
        std::vector<std::string> texts;
        for (const BatchLine& line : lines) texts.push_back(line.text);
        record.failure = outcome.failure ? RunFailure{outcome.failure->Kind(),
                                                      outcome.failure->Cause(), MessageOf(texts)}
                                         : RunFailure{FailureKind::Refused, {}, MessageOf(texts)};
    }
    Finish(values, record);
}

void RunReport::Finish(const UploadValues& values, RunRecord& record) {
    record.end = now_();
    record.duration = std::chrono::steady_clock::now() - start_;
    if (options_.check) {
        // A check never writes the metrics; its last object says how it ended.
        if (options_.json) {
            const RunFailure* failure = record.failure ? &*record.failure : nullptr;
            out_ << JsonCheckEndLine(false, record.exitCode, failure) << std::endl;
        }
        return;
    }
    if (metrics_) {
        try {
            const std::optional<std::string> previous = metrics_->Current();
            const std::optional<double> lastSuccess =
                previous ? LastSuccessIn(*previous) : std::nullopt;
            metrics_->Save(MetricsText(record, lastSuccess));
        } catch (const UploadError& failure) {
            // The verdict stands: the upload may have been accepted already.
            errors_.Line(Severity::Warning,
                         ::MetricsFailureLine(*options_.metricsFile, failure.Cause(), false));
        } catch (const std::bad_alloc&) {
            errors_.Line(Severity::Warning,
                         ::MetricsFailureLine(*options_.metricsFile, SystemCause(ENOMEM), false));
        }
        metrics_.reset();
    }
    if (!options_.json) return;
    try {
        out_ << JsonRecordLine(values, record) << std::endl;
    } catch (const std::exception& failure) {
        // Not even memory for the record must turn an accepted upload into a failed run.
        errors_.Line(
            Severity::Warning,
            std::string("the record of the run (--json) cannot be written: ") + failure.what());
    }
}
