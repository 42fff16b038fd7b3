/*
 * Makes a uniquely named folder when built and deletes its whole tree when destroyed; the helpers
 * between take names relative to that folder and throw on failure, while reading a file takes a
 * full path and does not.
 */
#include "tests/support/TempDir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. With TMPDIR=/var/tmp the pattern is
    // /var/tmp/du-test-XXXXXX, whose last six characters mkdtemp replaces in place.
    std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/du-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Restore permissions a test may have taken away so removal succeeds.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // The iterator enters a folder on the following increment, so its mode is back before its
        // entries are read.
        if (it->is_directory(ignored)) ::chmod(it->path().c_str(), 0755);
    }
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(std::string_view name, std::string_view content) const {
    const std::string full = path_ + "/" + std::string(name);
    std::ofstream out(full, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // A failed open shows here too: writing to an unopened stream sets its error state.
    if (!out) throw std::runtime_error("cannot write " + full);
    return full;
}

void TempDir::SetTime(std::string_view name, std::time_t seconds) const {
    const std::string full = path_ + "/" + std::string(name);
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    if (::utimensat(AT_FDCWD, full.c_str(), times, 0) != 0) throw std::runtime_error("utimensat");
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}
