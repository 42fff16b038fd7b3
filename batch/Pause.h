// The wait before another try, which a stop request cuts short.
#pragma once

#include <signal.h>
#include <array>
#include <chrono>
#include <optional>

// While it lives, SIGTERM, SIGINT and SIGHUP do not end the program but are kept for Pause
// (one the program was started to ignore stays ignored). Made before the retry is announced,
// so that a stop request sent on seeing the announcement is not lost.
class StopRequests {
  public:
    StopRequests();
    ~StopRequests();
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

    // Waits for `time`; a stop request, also one that came before, ends the wait at once and
    // its signal's number is returned. None when the whole time passed.
    std::optional<int> Pause(std::chrono::milliseconds time);

  private:
    std::array<struct sigaction, 3> previous_{};
};
