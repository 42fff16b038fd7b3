#include "core/Process.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#ifndef DAILY_UPLOAD_MODULE_RELDIR
#define DAILY_UPLOAD_MODULE_RELDIR "../lib/daily-upload"
#endif

namespace {

// Laid into the module folder by the install, with the program.
constexpr const char* kInstalledMarker = "installed";

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

std::string ExecutablePath() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < buffer.size())
            return {buffer.data(), static_cast<std::size_t>(n)};
        buffer.resize(buffer.size() * 2);
    }
}

std::string LogFileNameFor(std::string_view exePath) {
    const auto dot = exePath.rfind('.');
    const auto slash = exePath.rfind('/');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        return std::string(exePath.substr(0, dot)) + ".log";
    }
    return std::string(exePath) + ".log";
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

LogEnvironment LogEnvironment::OfThisProcess() {
    LogEnvironment env;
    env.log = Variable("DAILY_UPLOAD_LOG");
    if (!env.log.empty()) {
        std::error_code ignored;
        const std::filesystem::path absolute = std::filesystem::absolute(env.log, ignored);
        if (!absolute.empty()) env.log = absolute.string();
    }
    env.stateHome = Variable("XDG_STATE_HOME");
    env.home = Variable("HOME");
    if (env.home.empty()) {
        if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr)
            env.home = user->pw_dir;
    }
    return env;
}

ReplyLogPlace ReplyLogFor(std::string_view exePath, bool installed, const LogEnvironment& env) {
    if (!env.log.empty()) return {env.log, {}};
    if (!installed) return {LogFileNameFor(exePath), {}};
    // A relative XDG_STATE_HOME is no valid setting and counts as unset.
    const std::string stateHome = env.stateHome.starts_with('/')
                                      ? env.stateHome
                                      : (env.home == "/" ? "" : env.home) + "/.local/state";
    const std::string folder = stateHome + "/daily-upload";
    return {folder + "/daily-upload.log", folder};
}

void CreateLogFolder(const std::string& folder) {
    if (folder.empty()) return;
    std::string path;
    for (std::size_t from = 1; from <= folder.size(); ++from) {
        const std::size_t slash = std::min(folder.find('/', from), folder.size());
        path = folder.substr(0, slash);
        ::mkdir(path.c_str(), 0700);  // an existing folder keeps its mode
        from = slash;
    }
}

std::string ApplicationTitleFor(std::string_view exePath) {
    const auto slash = exePath.rfind('/');
    std::string_view name = slash == std::string_view::npos ? exePath : exePath.substr(slash + 1);
    name = name.substr(0, name.find('.'));
    std::string title(name);
    for (std::size_t i = 1; i < title.size(); ++i) {
        if (title[i] >= 'A' && title[i] <= 'Z') title[i] = static_cast<char>(title[i] - 'A' + 'a');
    }
    return title;
}

std::string ErrorBoxText(std::string_view message) {
    std::string text(message);
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
    return text;
}
