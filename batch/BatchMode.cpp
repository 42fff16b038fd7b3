#include "batch/BatchMode.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "batch/BatchMessages.h"
#include "batch/Check.h"
#include "batch/CommandLine.h"
#include "batch/FileAge.h"
#include "batch/Pause.h"
#include "batch/RunOptions.h"
#include "batch/Summary.h"
#include "common/UploadError.h"
#include "core/UploadProcedure.h"

namespace {

int Fail(ProcessState& process, const std::vector<std::string>& lines, const ErrorOutput& errors) {
    for (const std::string& line : lines) errors.Line(Severity::Error, line);
    process.RecordVerdict(false);
    return process.ExitCode;
}

void WriteLines(const std::vector<BatchLine>& lines, const ErrorOutput& errors) {
    for (const BatchLine& line : lines) errors.Line(line.severity, line.text);
}

// The upload values; none when the password file cannot be read, its line written.
std::optional<UploadValues> ValuesOf(std::span<const std::string> args, const ErrorOutput& errors) {
    try {
        return BatchValues(args, PasswordEnvironment::OfThisProcess());
    } catch (const UploadError& failure) {
        SendOutcome outcome;
        outcome.failure = failure;
        WriteLines(FailureLines(UploadValues(), outcome), errors);
        return std::nullopt;
    }
}

// Where the summary goes: to standard output when asked for; under systemd to the journal,
// which keeps the summary of every run, asked for or not, but only once when standard output
// is the journal's stream as well.
struct SummaryPlaces {
    bool output = false;
    bool journal = false;

    SummaryPlaces(const RunOptions& options, const ErrorOutput& errors)
        : output(options.summary),
          journal(errors.ToJournal() &&
                  !(options.summary &&
                    IsJournalStream(std::getenv("JOURNAL_STREAM"), STDOUT_FILENO))) {}
    bool Any() const { return output || journal; }
};

// Sends, and after a failure that may pass announces the next try and waits for it, up to
// `options.retries` more times, the wait doubling each time. None when a stop request ended a
// wait; its line is written.
std::optional<SendOutcome> SendWithRetries(const UploadValues& values, const RunOptions& options,
                                           const std::string& logFileName, Digests digests,
                                           const ErrorOutput& errors) {
    net::HttpClient client;
    std::chrono::seconds delay = options.retryDelay;
    for (int attempt = 1;; ++attempt) {
        SendOutcome outcome =
            SendUpload(values, client, logFileName, ReplyShown::FirstLineOnly, {}, digests);
        if (attempt > options.retries || !outcome.MayTryAgain()) return outcome;
        StopRequests stopRequests;
        errors.Line(Severity::Warning, RetryLine(outcome, delay, attempt, options.retries));
        if (const std::optional<int> signal = stopRequests.Pause(delay)) {
            errors.Line(Severity::Error, StoppedLine(*signal));
            return std::nullopt;
        }
        delay = std::min(delay * 2, RunOptions::kMaxRetryDelay);
    }
}

}  // namespace

int RunBatch(ProcessState& process, std::span<const std::string> args, std::ostream& out,
             const ErrorOutput& errors, const Now& now) {
    const ParsedRunOptions parsed = ParseRunOptions(args);
    if (!parsed.errors.empty()) return Fail(process, parsed.errors, errors);
    const RunOptions& options = parsed.options;
    const std::optional<UploadValues> values = ValuesOf(args, errors);
    if (!values) return Fail(process, {}, errors);

    if (options.check) {
        const int exitCode = RunCheck(*values, options, process.LogFileName, out, errors, now);
        process.RecordVerdict(exitCode == 0);
        return process.ExitCode;
    }
    // Before anything connects or the log is touched.
    if (options.maxAgeHours) {
        const std::vector<std::string> stale = StaleFileLines(*values, *options.maxAgeHours, now());
        if (!stale.empty()) return Fail(process, stale, errors);
    }

    const SummaryPlaces summary(options, errors);
    const std::optional<SendOutcome> outcome =
        SendWithRetries(*values, options, process.LogFileName,
                        summary.Any() ? Digests::Sha256 : Digests::None, errors);
    if (!outcome) return Fail(process, {}, errors);
    RecordBatchVerdict(process, *outcome);
    WriteLines(FailureLines(*values, *outcome), errors);
    if (summary.Any()) {
        const std::string line = SummaryLine(*values, *outcome, now());
        if (summary.output) out << ProgramLine(line) << std::endl;
        if (summary.journal) errors.Line(Severity::Info, line);
    }
    return process.ExitCode;
}
