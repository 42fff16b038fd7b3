/*
 * Makes the benchmarks' input files and removes them again. The constructor creates a fresh
 * folder, then writes each file and reads it back, so that disk reads don't distort the timings.
 * The destructor deletes the folder with all it holds.
 */
#include "bench/SampleFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace {

void WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // A short write is normal; the loop sends the rest from the new position.
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) throw std::runtime_error("cannot write a sample file");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Reads the file once so that the measured runs find it in the page cache.
void Warm(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot read " + path);
    std::vector<char> buffer(1 << 20);
    // The bytes are dropped; reading them is what fills the cache. The loop ends at the end of the
    // file or at a failed read.
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
}

}  // namespace

void WriteSampleFile(const std::string& path, std::uint64_t size) {
    // One MiB of records, repeated.
    std::string block;
    // Stops at the first whole record that brings the block to 1 MiB or more.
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
        // Caps the last piece at what is missing, so the size is exact even if a record is cut.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - done));
        WriteAll(fd, block.data(), n);
        done += n;
    }
    ::close(fd);
}

SampleFiles::SampleFiles(std::uint64_t sizeOfEach) : sizeOfEach_(sizeOfEach) {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR means /tmp. mkdtemp replaces the six X's in place, so it needs this
    // writable string, which afterwards holds the real folder name.
    std::string pattern =
        std::string(base != nullptr && *base ? base : "/tmp") + "/du-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    const char* names[] = {"sto20240611.txt", "del20240611.txt", "ope20240611.txt"};
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        paths_[i] = folder_ + "/" + names[i];
        WriteSampleFile(paths_[i], sizeOfEach);
        Warm(paths_[i]);
    }
}

SampleFiles::~SampleFiles() {
    std::error_code ignored;
    // The overload with an error code reports failure without throwing, as an exception leaving a
    // destructor would end the program.
    std::filesystem::remove_all(folder_, ignored);
}
