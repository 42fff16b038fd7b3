/*
 * Opens the window's module at run time and runs it. RunWindow checks for a display, finds and
 * loads the module, looks up its entry function and hands it the process state and arguments. If
 * one of these steps fails, it prints a line and returns 1.
 */
#include "batch/WindowLoader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "window/WindowEntry.h"

namespace {
constexpr const char* kModuleName = "daily-upload-window.so";

bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        // A variable that is set but empty counts as unset.
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

}  // namespace

int RunWindow(ProcessState& process, int argc, char** argv) {
    if (!HasDisplay()) {
        std::cerr << "No display to show the window on. Without a display, give the upload's "
                     "options on the command line (batch mode), for example: "
                  << (argc > 0 ? argv[0] : "daily-upload") << " -u USER -p PASSWORD -d FOLDER"
                  << std::endl;
        return 1;
    }
    // Installed, the module lies in its own folder under lib/; in the build folder beside
    // the program.
    const std::string exe = ExecutablePath();
    std::string module = InstalledModuleFolder(exe) + "/" + kModuleName;
    // The cut keeps the slash: "/b/daily-upload" gives "/b/" plus the module's name.
    if (::access(module.c_str(), F_OK) != 0)
        module = exe.substr(0, exe.rfind('/') + 1) + kModuleName;
    // RTLD_NOW resolves the module's functions here, so a missing one is reported below rather
    // than ending the run later. The handle stays open because the entry's code lives in it.
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::cerr << "Cannot load the window (" << ::dlerror() << ")." << std::endl;
        return 1;
    }
    auto entry = reinterpret_cast<WindowEntry>(::dlsym(handle, kWindowEntryName));
    if (entry == nullptr) {
        std::cerr << "Cannot load the window (" << ::dlerror() << ")." << std::endl;
        return 1;
    }
    return entry(process, argc, argv);
}
