/*
 * Turns the argument list into the values of a send. WalkOptions alone decides which arguments are
 * options and which are their values; ApplyArguments and GivesPassword both follow it, so they
 * cannot disagree about a "-p". The shorter BatchValues overloads fill in defaults and end in the
 * longest one, which settles the password, applies the options and then looks up the proxy
 * password.
 */
#include "batch/CommandLine.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "batch/FindNewestFile.h"
#include "common/AsciiText.h"
#include "common/PrintableText.h"
#include "common/UploadError.h"
#include "core/DailyFiles.h"
#include "core/ProxyServer.h"

std::vector<std::string> CommandLineArguments(int argc, const char* const* argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] != nullptr && argv[i][0] != '\0') args.emplace_back(argv[i]);
    }
    return args;
}

namespace {

// The options that set one value each; "-d" sets the three files' paths, and each file has
// an option of its own (kDailyFiles).
struct ValueOption {
    std::string_view name;
    std::string UploadValues::*value;
};
// Names are in lower case because they are compared with a lowered argument; a name with a capital
// here would not match.
constexpr std::array<ValueOption, 5> kValueOptions{{{"-u", &UploadValues::user},
                                                    {"-p", &UploadValues::password},
                                                    {"-a", &UploadValues::address},
                                                    {"-ps", &UploadValues::proxyServer},
                                                    {"-pp", &UploadValues::proxyPort}}};
constexpr std::string_view kFolderOption = "-d";

// The value `option` (lower case) sets; null for "-d" and for a word that is no option.
std::string UploadValues::*ValueOf(std::string_view option) {
    for (const ValueOption& candidate : kValueOptions)
        if (candidate.name == option) return candidate.value;
    for (const DailyFile& file : kDailyFiles)
        if (file.option == option) return file.path;
    return nullptr;
}

// `lowered` as the option it names; empty when it names none.
std::string_view OptionNamed(std::string_view lowered) {
    // Returns the table's own name and not a view of `lowered`, which WalkOptions passes as a
    // temporary; the steps keep this view after that copy is gone.
    if (lowered == kFolderOption) return kFolderOption;
    for (const ValueOption& candidate : kValueOptions)
        if (candidate.name == lowered) return candidate.name;
    for (const DailyFile& file : kDailyFiles)
        if (file.option == lowered) return file.option;
    return {};
}

// Whether the walk takes a "-p" option (also one with an empty or missing value).
bool GivesPassword(std::span<const std::string> args) {
    // Asks the walk instead of searching the arguments: in "-u -p" the "-p" is the user name, so
    // no password is given.
    for (const WalkStep& step : WalkOptions(args)) {
        if (step.option == "-p") return true;
    }
    return false;
}

}  // namespace

std::vector<WalkStep> WalkOptions(std::span<const std::string> args) {
    std::vector<WalkStep> steps;
    std::size_t i = 0;
    while (i < args.size()) {
        const std::string_view option = OptionNamed(AsciiLower(args[i]));
        if (option.empty()) {
            steps.push_back({{}, i, std::nullopt});
            ++i;
            continue;
        }
        // For "x -u bob" the walk gives a non-option at 0, then "-u" at 1 with its value at 2. An
        // option given last has no value, and the index then steps past the end, which the loop's
        // "<" allows for.
        steps.push_back({option, i, i + 1 < args.size() ? std::optional(i + 1) : std::nullopt});
        i += 2;
    }
    return steps;
}

void ApplyArguments(std::span<const std::string> args, UploadValues& values,
                    const NewestFileFinder& findNewest) {
    for (const WalkStep& step : WalkOptions(args)) {
        if (step.option.empty()) continue;
        // A missing value is applied as an empty string, so it also overwrites what an earlier
        // option set.
        const std::string value = step.value ? args[*step.value] : std::string();
        // The last option wins: "-d" replaces all three paths, including one set before it, and a
        // file's own option after "-d" replaces just that path.
        if (step.option == kFolderOption) {
            for (const DailyFile& file : kDailyFiles)
                values.*file.path = findNewest(value, file.mask);
        } else {
            // ValueOf cannot return null here: the name came from the same tables, and "-d" was
            // handled above.
            values.*ValueOf(step.option) = value;
        }
    }
}

UploadValues ArgumentValues(std::span<const std::string> args) {
    UploadValues values = InitialUploadValues();
    ApplyArguments(args, values, FindNewestFile);
    return values;
}

UploadValues BatchValues(std::span<const std::string> args, const PasswordEnvironment& env,
                         const PasswordEnvironment& proxyEnv, const NewestFileFinder& findNewest) {
    // Read first: a password file that cannot be read fails before "-d" searches a folder.
    const std::optional<std::string> password =
        GivesPassword(args) ? std::nullopt : PasswordFrom(env);
    UploadValues values = InitialUploadValues();
    ApplyArguments(args, values, findNewest);
    // Empty when "-p" was given, so the value from the command line stands even if it is empty.
    if (password) values.password = *password;
    // Must follow ApplyArguments, which sets the proxy server this depends on.
    values.proxyPassword = ProxyPasswordFor(values.proxyServer, proxyEnv);
    return values;
}

UploadValues BatchValues(std::span<const std::string> args, const PasswordEnvironment& env,
                         const PasswordEnvironment& proxyEnv) {
    return BatchValues(args, env, proxyEnv, FindNewestFile);
}

UploadValues BatchValues(std::span<const std::string> args, const PasswordEnvironment& env,
                         const NewestFileFinder& findNewest) {
    // Callers that name no proxy environment get one that looks under the kProxyPassword names.
    return BatchValues(args, env, PasswordEnvironment{.names = &kProxyPassword}, findNewest);
}

UploadValues BatchValues(std::span<const std::string> args, const PasswordEnvironment& env) {
    return BatchValues(args, env, FindNewestFile);
}
