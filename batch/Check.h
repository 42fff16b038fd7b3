// --check: every step a send takes, up to its request, each on a line of its own; the
// request itself is never written and the reply log is left as it is.
#pragma once

#include <ostream>
#include <string>

#include "batch/ErrorOutput.h"
#include "batch/RunOptions.h"
#include "common/WallClock.h"
#include "core/SendTarget.h"
#include "core/UploadValues.h"

// Takes the options, opens each file as a send would (lease included, and against
// --max-age when given), makes sure the reply log (and the --metrics file) can be written,
// and looks up, connects and completes the TLS handshake as a send would. Each step that
// passes gets a line on `out`, each that fails the line a send would give on `errors`; steps
// that do not depend on a failed one still run; `now` is the time --max-age counts from. With
// --json, `out` gets an object per step instead, and a last one with the verdict. Returns the
// exit code: 0 when every step passed. `target` is the SendTarget of `values`.
int RunCheck(const UploadValues& values, const SendTarget& target, const RunOptions& options,
             const std::string& logFileName, std::ostream& out, const ErrorOutput& errors,
             const Now& now);
