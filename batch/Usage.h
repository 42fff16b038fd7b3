// The texts of "--help" and "--version".
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "batch/CommandLine.h"

// Every option with its default, the environment, where the reply log goes now and the
// exit codes.
std::string UsageText(const std::string& logFileName);
std::string VersionText();

// Prints what `request` asks for on `out`; returns the exit code (0).
int ShowInformation(InformationRequest request, const std::string& logFileName, std::ostream& out);

// The line that reports an unknown long option (CommandLine::unknownOption).
std::string UnknownOptionLine(std::string_view option);
