// The batch command line: argument list and the option walk into UploadValues.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/PasswordEnvironment.h"
#include "core/UploadValues.h"

// argv without the program name and without empty arguments.
std::vector<std::string> CommandLineArguments(int argc, const char* const* argv);

// One step of the option walk: an option with its value, or an argument that is no option.
struct WalkStep {
    std::string_view option;  // "-u", "-p"...; empty for an argument that names no option
    std::size_t at = 0;       // index of the argument
    // Index of the option's value; none for a non-option and for an option given last.
    std::optional<std::size_t> value;
};

// The walk over `args` in order: an option takes the argument after it as its value (a value
// is never itself taken as an option); any other argument is passed over.
std::vector<WalkStep> WalkOptions(std::span<const std::string> args);

using NewestFileFinder =
    std::function<std::string(const std::string& folder, const std::string& mask)>;

// Applies the options in order; unknown arguments are skipped, a missing value is empty.
void ApplyArguments(std::span<const std::string> args, UploadValues& values,
                    const NewestFileFinder& findNewest);

// The values the options give over the initial values, no password read from the
// environment: what the record of a run that stops before its send names.
UploadValues ArgumentValues(std::span<const std::string> args);

// The values of a batch run: the options over the initial values, the password from "-p" or
// else from `env`; `env` is not read when "-p" is given. The proxy password from `proxyEnv`
// when the proxy server asks for it.
UploadValues BatchValues(std::span<const std::string> args, const PasswordEnvironment& env,
                         const PasswordEnvironment& proxyEnv, const NewestFileFinder& findNewest);
UploadValues BatchValues(std::span<const std::string> args, const PasswordEnvironment& env,
                         const PasswordEnvironment& proxyEnv);
UploadValues BatchValues(std::span<const std::string> args, const PasswordEnvironment& env,
                         const NewestFileFinder& findNewest);
UploadValues BatchValues(std::span<const std::string> args, const PasswordEnvironment& env);
