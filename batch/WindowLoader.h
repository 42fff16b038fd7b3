// Loads the window module on demand, so batch runs never load the GUI libraries.
#pragma once

#include "core/Process.h"

// Shows the window and runs until it closes; returns the exit code.
int RunWindow(ProcessState& process, int argc, char** argv);
