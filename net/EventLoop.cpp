#include "net/EventLoop.h"

#include <algorithm>
#include <optional>

namespace net {

UploadError AbortedFailure() {
    return UploadError(FailureKind::Aborted, "Operation aborted.");
}

UploadError TimedOutFailure(const char* message) {
    return UploadError(FailureKind::Connection, message,
                       std::make_error_code(std::errc::timed_out));
}

void EventLoop::Unlist(const asio::ip::tcp::socket& socket) {
    std::erase(sockets_, &socket);
}

std::pair<std::error_code, std::size_t> EventLoop::Await(const std::function<void(Handler)>& start,
                                                         Clock::time_point deadline,
                                                         const char* timeoutMessage) {
    std::optional<std::pair<std::error_code, std::size_t>> result;
    start(Counted([&result](const std::error_code& error, std::size_t bytes) {
        result.emplace(error, bytes);
    }));
    RunUntil([&] { return result.has_value(); }, deadline, timeoutMessage);
    return *result;
}

void EventLoop::RunUntil(const std::function<bool()>& done, Clock::time_point deadline,
                         const char* timeoutMessage, Clock::duration recheck) {
    // `done` may report progress, and a report may throw: then too nothing under way may
    // outlive the step.
    const auto holds = [&] {
        try {
            return done();
        } catch (...) {
            CancelAll();
            throw;
        }
    };
    while (!holds()) {
        const auto now = Clock::now();
        StopIfAborted();
        if (now >= deadline) {
            CancelAll();
            throw TimedOutFailure(timeoutMessage);
        }
        if (io_.stopped()) io_.restart();
        io_.run_one_until(now + std::min<Clock::duration>(deadline - now, recheck));
    }
}

void EventLoop::Poll() {
    if (io_.stopped()) io_.restart();
    io_.poll();
}

void EventLoop::StopIfAborted() {
    if (!aborted_) return;
    CancelAll();
    throw AbortedFailure();
}

void EventLoop::CancelAll() {
    // Cancelled operations still complete; their handlers must run before we go on. A
    // composed operation (TLS's handshake) may start its next step on the socket after the
    // cancel: each turn cancels again, so that one ends too.
    constexpr auto kTurn = std::chrono::milliseconds(10);
    while (pending_ > 0) {
        std::error_code ignored;
        for (asio::ip::tcp::socket* socket : sockets_) socket->cancel(ignored);
        if (io_.stopped()) io_.restart();
        io_.run_one_for(kTurn);
    }
}

}  // namespace net
