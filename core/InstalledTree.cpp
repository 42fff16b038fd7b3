/*
 * Finds the running executable through /proc/self/exe and tells an installed tree by a regular
 * marker file in the module folder, whose place is worked out from the executable's own folder.
 */
#include "core/InstalledTree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <vector>

#ifndef DAILY_UPLOAD_MODULE_RELDIR
#define DAILY_UPLOAD_MODULE_RELDIR "../lib/daily-upload"
#endif

namespace {

// Laid into the module folder by the install, with the program.
constexpr const char* kInstalledMarker = "installed";

}  // namespace

std::string ExecutablePath() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        // readlink cuts a long target short without an error, so a result that fills the buffer
        // may be incomplete: the buffer doubles and the link is read again.
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < buffer.size())
            return {buffer.data(), static_cast<std::size_t>(n)};
        buffer.resize(buffer.size() * 2);
    }
}

std::string InstalledModuleFolder(std::string_view exePath) {
    const std::filesystem::path folder = std::filesystem::path(exePath).parent_path();
    return (folder / DAILY_UPLOAD_MODULE_RELDIR).lexically_normal().string();
}

bool RunsFromInstalledTree(std::string_view exePath) {
    struct stat info {};
    const std::string marker = InstalledModuleFolder(exePath) + "/" + kInstalledMarker;
    return ::stat(marker.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}
