// What the connection reports while the request body goes out.
#pragma once

#include <cstdint>
#include <functional>

namespace net {

// Called while the body goes out: bytes of the body sent so far, and its size.
using ProgressFn = std::function<void(std::uint64_t sent, std::uint64_t total)>;

}  // namespace net
