/*
 * Changes variables of this process on construction, noting each old value first, and undoes the
 * changes on destruction.
 */
#include "tests/support/ScopedEnv.h"

#include <cstdlib>

ScopedEnv::ScopedEnv(const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) {
        const std::size_t equals = entry.find('=');
        const std::string name = entry.substr(0, equals);
        const char* old = std::getenv(name.c_str());
        // The copy must come before setenv, which may invalidate the pointer from getenv; nullopt
        // keeps a variable that was unset apart from one that was empty.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (equals == std::string::npos) {
            ::unsetenv(name.c_str());
        } else {
            ::setenv(name.c_str(), entry.c_str() + equals + 1, 1);
        }
    }
}

ScopedEnv::~ScopedEnv() {
    // Backwards, so that a name given twice gets its first old value back.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) {
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            ::unsetenv(it->first.c_str());
        }
    }
}
