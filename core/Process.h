// What a whole run shares (the reply log's path and the exit code), the rules that derive
// names from the executable's path, and where an installed program keeps its files.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

// Owned once by the program's entry and handed to the face that runs (batch or window).
struct ProcessState {
    std::string LogFileName;
    // 0 at start; 1 once a send of the run failed or was not accepted, never back to 0.
    std::atomic<int> ExitCode{0};

    void RecordVerdict(bool accepted) {
        if (!accepted) ExitCode = 1;
    }
};

// Path of the running executable.
std::string ExecutablePath();
// The executable's path with its extension replaced by (or extended with) ".log".
std::string LogFileNameFor(std::string_view exePath);

// The folder the install lays the window module into, worked out from the executable's
// path (for /usr/bin/daily-upload, /usr/lib/daily-upload).
std::string InstalledModuleFolder(std::string_view exePath);
// Whether the executable runs from an installed tree (what the install or the package lays
// out, whatever its prefix): its module folder holds the install's marker file. A copy of
// the program anywhere else is no installed tree.
bool RunsFromInstalledTree(std::string_view exePath);

// What the environment says about the reply log's place, read once at start.
struct LogEnvironment {
    std::string log;        // DAILY_UPLOAD_LOG, made absolute
    std::string stateHome;  // XDG_STATE_HOME
    std::string home;       // HOME, or the user's home folder when HOME is not set

    static LogEnvironment OfThisProcess();
};

struct ReplyLogPlace {
    std::string path;
    // The state folder, created before the first send; empty when the log's folder is not
    // the program's to create.
    std::string folderToCreate;
};

// DAILY_UPLOAD_LOG when set; for an installed program
// $XDG_STATE_HOME/daily-upload/daily-upload.log (XDG_STATE_HOME defaults to ~/.local/state),
// so that it never writes into the system's program folders; otherwise beside the
// executable (LogFileNameFor).
ReplyLogPlace ReplyLogFor(std::string_view exePath, bool installed, const LogEnvironment& env);
// Creates the folder and its missing parents, readable by the user alone. A failure is left
// for the log's own write to report, with the log's path.
void CreateLogFolder(const std::string& folder);
// The executable's file name up to its first ".", lower case after the first character.
std::string ApplicationTitleFor(std::string_view exePath);
// A failure's message as the error box shows it: "." appended when the last byte sorts after ".".
std::string ErrorBoxText(std::string_view message);
