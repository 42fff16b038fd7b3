// The loop one connection's steps run on: the race of its addresses, the TLS handshake and the
// transport start their operations on it and wait, each with a deadline, giving way to an
// abort. On a time-out or an abort every operation under way is cancelled and its handler has
// run before the step throws, so that no handler outlives the state it points to.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <system_error>
#include <utility>
#include <vector>

#include "common/UploadError.h"

namespace net {

inline constexpr const char* kConnectTimedOut = "Connect timed out.";
inline constexpr const char* kReadTimedOut = "Read timed out.";

// "Operation aborted." of FailureKind::Aborted.
UploadError AbortedFailure();
// `message` as the failure of a step that timed out.
UploadError TimedOutFailure(const char* message);

class EventLoop {
  public:
    using Clock = std::chrono::steady_clock;
    using Handler = std::function<void(const std::error_code&, std::size_t)>;

    explicit EventLoop(const std::atomic<bool>& aborted) : aborted_(aborted) {}
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    asio::io_context& Context() { return io_; }
    bool Aborted() const { return aborted_; }

    // Lists `socket` among those whose operations CancelAll cancels, until Unlist.
    void List(asio::ip::tcp::socket& socket) { sockets_.push_back(&socket); }
    void Unlist(const asio::ip::tcp::socket& socket);

    // The completion handler of an operation about to start: `done`, counted as under way
    // until it has run.
    template <typename Done>
    auto Counted(Done done) {
        ++pending_;
        return [this, done = std::move(done)](auto&&... results) mutable {
            --pending_;
            done(std::forward<decltype(results)>(results)...);
        };
    }

    // Starts an operation through `start` and runs the loop until it completes, the
    // deadline passes (throws `timeoutMessage`) or the exchange is aborted.
    std::pair<std::error_code, std::size_t> Await(const std::function<void(Handler)>& start,
                                                  Clock::time_point deadline,
                                                  const char* timeoutMessage);
    // Runs the loop until `done` holds, looking at it at least every `recheck`. On time-out,
    // abort or a throw of `done` every operation under way is cancelled and finished before
    // it throws.
    void RunUntil(const std::function<bool()>& done, Clock::time_point deadline,
                  const char* timeoutMessage, Clock::duration recheck = std::chrono::hours(1));
    // Runs the handlers that are ready, without waiting.
    void Poll();
    // On abort, cancels and finishes every operation under way, then throws.
    void StopIfAborted();
    // Cancels the operations under way and runs their handlers.
    void CancelAll();
    // Safe from any thread: wakes a waiting step so it notices the abort.
    void Wake() {
        asio::post(io_, [] {});
    }

  private:
    const std::atomic<bool>& aborted_;
    asio::io_context io_;
    std::vector<asio::ip::tcp::socket*> sockets_;
    int pending_ = 0;  // operations started and not yet finished
};

}  // namespace net
