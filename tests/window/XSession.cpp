/*
 * Brings up a private X display for a test program and takes it down again. The constructor points
 * the process's environment at a fresh folder, starts the server, learns its display number
 * through a pipe, sets DISPLAY and only then starts the window manager, because the children and
 * the xprop calls inherit that environment. The variables are set for the whole process, and the
 * destructor does not restore them.
 */
#include "tests/window/XSession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/Subprocess.h"

namespace {

// Starts a program that gets SIGTERM when this process ends, however it ends.
pid_t Start(const std::vector<std::string>& argv) {
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died between fork and prctl, the signal would never come; a changed parent
        // id shows that, and the child leaves.
        if (::getppid() != parent) ::_exit(127);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// Sends SIGTERM, polls up to 300 times 10 ms, about 3 seconds, then kills and reaps. Ids of zero
// or below are turned away because kill would take them for a group or for every process it may
// signal; -1 is what the fields hold before a start.
void Stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 300 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) ::usleep(10000);
    // Zero means still running. A child already reaped in the loop gives -1 here, so SIGKILL can't
    // hit another process that got its id.
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
}

// What Xvfb writes to the -displayfd pipe: the display's number and a line break.
std::string ReadDisplayNumber(int fd) {
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (number.find('\n') == std::string::npos) {
        pollfd ready{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The time left shrinks with each round, so partial reads share the one 20-second limit.
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[16];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        number.append(buffer, static_cast<std::size_t>(got));
    }
    if (number.find('\n') == std::string::npos) throw std::runtime_error("Xvfb did not start");
    return number.substr(0, number.find('\n'));
}

// The title font here repeats kTitleFontFamily and kTitleFontPoints in the header, so change them
// together.
constexpr const char* kOpenboxConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <theme>
    <name>Clearlooks</name>
    <titleLayout>NLIMC</titleLayout>
    <keepBorder>yes</keepBorder>
    <font place="ActiveWindow"><name>DejaVu Sans</name><size>9</size><weight>bold</weight></font>
    <font place="InactiveWindow"><name>DejaVu Sans</name><size>9</size><weight>bold</weight></font>
  </theme>
  <desktops><number>1</number></desktops>
  <keyboard></keyboard>
  <mouse>
    <context name="Client">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
    </context>
  </mouse>
</openbox_config>
)";

}  // namespace

XSession::XSession(int width, int height, int fontDpi) {
    const std::string home = folder_.Path();
    for (const char* sub : {"/config", "/cache", "/data", "/runtime"}) {
        std::filesystem::create_directory(home + sub);
    }
    std::filesystem::permissions(home + "/runtime", std::filesystem::perms::owner_all);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home + "/runtime").c_str(), 1);
    const std::string config = folder_.Write("openbox-rc.xml", kOpenboxConfig);

    int pipe[2];
    // Both ends start as close-on-exec; clearing the flag on the write end lets the server inherit
    // that one alone.
    if (::pipe2(pipe, O_CLOEXEC) != 0 || ::fcntl(pipe[1], F_SETFD, 0) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<std::string> server = {
        "Xvfb",      "-displayfd", std::to_string(pipe[1]),
        "-screen",   "0",          std::to_string(width) + "x" + std::to_string(height) + "x24",
        "-nolisten", "tcp",        "-noreset"};
    // The screen's own resolution too, though Qt, as desktops do, goes by Xft.dpi.
    if (fontDpi > 0) server.insert(server.end(), {"-dpi", std::to_string(fontDpi)});
    // Closing our write end after the start means an early exit of the server ends the read at
    // once, not after the full wait.
    server_ = Start(server);
    ::close(pipe[1]);
    try {
        display_ = ReadDisplayNumber(pipe[0]);
        // The number 99 becomes the display name ":99".
        display_.insert(0, 1, ':');
    } catch (...) {
        ::close(pipe[0]);
        Stop(server_);
        throw;
    }
    ::close(pipe[0]);
    ::setenv("DISPLAY", display_.c_str(), 1);
    if (fontDpi > 0) {
        RunProgram({"/usr/bin/xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set",
                    "RESOURCE_MANAGER", "Xft.dpi:\t" + std::to_string(fontDpi) + "\n"});
    }
    windowManager_ = Start({"openbox", "--config-file", config});
    // Openbox has taken the screen once it names itself on the root window.
    for (int i = 0; i < 500; ++i) {
        const RunResult check = RunProgram({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
        if (check.out.find("window id") != std::string::npos) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A constructor that throws gets no destructor call, so both children are stopped here.
    Stop(windowManager_);
    Stop(server_);
    throw std::runtime_error("openbox did not start");
}

XSession::~XSession() {
    Stop(windowManager_);
    Stop(server_);
}
