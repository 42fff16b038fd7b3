// Batch mode: one unattended send from the command line; the verdict is the exit code.
#pragma once

#include <ostream>

#include "batch/CommandLine.h"
#include "batch/ErrorOutput.h"
#include "common/WallClock.h"
#include "core/Process.h"

// The run of `line` (no unknown option in it): the password from the environment when no "-p"
// is given (see PasswordEnvironment), one send, its verdict recorded in `process`, the exit
// code returned. A failed or refused upload gets one line on `errors`; nothing waits for a
// person. The long options of unattended runs (RunOptions) may check instead of sending,
// refuse stale files, try again, print a summary or the run's record on `out` and write the
// run's metrics (RunReport); `now` tells them the time of day.
int RunBatch(ProcessState& process, const CommandLine& line, std::ostream& out,
             const ErrorOutput& errors, const Now& now = WallClock::now);

// The run of a `line` that holds an unknown long option: nothing is sent; its line, and the
// record and metrics of a failed run when they are asked for.
int RefuseUnknownOption(ProcessState& process, const CommandLine& line, std::ostream& out,
                        const ErrorOutput& errors, const Now& now = WallClock::now);
