// An X server (Debian's Xvfb) on a free display with a window manager (openbox) on it, both
// started for one test program in a folder of its own and stopped when it ends, also when it
// dies: they get SIGTERM with their parent.
#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/TempDir.h"

class XSession {
  public:
    // A screen of `width` x `height`; `fontDpi` above 0 is the desktop's font setting
    // (Xft.dpi), which Qt also scales its windows by.
    XSession(int width, int height, int fontDpi);
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // ":N", and the folder that holds the session's home, configuration and runtime folder.
    const std::string& Display() const { return display_; }
    const TempDir& Folder() const { return folder_; }
    // The font openbox draws titles in: bold, of this family and size in points.
    static constexpr const char* kTitleFontFamily = "DejaVu Sans";
    static constexpr int kTitleFontPoints = 9;

  private:
    TempDir folder_;
    std::string display_;
    pid_t server_ = -1;
    pid_t windowManager_ = -1;
};
