// What a batch run came to, for the programs that watch it: the record on standard output
// (--json, see JsonRecord) and the metrics file (--metrics, see Metrics).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <system_error>

#include "batch/FileAge.h"
#include "common/UploadError.h"
#include "core/UploadProcedure.h"

// Why a run failed: the kind programs match on, the system's cause, and what standard error
// said (its lines without "daily-upload: ", joined by "; ").
struct RunFailure {
    FailureKind kind;
    std::error_code cause;
    std::string message;
};

struct RunRecord {
    WallClock::time_point end;  // when the verdict was known
    std::chrono::duration<double> duration{};
    int tries = 0;  // sends made; 0 when the run stopped before
    // Where the send went, or would have gone.
    ShownRoute route;
    const SendOutcome* outcome = nullptr;  // the last send's; none when no send was made
    std::string statusLine;                // the last status line received, as received
    std::optional<RunFailure> failure;     // none when the upload was accepted
    int exitCode = 0;

    bool Accepted() const { return outcome != nullptr && outcome->Accepted(); }
};
