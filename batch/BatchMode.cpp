#include "batch/BatchMode.h"

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "batch/BatchMessages.h"
#include "batch/Check.h"
#include "batch/FileAge.h"
#include "batch/Pause.h"
#include "batch/RunOptions.h"
#include "batch/Summary.h"
#include "common/UploadError.h"
#include "core/CommandLine.h"
#include "core/UploadProcedure.h"

namespace {

int Fail(ProcessState& process, const std::vector<std::string>& lines, const ErrorOutput& errors) {
    for (const std::string& line : lines) errors.Line(Severity::Error, line);
    process.RecordVerdict(false);
    return process.ExitCode;
}

}  // namespace

int RunBatch(ProcessState& process, std::span<const std::string> args, std::ostream& out,
             const ErrorOutput& errors) {
    const ParsedRunOptions parsed = ParseRunOptions(args);
    if (!parsed.errors.empty()) return Fail(process, parsed.errors, errors);
    const RunOptions& options = parsed.options;
    UploadValues values;
    try {
        values = BatchValues(args, PasswordEnvironment::OfThisProcess());
        values.caFile = options.caFile;
    } catch (const UploadError& failure) {  // a password file that cannot be read
        return Fail(process, {std::string("daily-upload: ") + failure.what()}, errors);
    }

    if (options.check) {
        const int exitCode = RunCheck(values, options, process.LogFileName, out, errors);
        process.RecordVerdict(exitCode == 0);
        return process.ExitCode;
    }
    // Before anything connects or the log is touched.
    if (options.maxAgeHours) {
        const std::vector<std::string> stale =
            StaleFileLines(values, *options.maxAgeHours, WallClock::now());
        if (!stale.empty()) return Fail(process, stale, errors);
    }

    // Under systemd the journal keeps the summary of every run, asked for or not; once, when
    // standard output is the journal's stream as well.
    const bool summaryToJournal =
        errors.ToJournal() &&
        !(options.summary && IsJournalStream(std::getenv("JOURNAL_STREAM"), STDOUT_FILENO));
    const Digests digests = options.summary || summaryToJournal ? Digests::Sha256 : Digests::None;

    net::HttpClient client;
    SendOutcome outcome;
    std::chrono::seconds delay = options.retryDelay;
    for (int attempt = 1;; ++attempt) {
        outcome =
            SendUpload(values, client, process.LogFileName, ReplyShown::FirstLineOnly, {}, digests);
        if (attempt > options.retries || !outcome.failure || !net::MayTryAgain(*outcome.failure))
            break;
        StopRequests stopRequests;
        errors.Line(Severity::Warning,
                    RetryLine(values, *outcome.failure, delay, attempt, options.retries));
        if (const std::optional<int> signal = stopRequests.Pause(delay)) {
            const char* name = ::sigabbrev_np(*signal);
            return Fail(process,
                        {"daily-upload: stopped by SIG" + std::string(name ? name : "?") +
                         " while waiting to try again"},
                        errors);
        }
        delay = std::min(delay * 2, RunOptions::kMaxRetryDelay);
    }
    process.RecordVerdict(outcome.Accepted());
    for (const BatchLine& line : FailureLines(values, outcome))
        errors.Line(line.severity, line.text);
    if (digests != Digests::None) {
        const std::string summary =
            SummaryLine(values, outcome, client.ResponseText(), WallClock::now());
        if (options.summary) out << summary << std::endl;
        if (summaryToJournal) errors.Line(Severity::Info, summary);
    }
    return process.ExitCode;
}
