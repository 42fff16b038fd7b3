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

// One step of the option walk: an option with its value, or an argument that is no option.
struct WalkStep {
    std::string_view option;  // "-u", "-p"...; empty for an argument that names no option
    std::size_t at = 0;       // index of the argument
    // Index of the option's value; none for a non-option and for an option given last.
    std::optional<std::size_t> value;
};

// The walk over `args` in order: an option takes the argument after it as its value (a value
// is never itself taken as an option); any other argument is passed over.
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

// Takes the option of `step` into `line`; a missing value is empty.
void TakeOption(CommandLine& line, const WalkStep& step, std::span<const std::string> args) {
    const std::string value = step.value ? args[*step.value] : std::string();
    if (step.option == kFolderOption) {
        line.folders.fill(value);
        return;
    }
    for (std::size_t i = 0; i < kDailyFiles.size(); ++i)
        if (step.option == kDailyFiles[i].option) line.folders[i].reset();
    line.given.*ValueOf(step.option) = value;
    if (step.option == "-p") {
        line.givesPassword = true;
        if (step.value) line.passwordValues.push_back(*step.value);
    }
}

InformationRequest InformationNamed(std::string_view lowered) {
    if (lowered == "--help" || lowered == "-h") return InformationRequest::Help;
    if (lowered == "--version") return InformationRequest::Version;
    return InformationRequest::None;
}

// The arguments the walk passes over, at `words`: the requested information, where it meets
// it first, and the first long option that is none of ours (nor a run option's value), unless
// a request for information comes first.
void TakeWords(CommandLine& line, std::span<const std::string> args,
               std::span<const std::size_t> words) {
    bool unknownSettled = false;
    for (const std::size_t at : words) {
        const std::string name = AsciiLower(args[at]);
        const InformationRequest request = InformationNamed(name);
        if (line.information == InformationRequest::None) line.information = request;
        const auto& taken = line.run.taken;
        if (unknownSettled || std::find(taken.begin(), taken.end(), at) != taken.end()) continue;
        if (request != InformationRequest::None) {
            unknownSettled = true;
        } else if (name.starts_with("--")) {
            line.unknownOption = args[at];
            unknownSettled = true;
        }
    }
}

}  // namespace

UploadValues CommandLine::Values(const NewestFileFinder& findNewest) const {
    UploadValues values = given;
    for (std::size_t i = 0; i < kDailyFiles.size(); ++i)
        if (folders[i]) values.*kDailyFiles[i].path = findNewest(*folders[i], kDailyFiles[i].mask);
    return values;
}

CommandLine ReadCommandLine(std::span<const std::string> args) {
    CommandLine line;
    line.empty = args.empty();
    std::vector<std::size_t> words;
    for (const WalkStep& step : WalkOptions(args)) {
        if (step.option.empty())
            words.push_back(step.at);
        else
            TakeOption(line, step, args);
    }
    line.run = ParseRunOptions(args, words);
    TakeWords(line, args, words);
    return line;
}

CommandLine ReadCommandLine(int argc, const char* const* argv) {
    return ReadCommandLine(CommandLineArguments(argc, argv));
}

UploadValues BatchValues(const CommandLine& line, const PasswordEnvironment& env,
                         const NewestFileFinder& findNewest) {
    // Read first: a password file that cannot be read fails before "-d" searches a folder.
    const std::optional<std::string> password =
        line.givesPassword ? std::nullopt : PasswordFrom(env);
    UploadValues values = line.Values(findNewest);
    if (password) values.password = *password;
    return values;
}
