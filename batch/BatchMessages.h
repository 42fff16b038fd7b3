// What batch mode says on standard error: one line per failure, each starting with the
// program's name and naming what failed, so that schedulers and mail can pass it on.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/ErrorOutput.h"
#include "core/UploadProcedure.h"
#include "core/UploadValues.h"

// The three input files as batch mode names them: the failure kind of each, its name in
// messages, its option, its mask for -d and its place in the upload values.
struct DailyFile {
    FailureKind kind;
    const char* name;
    const char* option;
    const char* mask;
    std::string UploadValues::*path;
};
extern const std::array<DailyFile, 3> kDailyFiles;

// How the lines name the service: "HOST port N", or the address as written with its
// credentials masked where a password holding "/", "?" or "#" made pieces of itself the
// host and port.
std::string ServiceName(const UploadValues& values, const std::string& host, int port);
// A service's answer in double quotes, printable, at most 200 characters of it.
std::string Quoted(std::string_view answer);
// How the lines name a proxy: "HOST port N", its credentials masked.
std::string ProxyName(const std::string& host, int port);
// The system's reason in the words a Linux user knows ("permission denied"); none when the
// message says more.
std::optional<std::string> Reason(const std::error_code& cause);

struct BatchLine {
    Severity severity;
    std::string text;  // without its line break

    bool operator==(const BatchLine&) const = default;
};

// The lines for a send's outcome: none when the upload was accepted and logged.
std::vector<BatchLine> FailureLines(const UploadValues& values, const SendOutcome& outcome);

// The line that announces try `attempt` of `attempts` after `failure`, in `delay`: what
// failed and why, as far as it got.
std::string RetryLine(const UploadValues& values, const UploadError& failure,
                      std::chrono::seconds delay, int attempt, int attempts);
