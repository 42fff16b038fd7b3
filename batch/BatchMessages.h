// What batch mode says on standard error: one line per failure naming what failed, so that
// schedulers and mail can pass it on; ErrorOutput puts the program's name before each.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/ErrorOutput.h"
#include "core/DailyFiles.h"
#include "core/FailureWords.h"
#include "core/UploadProcedure.h"
#include "core/UploadValues.h"

struct BatchLine {
    Severity severity;
    std::string text;  // without the program's name and the line break

    bool operator==(const BatchLine&) const = default;
};

// The line for `failure` of a send with `values` along `route`, or of one of its steps.
std::string FailureLine(const UploadValues& values, const ShownRoute& route,
                        const UploadError& failure);
// The line for a failure met before there are values to send (reading the password).
std::string FailureLine(const UploadError& failure);

// The lines for a send's outcome: none when the upload was accepted and logged.
std::vector<BatchLine> FailureLines(const UploadValues& values, const SendOutcome& outcome);

// The line that announces try `attempt` of `attempts` after the failure of `outcome`, in
// `delay`: what failed and why, as far as it got.
std::string RetryLine(const SendOutcome& outcome, std::chrono::seconds delay, int attempt,
                      int attempts);

// The line for a run that a stop request (signal `signal`) ended while it waited to try again.
std::string StoppedLine(int signal);
