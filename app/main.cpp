// Entry: batch mode when arguments are given, otherwise the window.
#include <iostream>

#include "app/BatchMode.h"
#include "app/CommandLine.h"
#include "app/Process.h"
#include "app/WindowLoader.h"

int main(int argc, char** argv) {
    LogFileName = LogFileNameFor(ExecutablePath());
    const std::vector<std::string> args = CommandLineArguments(argc, argv);
    if (!args.empty()) return RunBatch(args, std::cerr);
    return RunWindow(argc, argv);
}
