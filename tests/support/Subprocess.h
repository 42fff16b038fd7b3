// Runs programs for end-to-end tests: one-shot runs with captured output, and background
// peers (receiver, proxy) stopped when they go out of scope.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

struct RunResult {
    int exitCode = -1;  // -1 when killed by a signal or the time-out
    int signal = 0;     // the signal that ended it, other than the time-out's; 0 when it exited
    std::string out;
    std::string err;
};

// How a parent may leave things for the program it starts.
struct SpawnOptions {
    bool allSignalsBlocked = false;
    // Standard error a pipe whose reading end is already closed: writes to it fail.
    bool standardErrorClosed = false;
    // A process group of its own, whose id is its process id: a background process stopped
    // at the end of its scope is stopped with every process it started that stayed there.
    bool ownProcessGroup = false;
};

// Runs argv[0] (a path) with the arguments, extra "NAME=value" environment entries, and
// kills it when it outlives `timeout`.
RunResult RunProgram(const std::vector<std::string>& argv,
                     const std::vector<std::string>& extraEnv = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(60),
                     const SpawnOptions& options = {});

class BackgroundProcess {
  public:
    // Extra "NAME=value" environment entries replace inherited ones, as for RunProgram.
    // With `errorsToOutput`, its standard error goes to the lines ReadLine reads as well.
    explicit BackgroundProcess(const std::vector<std::string>& argv,
                               const std::vector<std::string>& extraEnv = {},
                               bool errorsToOutput = false, const SpawnOptions& options = {});
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    // The next line of its standard output (without the line break); throws on time-out.
    std::string ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    pid_t Pid() const { return pid_; }
    // True until it has ended; it stays waitable either way.
    bool Running() const;
    // Ends it (its group, when it has one) at once with SIGKILL, for a peer whose orderly end
    // takes its time and saves nothing a test reads.
    void Kill();
    // Waits for the process to end and returns its exit code; -1 when a signal ended it or
    // it outlived `timeout` (then it is killed).
    int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));

  private:
    pid_t pid_ = -1;
    bool group_ = false;
    int out_ = -1;
    std::string buffered_;
};
