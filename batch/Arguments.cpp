/*
 * Reads the arguments through WalkOptions, once to blank the password values in argv and once to
 * find the first request for help or version.
 */
#include "batch/Arguments.h"

#include <cstring>
#include <vector>

#include "batch/CommandLine.h"
#include "common/AsciiText.h"

void HidePasswordArguments(int argc, char** argv) {
    // The walk sees the non-empty arguments only; remember where each stands in argv.
    std::vector<std::string> args;
    // Maps an index in `args` to its index in argv: for "prog", "", "-p", "x" it holds 2 and 3, so
    // value index 1 leads to argv[3].
    std::vector<int> place;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr || argv[i][0] == '\0') continue;
        args.emplace_back(argv[i]);
        place.push_back(i);
    }
    for (const WalkStep& step : WalkOptions(args)) {
        if (step.option != "-p" || !step.value) continue;
        char* value = argv[place[*step.value]];
        std::memset(value, 0, std::strlen(value));
    }
}

InformationRequest RequestedInformation(std::span<const std::string> args) {
    for (const WalkStep& step : WalkOptions(args)) {
        if (!step.option.empty()) continue;
        const std::string name = AsciiLower(args[step.at]);
        if (name == "--help" || name == "-h") return InformationRequest::Help;
        if (name == "--version") return InformationRequest::Version;
    }
    return InformationRequest::None;
}
