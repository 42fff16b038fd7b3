// What a whole run shares (the reply log's path and the exit code), the executable's path and
// the title derived from it, and where an installed program keeps its files.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

// Owned once by the program's entry and handed to the face that runs (batch or window).
struct ProcessState {
    std::string LogFileName;
    // 0 at start; 1 once a send of the run failed or was not accepted, never back to 0. A
    // log that could not be written after the service answered does not change it.
    std::atomic<int> ExitCode{0};

    void RecordVerdict(bool accepted) {
        if (!accepted) ExitCode = 1;
    }
};

// Path of the running executable.
std::string ExecutablePath();
// The folder the install lays the window module into, worked out from the executable's
// path (for /usr/bin/daily-upload, /usr/lib/daily-upload).
std::string InstalledModuleFolder(std::string_view exePath);
// Whether the executable runs from an installed tree (what the install or the package lays
// out, whatever its prefix): its module folder holds the install's marker file. A copy of
// the program anywhere else is no installed tree.
bool RunsFromInstalledTree(std::string_view exePath);

// The executable's file name up to its first ".", lower case after the first character.
std::string ApplicationTitleFor(std::string_view exePath);
// A failure's message as the error box shows it: "." appended when the last byte sorts after ".".
std::string ErrorBoxText(std::string_view message);
