// The parts of an upload address that the HTTP client needs: where to connect, what to
// put in the request line and Host header, and whether the address carries credentials.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace net {

struct Url {
    std::string scheme;  // as written, e.g. "http"
    std::string user;    // from "user:password@", empty when none
    std::string password;
    std::string host;         // as written; an IPv6 literal keeps its brackets
    std::uint16_t port = 80;  // the default port of the scheme when none is written
    std::string target;       // path, document and query as written; "/" when empty
    bool secure = false;      // https

    bool HasCredentials() const { return !user.empty() || !password.empty(); }
    std::uint16_t DefaultPort() const { return secure ? 443 : 80; }
    // The host as the resolver wants it: without the brackets of an IPv6 literal.
    std::string HostName() const;
    // "host" or "host:port" when the port is not the scheme's default.
    std::string HostAndPort() const;
    // The path part of the target (no query), used to match cookies.
    std::string_view Path() const;
};

// Splits an address. Backslashes count as slashes and a fragment after "#" is dropped;
// nothing is percent-encoded or decoded. Throws UploadError for an address that cannot
// be used.
Url ParseUrl(std::string_view address);

}  // namespace net
