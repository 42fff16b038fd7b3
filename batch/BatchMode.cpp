#include "batch/BatchMode.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "batch/BatchMessages.h"
#include "batch/Check.h"
#include "batch/FileAge.h"
#include "batch/Pause.h"
#include "batch/RunOptions.h"
#include "batch/Summary.h"
#include "core/CommandLine.h"
#include "core/UploadProcedure.h"

namespace {

// Whether JOURNAL_STREAM ("DEVICE:INODE") names the file open as `fd`: under systemd, the
// journal's stream.
bool IsJournalStream(int fd) {
    const char* value = std::getenv("JOURNAL_STREAM");
    unsigned long long device = 0, inode = 0;
    char end = 0;
    if (value == nullptr || std::sscanf(value, "%llu:%llu%c", &device, &inode, &end) != 2)
        return false;
    struct stat info {};
    return ::fstat(fd, &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

int Fail(ProcessState& process, const std::vector<std::string>& lines, std::ostream& errors) {
    for (const std::string& line : lines) errors << line << '\n';
    errors.flush();
    process.RecordVerdict(false);
    return process.ExitCode;
}

}  // namespace

int RunBatch(ProcessState& process, std::span<const std::string> args, std::ostream& out,
             std::ostream& errors) {
    const ParsedRunOptions parsed = ParseRunOptions(args);
    if (!parsed.errors.empty()) return Fail(process, parsed.errors, errors);
    const RunOptions& options = parsed.options;
    const UploadValues values = BatchValues(args, std::getenv("DAILY_UPLOAD_PASSWORD"));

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

    // Under systemd the journal keeps the summary of every run, asked for or not.
    const bool errorsToJournal = IsJournalStream(STDERR_FILENO);
    const bool summaryToJournal =
        errorsToJournal && !(options.summary && IsJournalStream(STDOUT_FILENO));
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
        errors << RetryLine(*outcome.failure, delay, attempt, options.retries) << std::endl;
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
    for (const BatchLine& line : FailureLines(values, outcome)) errors << line.text << std::endl;
    if (digests != Digests::None) {
        const std::string summary =
            SummaryLine(values, outcome, client.ResponseText(), WallClock::now());
        if (options.summary) out << summary << std::endl;
        if (summaryToJournal) errors << "<6>" << summary << std::endl;
    }
    return process.ExitCode;
}
