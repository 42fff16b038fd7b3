// A temporary folder for a test, removed with everything in it at the end of the scope.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // Writes a file under the folder and returns its full path.
    std::string Write(std::string_view name, std::string_view content) const;
    // Sets a file's last-write time (seconds since the epoch).
    void SetTime(std::string_view name, std::time_t seconds) const;

  private:
    std::string path_;
};

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
