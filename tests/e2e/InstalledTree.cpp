/*
 * Runs an installed program as an unprivileged user would and looks at what it loads and leaves
 * behind. The effective user decides the route: under root the home is handed to nobody and
 * RunUnprivileged goes through setpriv, otherwise both stay with the current user. A tree must
 * pass through OpenToEveryone before nobody can be counted on to run from it. Both ways of
 * starting the program take their environment from WithHome.
 */
#include "tests/e2e/InstalledTree.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>
#include <utility>

#include "tests/support/ProgramEnvironment.h"

namespace {

std::vector<std::string> WithHome(const UnprivilegedHome& home,
                                  std::vector<std::string> extra = {}) {
    extra.push_back("HOME=" + home.Path());
    return ClearedEnvironment(std::move(extra));
}

}  // namespace

void OpenToEveryone(const std::string& folder) {
    namespace fs = std::filesystem;
    ::chmod(folder.c_str(), 0755);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // The owner's execute bit decides for everyone: a file with 0700 becomes 0755, one with
        // 0600 becomes 0644.
        const bool runs = entry.is_directory() ||
                          (entry.status().permissions() & fs::perms::owner_exec) != fs::perms::none;
        ::chmod(entry.path().c_str(), runs ? 0755 : 0644);
    }
}

UnprivilegedHome::UnprivilegedHome() {
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        if (nobody != nullptr && ::chown(dir_.Path().c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
            throw std::runtime_error("cannot hand " + dir_.Path() + " to nobody");
    }
}

RunResult RunUnprivileged(std::vector<std::string> argv, const UnprivilegedHome& home) {
    if (::geteuid() == 0) {
        // The "--" ends setpriv's own options, so that those of the program, such as "-a", reach
        // the program.
        argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                                   "--clear-groups", "--"});
    }
    return RunProgram(argv, WithHome(home));
}

bool ShowsTheWindowFrom(const std::string& exe, const std::string& module,
                        const UnprivilegedHome& home) {
    BackgroundProcess program(
        {exe}, WithHome(home, {"QT_QPA_PLATFORM=offscreen", "DISPLAY=", "WAYLAND_DISPLAY="}));
    const std::string maps = "/proc/" + std::to_string(program.Pid()) + "/maps";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Loading takes a while, so the maps are read again every 20 ms; a program that never maps
    // both libraries costs the full 30 seconds.
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string mapped = ReadFile(maps);
        // The window's library is in, and Qt's with it: the window is being shown.
        if (mapped.find(module) != std::string::npos &&
            mapped.find("libQt6Widgets") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // The iterator promises no order, and callers compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

std::string ToolPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    // The folders are tried in PATH's order, so the first match wins, as in a shell.
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (::access((folder + "/" + name).c_str(), X_OK) == 0) return folder + "/" + name;
    }
    return "";
}

bool HasTool(const std::string& name) {
    return !ToolPath(name).empty();
}
