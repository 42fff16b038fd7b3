// Where a send goes, as a record of the run tells it to programs: the address's scheme, host
// and port and the proxy, credentials never.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/UploadValues.h"

struct Destination {
    std::string address;                // as written, its credentials masked
    std::optional<std::string> scheme;  // "http" or "https"; none when the address is unusable
    // None when the address is unusable, or when the host and port the parse found would be
    // pieces of a password holding "/", "?" or "#".
    std::optional<std::string> host;  // without the brackets of an IPv6 literal
    std::optional<std::uint16_t> port;
    std::optional<std::string> proxyHost;    // none: direct; its credentials masked
    std::optional<std::uint16_t> proxyPort;  // none when -pp gives no port
};

// What the send would take from `values`; nothing here fails.
Destination DestinationOf(const UploadValues& values);
