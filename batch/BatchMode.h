// Batch mode: one unattended send from the command line; the verdict is the exit code.
#pragma once

#include <ostream>
#include <span>
#include <string>

#include "core/Process.h"

// Walks the options, sends once, records the verdict in `process` and returns the exit
// code. A failure's message goes to `errors` as the error box would word it; nothing waits
// for a person.
int RunBatch(ProcessState& process, std::span<const std::string> args, std::ostream& errors);
