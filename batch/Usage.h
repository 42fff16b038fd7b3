// The texts of "--help" and "--version".
#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "batch/Arguments.h"
#include "batch/CommandLine.h"

// Every option with its default, the environment, where the reply log goes now and the
// exit codes.
std::string UsageText(const std::string& logFileName);
std::string VersionText();

// Prints what `request` asks for on `out`; returns the exit code (0).
int ShowInformation(InformationRequest request, const std::string& logFileName, std::ostream& out);

// The first argument in an option's place (where the walk looks for an option) that begins
// with "--" and is none of ours ("--help", "--version", the unattended runs' options and
// their values, see RunOptions), unless a request for help or the
// version comes first: a mistyped or foreign long option must not send anything. Shorter
// words that name no option stay ignored, as the walk ignores them.
std::optional<std::string> UnknownLongOption(std::span<const std::string> args);
// The line that reports it.
std::string UnknownOptionLine(std::string_view option);
