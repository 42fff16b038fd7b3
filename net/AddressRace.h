// Connecting to a host with several addresses as dual-stack clients do (RFC 8305), so that an
// address that never answers costs a moment, not the whole time-out: the families by turns,
// the next attempt started beside those under way, the first connection made kept.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <span>
#include <vector>

#include "net/EventLoop.h"

namespace net {

// How long an attempt to connect has to itself before the next address is tried beside it.
inline constexpr std::chrono::milliseconds kAttemptDelay{250};

// The order in which a connect tries a host's addresses, given in the system's order: the
// two families by turns, beginning with the family of the first (RFC 8305).
std::vector<asio::ip::tcp::endpoint> InterleaveFamilies(
    std::span<const asio::ip::tcp::endpoint> endpoints);

// Tries `endpoints` on `loop` in InterleaveFamilies' order, starting the next attempt beside
// those under way after kAttemptDelay, or at once when one fails, and returns the socket of
// the first to connect; the others are closed. When all fail, throws what the last one gave,
// with the number of addresses tried when there were several; so does a time-out, and an
// abort throws as ever.
asio::ip::tcp::socket RaceToConnect(EventLoop& loop,
                                    const std::vector<asio::ip::tcp::endpoint>& endpoints,
                                    EventLoop::Clock::time_point deadline);

}  // namespace net
