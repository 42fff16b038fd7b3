// What the tests of the installed program and of its packages share: running it as an
// unprivileged user, seeing it load its window module, looking for tools.
#pragma once

#include <string>
#include <vector>

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

// Lets every user read (and enter) the folder and everything in it.
void OpenToEveryone(const std::string& folder);

// A home folder for the user the program runs as (see RunUnprivileged).
class UnprivilegedHome {
  public:
    UnprivilegedHome();
    const std::string& Path() const { return dir_.Path(); }
    // Where an installed program run with this home keeps its reply log.
    std::string StateLog() const { return Path() + "/.local/state/daily-upload/daily-upload.log"; }

  private:
    TempDir dir_;
};

// Runs argv as the user nobody when the tests run as root (as the current user otherwise,
// who is unprivileged already), with HOME in `home` and without the settings that would
// move the log.
RunResult RunUnprivileged(std::vector<std::string> argv, const UnprivilegedHome& home);

// Starts `exe` without arguments on Qt's offscreen platform and tells whether it loaded
// the window module `module` and shows the window (it is stopped afterwards).
bool ShowsTheWindowFrom(const std::string& exe, const std::string& module,
                        const UnprivilegedHome& home);

// The names in a folder, sorted.
std::vector<std::string> Entries(const std::string& folder);

// Whether `name` is a program on PATH.
bool HasTool(const std::string& name);
// Its path, empty when it is none.
std::string ToolPath(const std::string& name);
