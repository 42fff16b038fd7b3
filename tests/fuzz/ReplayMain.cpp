// Runs a fuzz target once over every file of the given folders (or files).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void RunOne(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    // The result is not looked at: a target reports a fault by trapping, which ends the whole
    // replay at that file.
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::directory_iterator(path)) {
                // Only the folder's own files are run; subfolders are skipped, not entered.
                if (!entry.is_regular_file()) continue;
                RunOne(entry.path());
                ++count;
            }
        } else {
            RunOne(path);
            ++count;
        }
    }
    std::printf("replayed %d inputs\n", count);
    // Nothing replayed counts as failure, so an empty folder or a call without arguments can't
    // pass for a good run.
    return count > 0 ? 0 : 1;
}
