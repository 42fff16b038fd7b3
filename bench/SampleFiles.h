// Three daily files of a chosen size in a temporary folder, read once so they sit in the
// page cache; removed with the folder at the end of the scope.
#pragma once

#include <array>
#include <cstdint>
#include <string>

class SampleFiles {
  public:
    explicit SampleFiles(std::uint64_t sizeOfEach);
    ~SampleFiles();
    SampleFiles(const SampleFiles&) = delete;
    SampleFiles& operator=(const SampleFiles&) = delete;

    const std::array<std::string, 3>& Paths() const { return paths_; }
    std::uint64_t SizeOfEach() const { return sizeOfEach_; }

  private:
    std::string folder_;
    std::array<std::string, 3> paths_;
    std::uint64_t sizeOfEach_;
};

// Writes `size` bytes of stock-list-like text lines to `path`.
void WriteSampleFile(const std::string& path, std::uint64_t size);
