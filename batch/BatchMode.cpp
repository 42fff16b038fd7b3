#include "batch/BatchMode.h"

#include "batch/BatchMessages.h"
#include "common/UploadError.h"
#include "core/CommandLine.h"
#include "core/UploadProcedure.h"

int RunBatch(ProcessState& process, std::span<const std::string> args, const ErrorOutput& errors) {
    UploadValues values;
    try {
        values = BatchValues(args, PasswordEnvironment::OfThisProcess());
    } catch (const UploadError& failure) {  // a password file that cannot be read
        process.RecordVerdict(false);
        errors.Line(Severity::Error, std::string("daily-upload: ") + failure.what());
        return process.ExitCode;
    }
    net::HttpClient client;
    const SendOutcome outcome =
        SendUpload(values, client, process.LogFileName, ReplyShown::FirstLineOnly);
    process.RecordVerdict(outcome.Accepted());
    for (const BatchLine& line : FailureLines(values, outcome))
        errors.Line(line.severity, line.text);
    return process.ExitCode;
}
