/*
 * Starts the window from a shared module loaded at run time. RunWindow checks for a display, picks
 * the module's path, loads it and calls its entry. A step that fails reports its reason to
 * `errors` and returns 1; otherwise the entry's return value is the result. The module is not
 * unloaded afterwards.
 */
#include "app/WindowLoader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/InstalledTree.h"
#include "window/WindowEntry.h"

namespace {
constexpr const char* kModuleName = "daily-upload-window.so";

// A variable set to the empty string counts as unset.
bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

}  // namespace

int RunWindow(ProcessState& process, int argc, char** argv, const ErrorOutput& errors) {
    if (!HasDisplay()) {
        errors.WindowMessage(
            std::string("No display to show the window on. Without a display, give the "
                        "upload's options on the command line (batch mode), for "
                        "example: ") +
            (argc > 0 ? argv[0] : "daily-upload") + " -u USER -p PASSWORD -d FOLDER");
        return 1;
    }
    // Installed, the module lies in its own folder under lib/; in the build folder beside
    // the program.
    const std::string exe = ExecutablePath();
    const std::string installed = InstalledModuleFolder(exe) + "/" + kModuleName;
    // The + 1 keeps the slash: "/b/prog" gives "/b/" and the module's name. Without a slash, npos
    // + 1 wraps to 0 and the prefix is empty.
    const std::string beside = exe.substr(0, exe.rfind('/') + 1) + kModuleName;
    const std::string module = ::access(installed.c_str(), F_OK) == 0 ? installed : beside;
    if (::access(module.c_str(), F_OK) != 0) {
        // The batch package alone: name the place the window package fills.
        errors.Line(Severity::Error, "the window is not installed (install daily-upload-window): " +
                                         (RunsFromInstalledTree(exe) ? installed : beside) +
                                         " not found");
        return 1;
    }
    // RTLD_NOW resolves the module's functions at load, so a missing one is reported here instead
    // of ending a running window.
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        errors.WindowMessage(std::string("Cannot load the window (") + ::dlerror() + ").");
        return 1;
    }
    auto entry = reinterpret_cast<WindowEntry>(::dlsym(handle, kWindowEntryName));
    if (entry == nullptr) {
        errors.WindowMessage(std::string("Cannot load the window (") + ::dlerror() + ").");
        return 1;
    }
    return entry(process, argc, argv);
}
