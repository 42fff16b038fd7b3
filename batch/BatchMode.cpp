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
#include "batch/RunReport.h"
#include "batch/Summary.h"
#include "batch/Usage.h"
#include "common/UploadError.h"
#include "core/UploadProcedure.h"

namespace {

void WriteLines(const std::vector<BatchLine>& lines, const ErrorOutput& errors) {
    for (const BatchLine& line : lines) errors.Line(line.severity, line.text);
}

// Where the summary goes: to standard output when asked for, unless --json holds standard
// output for the record, which has the same facts; under systemd to the journal, which keeps
// the summary of every run, asked for or not, but only once when standard output is the
// journal's stream as well.
struct SummaryPlaces {
    bool output = false;
    bool journal = false;

    SummaryPlaces(const RunOptions& options, const ErrorOutput& errors)
        : output(options.summary && !options.json),
          journal(errors.ToJournal() &&
                  !(options.summary &&
                    IsJournalStream(std::getenv("JOURNAL_STREAM"), STDOUT_FILENO))) {}
    bool Any() const { return output || journal; }
};

// What the tries of a run came to.
struct Tries {
    SendOutcome last;              // the last send's outcome
    int count = 0;                 // sends made
    std::optional<int> stoppedBy;  // the signal that ended a wait for the next try
};

// Sends, and after a failure that may pass announces the next try and waits for it, up to
// `options.retries` more times, the wait doubling each time; a stop request ends a wait.
Tries SendWithRetries(const UploadValues& values, const SendTarget& target,
                      const RunOptions& options, const std::string& logFileName, Digests digests,
                      const ErrorOutput& errors) {
    net::HttpClient client;
    Tries tries;
    std::chrono::seconds delay = options.retryDelay;
    for (;;) {
        tries.last =
            SendUpload(values, target, client, logFileName, ReplyShown::FirstLineOnly, {}, digests);
        ++tries.count;
        if (tries.count > options.retries || !tries.last.MayTryAgain()) return tries;
        StopRequests stopRequests;
        errors.Line(Severity::Warning, RetryLine(tries.last, delay, tries.count, options.retries));
        if ((tries.stoppedBy = stopRequests.Pause(delay))) return tries;
        delay = std::min(delay * 2, RunOptions::kMaxRetryDelay);
    }
}

}  // namespace

int RunBatch(ProcessState& process, const CommandLine& line, std::ostream& out,
             const ErrorOutput& errors, const Now& now) {
    const RunOptions& options = line.run.options;
    RunReport report(options, out, errors, now);
    if (!line.run.errors.empty()) {
        const UploadValues given = line.Values();
        return report.Stopped(process, given, SendTarget(given), FailureKind::Usage, {},
                              line.run.errors);
    }
    UploadValues values;
    std::optional<SendTarget> sendTarget;
    try {
        values = BatchValues(line, PasswordEnvironment::OfThisProcess());
        values.caFile = options.caFile;
        sendTarget.emplace(values,
                           ProxyPasswordFrom(PasswordEnvironment::OfThisProcess(kProxyPassword)));
    } catch (const UploadError& failure) {  // a password file that cannot be read
        const UploadValues given = line.Values();
        return report.Stopped(process, given, SendTarget(given), failure.Kind(), failure.Cause(),
                              {FailureLine(failure)});
    }
    const SendTarget& target = *sendTarget;

    if (options.check) {
        const int exitCode =
            RunCheck(values, target, options, process.LogFileName, out, errors, now);
        process.RecordVerdict(exitCode == 0);
        return process.ExitCode;
    }
    if (const std::optional<std::string> metricsLine = report.MetricsFailureLine())
        return report.Stopped(process, values, target, FailureKind::Metrics,
                              report.MetricsFailureCause(), {*metricsLine});
    // Before anything connects or the log is touched.
    if (options.maxAgeHours) {
        const std::vector<std::string> stale = StaleFileLines(values, *options.maxAgeHours, now());
        if (!stale.empty())
            return report.Stopped(process, values, target, FailureKind::StaleFile, {}, stale);
    }

    const SummaryPlaces summary(options, errors);
    const bool digests = options.summary || summary.journal || options.json;
    const Tries tries = SendWithRetries(values, target, options, process.LogFileName,
                                        digests ? Digests::Sha256 : Digests::None, errors);
    if (tries.stoppedBy)
        return report.Stopped(process, values, target, FailureKind::Aborted, {},
                              {StoppedLine(*tries.stoppedBy)}, tries.count);
    RecordBatchVerdict(process, tries.last);
    const std::vector<BatchLine> lines = FailureLines(values, tries.last);
    WriteLines(lines, errors);
    if (summary.Any()) {
        const std::string summaryLine = SummaryLine(values, tries.last, now());
        if (summary.output) out << ProgramLine(summaryLine) << std::endl;
        if (summary.journal) errors.Line(Severity::Info, summaryLine);
    }
    report.Sent(process, values, tries.last, lines, tries.count);
    return process.ExitCode;
}

int RefuseUnknownOption(ProcessState& process, const CommandLine& line, std::ostream& out,
                        const ErrorOutput& errors, const Now& now) {
    RunReport report(line.run.options, out, errors, now);
    const UploadValues given = line.Values();
    return report.Stopped(process, given, SendTarget(given), FailureKind::Usage, {},
                          {UnknownOptionLine(*line.unknownOption)});
}
