// What batch mode says on standard error: one line per failure, each starting with the
// program's name and naming what failed, so that schedulers and mail can pass it on.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/ErrorOutput.h"
#include "core/UploadProcedure.h"
#include "core/UploadValues.h"

struct BatchLine {
    Severity severity;
    std::string text;  // without its line break

    bool operator==(const BatchLine&) const = default;
};

// The lines for a send's outcome: none when the upload was accepted and logged.
std::vector<BatchLine> FailureLines(const UploadValues& values, const SendOutcome& outcome);
