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
    const CommandLine line = ReadCommandLine(argc, argv);
    HidePasswordArguments(line, argc, argv);
    const ErrorOutput errors = ErrorOutput::StandardError();

    const std::string exe = ExecutablePath();
    ProcessState process;
    process.LogFileName =
        ReplyLogFor(exe, RunsFromInstalledTree(exe), LogEnvironment::OfThisProcess());

    if (line.unknownOption) return RefuseUnknownOption(process, line, std::cout, errors);
    if (line.information != InformationRequest::None)
        return ShowInformation(line.information, process.LogFileName, std::cout);
    if (!line.empty) return RunBatch(process, line, std::cout, errors);
    return RunWindow(process, argc, argv, errors);
}
