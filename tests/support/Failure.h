// The user-facing message of what an action throws, for tests that check it.
#pragma once

#include <functional>
#include <string>

#include "common/UploadError.h"

// The message of the UploadError that `action` throws, or "<no failure>".
inline std::string FailureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const UploadError& e) {
        return e.what();
    }
    return "<no failure>";
}
