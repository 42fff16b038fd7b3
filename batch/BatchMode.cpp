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
#include "batch/RunReport.h"
#include "batch/Summary.h"
#include "batch/Usage.h"
#include "common/UploadError.h"
#include "core/CommandLine.h"
#include "core/UploadProcedure.h"

int RunBatch(ProcessState& process, std::span<const std::string> args, std::ostream& out,
             const ErrorOutput& errors) {
    const ParsedRunOptions parsed = ParseRunOptions(args);
    const RunOptions& options = parsed.options;
    RunReport report(options, out, errors);
    if (!parsed.errors.empty())
        return report.Stopped(process, BatchValues(args, nullptr), FailureKind::Usage, {},
                              parsed.errors);
    UploadValues values;
    try {
        values = BatchValues(args, PasswordEnvironment::OfThisProcess(),
                             PasswordEnvironment::OfThisProcess(kProxyPassword));
        values.caFile = options.caFile;
    } catch (const UploadError& failure) {  // a password file that cannot be read
        return report.Stopped(process, BatchValues(args, nullptr), failure.Kind(), failure.Cause(),
                              {std::string("daily-upload: ") + failure.what()});
    }

    if (options.check) {
        const int exitCode = RunCheck(values, options, process.LogFileName, out, errors);
        process.RecordVerdict(exitCode == 0);
        return process.ExitCode;
    }
    if (const std::optional<std::string> line = report.MetricsFailureLine())
        return report.Stopped(process, values, FailureKind::Metrics, report.MetricsFailureCause(),
                              {*line});
    // Before anything connects or the log is touched.
    if (options.maxAgeHours) {
        const std::vector<std::string> stale =
            StaleFileLines(values, *options.maxAgeHours, WallClock::now());
        if (!stale.empty())
            return report.Stopped(process, values, FailureKind::StaleFile, {}, stale);
    }

    // Under systemd the journal keeps the summary of every run, asked for or not; once, when
    // standard output is the journal's stream as well.
    const bool summaryToJournal =
        errors.ToJournal() &&
        !(options.summary && IsJournalStream(std::getenv("JOURNAL_STREAM"), STDOUT_FILENO));
    const Digests digests =
        options.summary || summaryToJournal || options.json ? Digests::Sha256 : Digests::None;

    net::HttpClient client;
    SendOutcome outcome;
    std::chrono::seconds delay = options.retryDelay;
    int attempt = 1;
    for (;; ++attempt) {
        outcome =
            SendUpload(values, client, process.LogFileName, ReplyShown::FirstLineOnly, {}, digests);
        if (attempt > options.retries || !outcome.failure || !net::MayTryAgain(*outcome.failure))
            break;
        StopRequests stopRequests;
        errors.Line(Severity::Warning,
                    RetryLine(values, *outcome.failure, delay, attempt, options.retries));
        if (const std::optional<int> signal = stopRequests.Pause(delay)) {
            const char* name = ::sigabbrev_np(*signal);
            return report.Stopped(process, values, FailureKind::Aborted, {},
                                  {"daily-upload: stopped by SIG" + std::string(name ? name : "?") +
                                   " while waiting to try again"},
                                  attempt);
        }
        delay = std::min(delay * 2, RunOptions::kMaxRetryDelay);
    }
    process.RecordVerdict(outcome.Accepted());
    for (const BatchLine& line : FailureLines(values, outcome))
        errors.Line(line.severity, line.text);
    if (options.summary || summaryToJournal) {
        const std::string summary =
            SummaryLine(values, outcome, client.ResponseText(), WallClock::now());
        // With --json, standard output holds the record alone; it has the same facts.
        if (options.summary && !options.json) out << summary << std::endl;
        if (summaryToJournal) errors.Line(Severity::Info, summary);
    }
    report.Sent(process, values, outcome, client.ResponseText(), attempt);
    return process.ExitCode;
}

int RefuseUnknownOption(ProcessState& process, std::span<const std::string> args,
                        std::string_view option, std::ostream& out, const ErrorOutput& errors) {
    const ParsedRunOptions parsed = ParseRunOptions(args);
    RunReport report(parsed.options, out, errors);
    return report.Stopped(process, BatchValues(args, nullptr), FailureKind::Usage, {},
                          {UnknownOptionLine(option)});
}
