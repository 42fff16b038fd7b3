// Where the program runs from: its own path, and whether it is an installed tree (which
// decides where the window module and the reply log lie).
#pragma once

#include <string>
#include <string_view>

// Path of the running executable.
std::string ExecutablePath();
// The folder the install lays the window module into, worked out from the executable's
// path (for /usr/bin/daily-upload, /usr/lib/daily-upload).
std::string InstalledModuleFolder(std::string_view exePath);
// Whether the executable runs from an installed tree (what the install or the package lays
// out, whatever its prefix): its module folder holds the install's marker file. A copy of
// the program anywhere else is no installed tree.
bool RunsFromInstalledTree(std::string_view exePath);
