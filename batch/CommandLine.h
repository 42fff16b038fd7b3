// The batch command line: the arguments read in one walk of the options into what the rest of
// a run reads, and the upload's values they give.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "batch/FindNewestFile.h"
#include "batch/RunOptions.h"
#include "core/DailyFiles.h"
#include "core/PasswordEnvironment.h"
#include "core/UploadValues.h"

// argv without the program name and without empty arguments.
std::vector<std::string> CommandLineArguments(int argc, const char* const* argv);

using NewestFileFinder =
    std::function<std::string(const std::string& folder, const std::string& mask)>;

// What a run is asked for besides an upload: "--help" or "-h", "--version" (any case), where
// the walk meets them as arguments that name no option. The first one met counts.
enum class InformationRequest { None, Help, Version };

// The walk takes the arguments in order: an option of the upload's nine takes the argument
// after it as its value (a value is never itself taken as an option; a missing one is empty,
// and a later option overrides an earlier one); every other argument is passed over, and
// there the long options of unattended runs, requests for information and unknown long
// options stand.
struct CommandLine {
    bool empty = true;  // no argument at all: the window starts
    // The values the upload's options give over the initial ones, without the files that a
    // "-d" named last: those stand as its folder in `folders` (kDailyFiles' order) until
    // Values() searches it.
    UploadValues given = InitialUploadValues();
    std::array<std::optional<std::string>, kDailyFiles.size()> folders;
    // Whether a "-p" is given (also one with an empty or missing value), and the index of
    // each one's value among the arguments.
    bool givesPassword = false;
    std::vector<std::size_t> passwordValues;
    ParsedRunOptions run;
    InformationRequest information = InformationRequest::None;
    // The first argument the walk passes over that begins with "--" and is none of ours
    // ("--help", "--version", the unattended runs' options and their values), unless a request
    // for information comes first: a mistyped or foreign long option must not send anything.
    // Shorter words that name no option stay ignored.
    std::optional<std::string> unknownOption;

    // The upload's values, each folder searched for the newest of its file by `findNewest`;
    // no password read from the environment: what the record of a run that stops before its
    // send names.
    UploadValues Values(const NewestFileFinder& findNewest = FindNewestFile) const;
};

CommandLine ReadCommandLine(std::span<const std::string> args);
// The command line of argv (CommandLineArguments).
CommandLine ReadCommandLine(int argc, const char* const* argv);

// The values of a batch run: the options over the initial values, the password from "-p" or
// else from `env`; `env` is not read when "-p" is given, and before any folder is searched.
UploadValues BatchValues(const CommandLine& line, const PasswordEnvironment& env,
                         const NewestFileFinder& findNewest = FindNewestFile);
