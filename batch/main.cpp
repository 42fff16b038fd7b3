// Entry: batch mode when arguments are given, otherwise the window.
#include <csignal>
#include <iostream>

#include "batch/BatchMode.h"
#include "batch/Usage.h"
#include "batch/WindowLoader.h"
#include "core/CommandLine.h"
#include "core/Process.h"
#include "multipart/InputFile.h"

int main(int argc, char** argv) {
    // Before any thread starts, so that all of them inherit it.
    UnblockLeaseSignals();
    // A failure line written to a standard error nobody reads any more must not turn the
    // run's exit code into death by signal; writes report the broken pipe instead.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args = CommandLineArguments(argc, argv);
    HidePasswordArguments(argc, argv);

    const std::string exe = ExecutablePath();
    const ReplyLogPlace log =
        ReplyLogFor(exe, RunsFromInstalledTree(exe), LogEnvironment::OfThisProcess());
    ProcessState process;
    process.LogFileName = log.path;

    if (const InformationRequest request = RequestedInformation(args);
        request != InformationRequest::None) {
        return ShowInformation(request, process.LogFileName, std::cout);
    }
    CreateLogFolder(log.folderToCreate);
    if (!args.empty()) return RunBatch(process, args, std::cerr);
    return RunWindow(process, argc, argv);
}
