#include "batch/Arguments.h"

#include <algorithm>
#include <cstring>

void HidePasswordArguments(const CommandLine& line, int argc, char** argv) {
    // The walk saw the non-empty arguments only: count them to find each one in argv.
    const std::vector<std::size_t>& values = line.passwordValues;
    std::size_t index = 0;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr || argv[i][0] == '\0') continue;
        if (std::find(values.begin(), values.end(), index) != values.end())
            std::memset(argv[i], 0, std::strlen(argv[i]));
        ++index;
    }
}
