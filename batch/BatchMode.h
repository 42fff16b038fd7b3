// Batch mode: one unattended send from the command line; the verdict is the exit code.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "batch/ErrorOutput.h"
#include "common/WallClock.h"
#include "core/Process.h"

// Walks the options (the password from the environment when no "-p" is given, see
// PasswordEnvironment), sends once, records the verdict in `process` and returns the exit
// code. A failed or refused upload gets one line on `errors`; nothing waits for a person.
// The long options of unattended runs (RunOptions) may check instead of sending, refuse
// stale files, try again, print a summary or the run's record on `out` and write the run's
// metrics (RunReport); `now` tells them the time of day.
int RunBatch(ProcessState& process, std::span<const std::string> args, std::ostream& out,
             const ErrorOutput& errors, const Now& now = WallClock::now);

// The run of arguments that hold an unknown long option `option`: nothing is sent; its line,
// and the record and metrics of a failed run when they are asked for.
int RefuseUnknownOption(ProcessState& process, std::span<const std::string> args,
                        std::string_view option, std::ostream& out, const ErrorOutput& errors,
                        const Now& now = WallClock::now);
