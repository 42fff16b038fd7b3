// What batch mode does with its arguments besides taking the upload's values from them.
#pragma once

#include <span>
#include <string>

// Overwrites in place, with NUL bytes, the value of every "-p" the walk takes in argv, so
// that other users do not read the password in the process list. Call it once the
// arguments have been copied (CommandLineArguments).
void HidePasswordArguments(int argc, char** argv);

// What a run is asked for besides an upload: "--help" or "-h", "--version" (any case), where
// the walk meets them as arguments that name no option. The first one met counts.
enum class InformationRequest { None, Help, Version };
InformationRequest RequestedInformation(std::span<const std::string> args);
