// Process-wide state: the reply log's path, the exit code, and the rules that derive
// names from the executable's path.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

extern std::string LogFileName;
// 0 at start; set to 1 by a send that fails or whose reply does not begin with "OK".
extern std::atomic<int> ExitCode;

// Path of the running executable.
std::string ExecutablePath();
// The executable's path with its extension replaced by (or extended with) ".log".
std::string LogFileNameFor(std::string_view exePath);
// The executable's file name up to its first ".", lower case after the first character.
std::string ApplicationTitleFor(std::string_view exePath);
// A failure's message as the error box shows it: "." appended when the last byte sorts after ".".
std::string ErrorBoxText(std::string_view message);
