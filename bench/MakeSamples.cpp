// Writes the three daily files of a given size into a folder, for the timing scripts.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "bench/SampleFiles.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER BYTES_PER_FILE\n", argv[0]);
        return 2;
    }
    try {
        const std::uint64_t size = std::strtoull(argv[2], nullptr, 10);
        for (const char* name : {"sto", "del", "ope"}) {
            WriteSampleFile(std::string(argv[1]) + "/" + name + "20240611.txt", size);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
