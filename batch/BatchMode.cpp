#include "batch/BatchMode.h"

#include "core/CommandLine.h"
#include "core/UploadProcedure.h"

int RunBatch(ProcessState& process, std::span<const std::string> args, std::ostream& errors) {
    UploadValues values = InitialUploadValues();
    ApplyArguments(args, values);
    net::HttpClient client;
    const SendResult result =
        SendUpload(values, client, process.LogFileName, ReplyShown::FirstLineOnly);
    process.RecordVerdict(result.accepted);
    if (result.failure) errors << ErrorBoxText(*result.failure) << std::endl;
    return process.ExitCode;
}
