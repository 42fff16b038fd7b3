// The window module's entry, looked up by name when the program starts without arguments;
// the module itself is the only place that links Qt.
#pragma once

#include "core/Process.h"

// Runs the window on the program's own process state until it closes; returns the exit code.
extern "C" int daily_upload_run_window(ProcessState& process, int argc, char** argv);

using WindowEntry = decltype(&daily_upload_run_window);
inline constexpr const char* kWindowEntryName = "daily_upload_run_window";
