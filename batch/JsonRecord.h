// --json: what batch mode writes on standard output for programs, one JSON object per line.
//
// Strings are UTF-8 whatever the bytes they come from: a file name, a path or a server's
// text that is not UTF-8 keeps its valid characters, and each byte that is not part of one is
// written as the four characters \xNN (upper-case hex), as on standard error. Nothing is
// dropped; a text that holds those four characters itself reads the same.
#pragma once

#include <string>
#include <string_view>

#include "batch/RunRecord.h"
#include "core/UploadValues.h"

// `bytes` as such a string.
std::string JsonText(std::string_view bytes);

// The record of a send, without its line break: "time" (RFC 3339 with the offset), "server"
// ("address" with its credentials masked, "scheme", "host", "port", "proxy" as null or
// "host" and "port"), "parts" (each "name", "file", "size", "sha256" and "sent"),
// "status_line", "first_line", "accepted", "exit_code", "duration_seconds", "tries" and
// "failure" ("kind", "cause", "message", or null).
std::string JsonRecordLine(const UploadValues& values, const RunRecord& record);

// One step of --check: "step", "ok", "detail" (the step's line, or the failure's), and for a
// step that failed its "failure".
std::string JsonCheckStepLine(std::string_view step, bool ok, std::string_view detail,
                              const RunFailure* failure = nullptr);
// The last object of --check: "ok", "exit_code", and "failure" when the check could not run.
std::string JsonCheckEndLine(bool ok, int exitCode, const RunFailure* failure = nullptr);

// `at` as RFC 3339 local time with its offset: "2026-12-15T06:30:02+01:00".
std::string Rfc3339Time(WallClock::time_point at);
