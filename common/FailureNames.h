// The names of failures that programs reading a run's record or its metrics match on: stable,
// unlike the messages, which are written for people.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/UploadError.h"

// The kind in snake case: "stock_file", "connection", "refused"...
std::string_view FailureKindName(FailureKind kind);

// The system's cause by its name: an errno's symbol ("ECONNREFUSED"), or one of the
// program's own causes in snake case ("host_not_found"); none when there is no cause.
std::optional<std::string> CauseName(const std::error_code& cause);
