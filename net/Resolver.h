// The addresses of a host, looked up so that a connection need not wait for the lookup:
// getaddrinfo cannot be interrupted, so it runs on a thread of its own, which an abort or a
// time-out leave behind to finish alone.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/EventLoop.h"

namespace net {

class Resolver {
  public:
    explicit Resolver(const std::atomic<bool>& aborted) : aborted_(aborted) {}

    // The addresses of `host` (a numeric one as it is); "Host not found." when it has none.
    // Throws "Connect timed out." once `deadline` has passed and on abort.
    std::vector<asio::ip::tcp::endpoint> Resolve(const std::string& host, std::uint16_t port,
                                                 EventLoop::Clock::time_point deadline);
    // Safe from any thread: wakes a waiting Resolve so it notices the abort.
    void Wake();

  private:
    struct Lookup;
    static void LookUp(const std::shared_ptr<Lookup>& state, const std::string& host,
                       std::uint16_t port);

    const std::atomic<bool>& aborted_;
    std::mutex resolvingLock_;
    std::shared_ptr<Lookup> resolving_;
};

}  // namespace net
