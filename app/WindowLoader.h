// Loads the window module on demand, so batch runs never load the GUI libraries.
#pragma once

#include "batch/ErrorOutput.h"
#include "core/Process.h"

// Shows the window and runs until it closes; returns the exit code. Why it cannot be shown
// goes to `errors`.
int RunWindow(ProcessState& process, int argc, char** argv, const ErrorOutput& errors);
