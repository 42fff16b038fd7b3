// --summary: one line at the end of a run that says what was sent, where, and what came of
// it, for whoever later asks what went out on a given day.
#pragma once

#include <string>

#include "common/WallClock.h"
#include "core/UploadProcedure.h"
#include "core/UploadValues.h"

// "summary: " (after the program's name, see ProgramLine) and then, separated by ", ": the time
// `at` (local, with its offset), the server (and the proxy), each part's name and file with its
// size and SHA-256
// ("not sent" for a part that did not go out whole), the status line, the reply's first
// line (the last one of the run), the reply's first line, and the verdict (accepted, not
// accepted, failed).
std::string SummaryLine(const UploadValues& values, const SendOutcome& outcome,
                        WallClock::time_point at);
