#include "app/WindowLoader.h"

#include <dlfcn.h>

#include <iostream>
#include <string>

#include "app/Process.h"

namespace {
constexpr const char* kModuleName = "daily-upload-window.so";
constexpr const char* kEntryName = "daily_upload_run_window";
}  // namespace

int RunWindow(int argc, char** argv) {
    const std::string exe = ExecutablePath();
    const std::string module = exe.substr(0, exe.rfind('/') + 1) + kModuleName;
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::cerr << "Cannot load the window (" << ::dlerror() << ")." << std::endl;
        return 1;
    }
    using Entry = int (*)(int, char**);
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, kEntryName));
    if (entry == nullptr) {
        std::cerr << "Cannot load the window (" << ::dlerror() << ")." << std::endl;
        return 1;
    }
    return entry(argc, argv);
}
