#include "batch/BatchMode.h"

#include <cstdlib>

#include "batch/BatchMessages.h"
#include "core/CommandLine.h"
#include "core/UploadProcedure.h"

int RunBatch(ProcessState& process, std::span<const std::string> args, std::ostream& errors) {
    const UploadValues values = BatchValues(args, std::getenv("DAILY_UPLOAD_PASSWORD"));
    net::HttpClient client;
    const SendOutcome outcome =
        SendUpload(values, client, process.LogFileName, ReplyShown::FirstLineOnly);
    process.RecordVerdict(outcome.Accepted());
    for (const BatchLine& line : FailureLines(values, outcome)) errors << line.text << std::endl;
    return process.ExitCode;
}
