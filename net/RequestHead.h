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
    // The Proxy-Authorization header value (with a proxy only); empty for none.
    std::string_view proxyAuthorization;
};

// The request line's target: the path and query, or for a proxy the whole address.
std::string PostTarget(const Url& url, bool viaProxy);

// Everything up to and including the empty line that ends the head.
std::string PostHead(const Url& url, const PostOptions& options);

// The target of the request that asks a proxy for a tunnel: the address's host and port.
std::string ConnectTarget(const Url& url);

// The request that asks a proxy for a tunnel to the address's host and port, with a
// Proxy-Authorization header when `proxyAuthorization` is not empty.
std::string ConnectHead(const Url& url, std::string_view proxyAuthorization = {});

}  // namespace net
