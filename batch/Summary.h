// --summary: one line at the end of a run that says what was sent, where, and what came of
// it, for whoever later asks what went out on a given day.
#pragma once

#include <string>

#include "common/WallClock.h"
#include "core/UploadProcedure.h"
#include "core/UploadValues.h"

// "summary: " (after the program's name, see ProgramLine) and then, separated by ", ": the time
// `at` (local, with its offset), the server and the proxy as the send's route names them (or
// "no usable upload address"), each part's name and file with its size once read and its
// SHA-256 ("not sent" for a part that did not go out whole), the status line of the run's last
// reply and the send's reply's first line (each "none" when there was none), and the verdict
// (accepted, also when its reply could not be logged; not accepted; failed).
std::string SummaryLine(const UploadValues& values, const SendOutcome& outcome,
                        WallClock::time_point at);
