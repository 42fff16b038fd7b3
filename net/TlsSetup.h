// How a connection turns into TLS: a client context that verifies the server's chain against
// the system's trust store or the run's CA file, the server name it sends, the names (or the
// address) the certificate must carry, and the handshake, with the failure users see for a
// certificate that is not trusted.
#pragma once

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <memory>
#include <string>
#include <system_error>

#include "net/EventLoop.h"

namespace net {

class CaCertificates;

using TlsStream = asio::ssl::stream<asio::ip::tcp::socket&>;

// A client context that verifies the server's chain against `trusted`, or without it the
// system's trust store.
std::unique_ptr<asio::ssl::context> VerifyingContext(const CaCertificates* trusted);

// Sends `host` as server name, has the certificate's names checked against it, and runs the
// handshake on `loop` until `deadline`. Throws when the certificate is not trusted, on
// time-out and on abort; returns any other failure.
[[nodiscard]] std::error_code Handshake(EventLoop& loop, TlsStream& stream, const std::string& host,
                                        EventLoop::Clock::time_point deadline);

}  // namespace net
