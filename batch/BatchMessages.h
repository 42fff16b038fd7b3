// What batch mode says on standard error: one line per failure, each starting with the
// program's name and naming what failed, so that schedulers and mail can pass it on.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/UploadProcedure.h"
#include "core/UploadValues.h"

// The line for a send's outcome, without its line break; none when the upload was accepted.
std::optional<std::string> FailureLine(const UploadValues& values, const SendResult& result);
