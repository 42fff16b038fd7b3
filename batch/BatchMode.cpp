#include "batch/BatchMode.h"

#include <string.h>

#include <algorithm>
#include <cstdlib>

#include "batch/BatchMessages.h"
#include "batch/Check.h"
#include "batch/FileAge.h"
#include "batch/Pause.h"
#include "batch/RunOptions.h"
#include "core/CommandLine.h"
#include "core/UploadProcedure.h"

namespace {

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

    net::HttpClient client;
    SendOutcome outcome;
    std::chrono::seconds delay = options.retryDelay;
    for (int attempt = 1;; ++attempt) {
        outcome = SendUpload(values, client, process.LogFileName, ReplyShown::FirstLineOnly);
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
    out.flush();
    return process.ExitCode;
}
