// Entry: batch mode when arguments are given, otherwise the window.
#include <csignal>
#include <iostream>

#include "app/WindowLoader.h"
#include "batch/Arguments.h"
#include "batch/BatchMode.h"
#include "batch/CommandLine.h"
#include "batch/ErrorOutput.h"
#include "batch/Usage.h"
#include "core/InstalledTree.h"
#include "core/Process.h"
#include "core/ReplyLog.h"
#include "multipart/InputFile.h"

int main(int argc, char** argv) {
    // Before any thread starts, so that all of them inherit it.
    UnblockLeaseSignals();
    // A failure line written to a standard error nobody reads any more must not turn the
    // run's exit code into death by signal; writes report the broken pipe instead.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args = CommandLineArguments(argc, argv);
    HidePasswordArguments(argc, argv);
    const ErrorOutput errors = ErrorOutput::StandardError();

    const std::string exe = ExecutablePath();
    ProcessState process;
    process.LogFileName =
        ReplyLogFor(exe, RunsFromInstalledTree(exe), LogEnvironment::OfThisProcess());

    if (const auto unknown = UnknownLongOption(args))
        return RefuseUnknownOption(process, args, *unknown, std::cout, errors);
    if (const InformationRequest request = RequestedInformation(args);
        request != InformationRequest::None) {
        return ShowInformation(request, process.LogFileName, std::cout);
    }
    if (!args.empty()) return RunBatch(process, args, std::cout, errors);
    return RunWindow(process, argc, argv, errors);
}
