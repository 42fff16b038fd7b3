// Entry: batch mode when arguments are given, otherwise the window.
#include <iostream>

#include "batch/BatchMode.h"
#include "batch/WindowLoader.h"
#include "core/CommandLine.h"
#include "core/Process.h"

int main(int argc, char** argv) {
    ProcessState process;
    process.LogFileName = LogFileNameFor(ExecutablePath());
    const std::vector<std::string> args = CommandLineArguments(argc, argv);
    if (!args.empty()) return RunBatch(process, args, std::cerr);
    return RunWindow(process, argc, argv);
}
