// The head of the POST request: request line and header lines in the order servers of the
// upload service have always received them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/Url.h"

namespace net {

struct PostOptions {
    bool viaProxy = false;
    std::string_view contentType;
    std::uint64_t contentLength = 0;
    std::string_view cookies;  // the Cookie header value; empty for none
};

// Everything up to and including the empty line that ends the head.
std::string PostHead(const Url& url, const PostOptions& options);

// The request that asks a proxy for a tunnel to the address's host and port.
std::string ConnectHead(const Url& url);

}  // namespace net
