/*
 * Lets a timed wait end early on a stop signal. The handler stores the signal's number in `caught`
 * and writes a byte into a pipe; Pause polls the pipe's read end and checks `caught`. Both belong
 * to the whole process and constructing a StopRequests clears them, so only one should live at a
 * time.
 */
#include "batch/Pause.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace {

constexpr std::array<int, 3> kStopSignals{SIGTERM, SIGINT, SIGHUP};

// Made once and kept open, so that a handler still running elsewhere never writes into a
// descriptor that has been closed and reused.
struct WakePipe {
    int read = -1;
    int write = -1;
    WakePipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
        read = ends[0];
        write = ends[1];
    }
};

const WakePipe& Wake() {
    static const WakePipe wake;
    return wake;
}

std::atomic<int> caught{0};

// Whichever thread takes the signal, the wait wakes up through the pipe.
void OnStop(int signal) {
    const int savedErrno = errno;
    caught = signal;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(Wake().write, &byte, 1);
    errno = savedErrno;
}

}  // namespace

StopRequests::StopRequests() {
    // The pipe is made here, before any handler is installed, so that OnStop never has to create
    // it.
    const WakePipe& wake = Wake();
    char drained[64];
    // Bytes left over from an earlier object would wake the first poll for nothing.
    while (wake.read >= 0 && ::read(wake.read, drained, sizeof drained) > 0) {
    }
    caught = 0;
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
        ::sigaction(kStopSignals[i], nullptr, &previous_[i]);
        if (previous_[i].sa_handler != SIG_IGN) ::sigaction(kStopSignals[i], &action, nullptr);
    }
}

StopRequests::~StopRequests() {
    for (std::size_t i = 0; i < kStopSignals.size(); ++i)
        ::sigaction(kStopSignals[i], &previous_[i], nullptr);
}

std::optional<int> StopRequests::Pause(std::chrono::milliseconds time) {
    using std::chrono::steady_clock;
    const auto deadline = steady_clock::now() + time;
    const int wake = Wake().read;
    while (caught == 0) {
        // Rounded up: 0.4 ms left polls for 1 ms, where rounding down would give 0 and end the
        // wait too soon.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) break;
        // A signal that arrives between the test of `caught` and the poll has left its byte in the
        // pipe, so the poll returns at once.
        pollfd ready{wake, POLLIN, 0};
        ::poll(&ready, wake >= 0 ? 1 : 0, static_cast<int>(std::min<long long>(left, 60000)));
    }
    if (const int signal = caught) return signal;
    return std::nullopt;
}
