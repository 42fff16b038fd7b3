// Writes the three daily files of a given size into a folder, for the timing scripts.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

namespace {

// write() may take fewer bytes than asked, so this goes on from where the last call stopped until
// nothing is left.
void WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) throw std::runtime_error("cannot write a sample file");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Writes `size` bytes of stock-list-like text lines to `path`.
void WriteSampleFile(const std::string& path, std::uint64_t size) {
    // One MiB of records, repeated.
    std::string block;
    // Whole records are appended until the block reaches 1 MiB, so it ends slightly above that.
    // Record 1000 reads "00001000;ART-007000;Sample article 3;0;10.00"; the remainders keep every
    // field short enough for `line`.
    for (int i = 0; block.size() < (1u << 20); ++i) {
        char line[80];
        const int n =
            std::snprintf(line, sizeof line, "%08d;ART-%06d;Sample article %d;%d;%d.%02d\r\n", i,
                          i * 7 % 1000000, i % 997, i % 500, i % 90, i % 100);
        block.append(line, static_cast<std::size_t>(n));
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    for (std::uint64_t done = 0; done < size;) {
        // The last round takes only what is missing, so the file has exactly `size` bytes and may
        // end in the middle of a record. Size 0 leaves an empty file.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - done));
        WriteAll(fd, block.data(), n);
        done += n;
    }
    ::close(fd);
}

}  // namespace

// The folder must exist already, since open() creates files but no folders. Files of the same
// names are overwritten.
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
