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
    const SendResult result =
        SendUpload(values, client, process.LogFileName, ReplyShown::FirstLineOnly);
    process.RecordVerdict(result.accepted);
    // Once the service answered "OK" the data is delivered: a line can only concern the log.
    const bool delivered = result.accepted || result.unloggedAnswer == "OK";
    if (const auto line = FailureLine(values, result))
        errors.Line(delivered ? Severity::Warning : Severity::Error, *line);
    return process.ExitCode;
}
