#include "core/CommandLine.h"

#include <array>
#include <string_view>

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

}  // namespace

void ApplyArguments(std::span<const std::string> args, UploadValues& values,
                    const NewestFileFinder& findNewest) {
    std::size_t i = 0;
    while (i < args.size()) {
        const std::string option = AsciiLower(args[i]);
        const Option* match = nullptr;
        for (const Option& candidate : kOptions) {
            if (candidate.name == option) match = &candidate;
        }
        if (match == nullptr) {
            ++i;
            continue;
        }
        const std::string value = i + 1 < args.size() ? args[i + 1] : std::string();
        match->apply(values, value, findNewest);
        i += 2;
    }
}

void ApplyArguments(std::span<const std::string> args, UploadValues& values) {
    ApplyArguments(args, values, FindNewestFile);
}
