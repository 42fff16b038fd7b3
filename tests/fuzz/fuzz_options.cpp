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
    UploadValues values = InitialUploadValues();
    ApplyArguments(args, values, [](const std::string& folder, const std::string& mask) {
        return folder + "/" + mask;
    });
    RequestedInformation(args);

    // The password's hiding walks argv with its empty arguments, as a real one can hold.
    std::vector<std::string> storage{"daily-upload"};
    storage.insert(storage.end(), pieces.begin(), pieces.end());
    std::vector<char*> argv;
    for (std::string& arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    HidePasswordArguments(static_cast<int>(storage.size()), argv.data());
    return 0;
}
