// Batch mode: one unattended send from the command line; the verdict is the exit code.
#pragma once

#include <ostream>
#include <span>
#include <string>

#include "batch/ErrorOutput.h"
#include "common/WallClock.h"
#include "core/Process.h"

// Walks the options (the password from the environment when no "-p" is given, see
// PasswordEnvironment), sends once, records the verdict in `process` and returns the exit
// code. A failed or refused upload gets one line on `errors`; nothing waits for a person.
// The long options of unattended runs (RunOptions) may check instead of sending, refuse
// stale files, try again and print a summary on `out`; `now` tells them the time of day.
int RunBatch(ProcessState& process, std::span<const std::string> args, std::ostream& out,
             const ErrorOutput& errors, const Now& now = WallClock::now);
