#include "core/CommandLine.h"

#include <array>
#include <cstring>

#include "common/AsciiText.h"
#include "core/FindNewestFile.h"

std::vector<std::string> CommandLineArguments(int argc, const char* const* argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] != nullptr && argv[i][0] != '\0') args.emplace_back(argv[i]);
    }
    return args;
}

namespace {

using Setter = void (*)(UploadValues&, const std::string&, const NewestFileFinder&);

struct Option {
    std::string_view name;
    Setter apply;
};

const std::array<Option, 9> kOptions{{
    {"-u", [](UploadValues& v, const std::string& s, const NewestFileFinder&) { v.user = s; }},
    {"-p", [](UploadValues& v, const std::string& s, const NewestFileFinder&) { v.password = s; }},
    {"-a", [](UploadValues& v, const std::string& s, const NewestFileFinder&) { v.address = s; }},
    {"-sf", [](UploadValues& v, const std::string& s, const NewestFileFinder&) { v.stock = s; }},
    {"-df", [](UploadValues& v, const std::string& s, const NewestFileFinder&) { v.delivery = s; }},
    {"-of",
     [](UploadValues& v, const std::string& s, const NewestFileFinder&) { v.openOrders = s; }},
    {"-ps",
     [](UploadValues& v, const std::string& s, const NewestFileFinder&) { v.proxyServer = s; }},
    {"-pp",
     [](UploadValues& v, const std::string& s, const NewestFileFinder&) { v.proxyPort = s; }},
    {"-d",
     [](UploadValues& v, const std::string& folder, const NewestFileFinder& find) {
         v.stock = find(folder, "sto*.txt");
         v.delivery = find(folder, "del*.txt");
         v.openOrders = find(folder, "ope*.txt");
     }},
}};

const Option* FindOption(std::string_view name) {
    for (const Option& candidate : kOptions) {
        if (candidate.name == name) return &candidate;
    }
    return nullptr;
}

}  // namespace

std::vector<WalkStep> WalkOptions(std::span<const std::string> args) {
    std::vector<WalkStep> steps;
    std::size_t i = 0;
    while (i < args.size()) {
        const Option* match = FindOption(AsciiLower(args[i]));
        if (match == nullptr) {
            steps.push_back({{}, i, std::nullopt});
            ++i;
            continue;
        }
        steps.push_back(
            {match->name, i, i + 1 < args.size() ? std::optional(i + 1) : std::nullopt});
        i += 2;
    }
    return steps;
}

void ApplyArguments(std::span<const std::string> args, UploadValues& values,
                    const NewestFileFinder& findNewest) {
    for (const WalkStep& step : WalkOptions(args)) {
        if (step.option.empty()) continue;
        const std::string value = step.value ? args[*step.value] : std::string();
        FindOption(step.option)->apply(values, value, findNewest);
    }
}

void ApplyArguments(std::span<const std::string> args, UploadValues& values) {
    ApplyArguments(args, values, FindNewestFile);
}

bool GivesPassword(std::span<const std::string> args) {
    for (const WalkStep& step : WalkOptions(args)) {
        if (step.option == "-p") return true;
    }
    return false;
}

UploadValues BatchValues(std::span<const std::string> args, const char* passwordFromEnvironment,
                         const NewestFileFinder& findNewest) {
    UploadValues values = InitialUploadValues();
    ApplyArguments(args, values, findNewest);
    if (passwordFromEnvironment != nullptr && !GivesPassword(args))
        values.password = passwordFromEnvironment;
    return values;
}

UploadValues BatchValues(std::span<const std::string> args, const char* passwordFromEnvironment) {
    return BatchValues(args, passwordFromEnvironment, FindNewestFile);
}

void HidePasswordArguments(int argc, char** argv) {
    // The walk sees the non-empty arguments only; remember where each stands in argv.
    std::vector<std::string> args;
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
