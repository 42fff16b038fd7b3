// The option walk over arbitrary arguments (NUL-separated in the input).
#include <cstdint>
#include <string>
#include <vector>

#include "core/CommandLine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start <= input.size()) {
        const std::size_t end = std::min(input.find('\0', start), input.size());
        if (end > start) args.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    UploadValues values = InitialUploadValues();
    ApplyArguments(args, values, [](const std::string& folder, const std::string& mask) {
        return folder + "/" + mask;
    });
    return 0;
}
