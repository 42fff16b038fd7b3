/*
 * Runs one upload from the command line's values; a failure is printed and returns 1, otherwise
 * ExitCode carries the verdict SendUpload reached on the reply.
 */
#include "app/BatchMode.h"

#include "app/CommandLine.h"
#include "app/Process.h"
#include "app/UploadProcedure.h"

int RunBatch(std::span<const std::string> args, std::ostream& errors) {
    UploadValues values = InitialUploadValues();
    ApplyArguments(args, values);
    net::HttpClient client;
    const SendResult result = SendUpload(values, client, LogFileName, ReplyShown::FirstLineOnly);
    if (result.failure) {
        errors << ErrorBoxText(*result.failure) << std::endl;
        return 1;
    }
    return ExitCode;
}
