// The batch command line: argument list and the option walk into UploadValues.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/UploadValues.h"

// argv without the program name and without empty arguments.
std::vector<std::string> CommandLineArguments(int argc, const char* const* argv);

using NewestFileFinder =
    std::function<std::string(const std::string& folder, const std::string& mask)>;

// Applies the options in order; unknown arguments are skipped, a missing value is empty.
void ApplyArguments(std::span<const std::string> args, UploadValues& values,
                    const NewestFileFinder& findNewest);
void ApplyArguments(std::span<const std::string> args, UploadValues& values);
