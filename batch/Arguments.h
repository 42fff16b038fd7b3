// The password given on the command line, kept out of the process list.
#pragma once

#include "batch/CommandLine.h"

// Overwrites in place, with NUL bytes, the value of every "-p" that `line`, read from this
// argv (ReadCommandLine), took, so that other users do not read the password in the process
// list.
void HidePasswordArguments(const CommandLine& line, int argc, char** argv);
