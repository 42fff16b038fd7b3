// The option walk over arbitrary arguments (NUL-separated in the input).
#include <cstdint>
#include <string>
#include <vector>

#include "batch/Arguments.h"
#include "batch/CommandLine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> pieces, args;
    std::size_t start = 0;
    while (start <= input.size()) {
        const std::size_t end = std::min(input.find('\0', start), input.size());
        pieces.push_back(input.substr(start, end - start));
        if (end > start) args.push_back(pieces.back());
        start = end + 1;
    }
    const CommandLine line = ReadCommandLine(args);
    line.Values(
        [](const std::string& folder, const std::string& mask) { return folder + "/" + mask; });

    // argv read and its password hidden, with empty arguments, as a real one can hold them.
    std::vector<std::string> storage{"daily-upload"};
    storage.insert(storage.end(), pieces.begin(), pieces.end());
    std::vector<char*> argv;
    for (std::string& arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(storage.size());
    HidePasswordArguments(ReadCommandLine(argc, argv.data()), argc, argv.data());
    return 0;
}
