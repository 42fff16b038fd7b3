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
#include "core/UploadProcedure.h"
#include "core/UploadValues.h"

// How the lines name the service and the proxy of a send's route (SendTarget): "HOST port N",
// or "HOST" alone where no port can be named.
std::string ServiceName(const Route& route);
std::string ProxyName(const Route& route);
// What the proxy scheme `scheme` (as failures and the check name it) answers with: "Kerberos
// ticket" for Negotiate, else "user name and password".
std::string ProxyCredentialWords(std::string_view scheme);
// A service's answer in double quotes, printable, at most 200 characters of it.
std::string QuotedAnswer(std::string_view answer);
// The system's reason in the words a Linux user knows ("permission denied"); none when the
// message says more.
std::optional<std::string> Reason(const std::error_code& cause);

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
