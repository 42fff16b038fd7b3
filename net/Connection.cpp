/*
 * Takes one connection through name lookup, connect, optional TLS and the reading of a reply, with
 * a deadline on each wait. Connect must come before StartTls, which layers TLS over the connected
 * socket; ReadSome then reads through whichever is in use. EndOfRead sorts stream ends from
 * failures and leaves a mark for ConfirmEnd.
 */
#include "net/Connection.h"

#include <sys/socket.h>

#include <cerrno>

#include "common/UploadError.h"
#include "net/AddressRace.h"
#include "net/SocketError.h"

namespace net {

Connection::Connection(const std::atomic<bool>& aborted, std::chrono::milliseconds connectTimeout,
                       std::chrono::milliseconds readTimeout)
    : connectTimeout_(connectTimeout),
      readTimeout_(readTimeout),
      loop_(aborted),
      resolver_(aborted),
      socket_(loop_.Context()) {
    loop_.List(socket_);
}

Connection::~Connection() {
    loop_.CancelAll();
    std::error_code ignored;
    socket_.close(ignored);
}

// Either the loop or the resolver may be the one waiting, so both are woken.
void Connection::Wake() {
    loop_.Wake();
    resolver_.Wake();
}

std::vector<asio::ip::tcp::endpoint> Connection::Resolve(const std::string& host,
                                                         std::uint16_t port,
                                                         Clock::time_point deadline) {
    return resolver_.Resolve(host, port, deadline);
}

void Connection::Connect(const std::vector<asio::ip::tcp::endpoint>& endpoints,
                         Clock::time_point deadline) {
    socket_ = RaceToConnect(loop_, endpoints, deadline);
    std::error_code ignored;
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
}

// The host is stored before the handshake because Failure names it. The handshake gets a full
// connectTimeout_ of its own.
void Connection::StartTls(const std::string& host, const CaCertificates* trusted) {
    tlsHost_ = host;
    tlsContext_ = VerifyingContext(trusted);
    tls_ = std::make_unique<TlsStream>(socket_, *tlsContext_);
    if (const std::error_code error = Handshake(loop_, *tls_, host, Clock::now() + connectTimeout_))
        throw Failure(error);
}

UploadError Connection::Failure(const std::error_code& error) const {
    return UploadError(FailureKind::Connection, Describe(error), FailureCause(error));
}

// Once TLS is set up, eof and TLS errors name the secure connection; system errors such as a reset
// keep the socket text.
std::string Connection::Describe(const std::error_code& error) const {
    if (tls_ && error.category() != asio::error::get_system_category()) {
        std::string reason =
            error == asio::error::eof ? "the server closed the connection" : error.message();
        return "The secure connection to \"" + tlsHost_ + "\" failed: " + reason;
    }
    return SocketErrorMessage(error);
}

// Peeks without waiting, so a byte stays for the next read. Zero means the peer closed; EAGAIN
// only that nothing has come yet.
bool Connection::PeerClosed() {
    char byte = 0;
    const ssize_t got = ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void Connection::ConfirmEnd() {
    if (truncated_)
        throw UploadError(FailureKind::Connection,
                          "The secure connection to \"" + tlsHost_ +
                              "\" ended without close_notify: the reply may be incomplete");
}

void Connection::LimitReply(std::chrono::milliseconds limit) {
    replyDeadline_ = Clock::now() + limit;
}

std::size_t Connection::ReadSome(std::span<char> into) {
    // readTimeout_ starts afresh with each read while replyDeadline_ stays fixed, so a trickling
    // reply cannot outlast it: with 30 s per read and 10 s left, this read gets 10 s.
    const auto deadline = std::min(Clock::now() + readTimeout_, replyDeadline_);
    // The watch of the send reads on until the reply begins.
    if (watching_) loop_.RunUntil([this] { return !watching_; }, deadline, kReadTimedOut);
    // Bytes the watch already took go out before its end is reported: with 5 held and room for 3,
    // reads return 3, then 2.
    if (!early_.empty()) {
        const std::size_t count = std::min(into.size(), early_.size());
        early_.copy(into.data(), count);
        early_.erase(0, count);
        return count;
    }
    if (earlyEnd_) return EndOfRead(earlyEnd_);
    const auto [error, got] = loop_.Await(
        [&](EventLoop::Handler done) {
            const auto buffer = asio::buffer(into.data(), into.size());
            if (tls_)
                tls_->async_read_some(buffer, std::move(done));
            else
                socket_.async_read_some(buffer, std::move(done));
        },
        deadline, kReadTimedOut);
    if (error) return EndOfRead(error);
    return got;
}

std::size_t Connection::EndOfRead(const std::error_code& error) {
    if (error == asio::error::eof) {
        endedOrderly_ = true;
        return 0;
    }
    // A TLS stream cut off without close_notify reads as an end here; ConfirmEnd throws if the
    // reader then relies on it.
    if (error == asio::ssl::error::stream_truncated) {
        truncated_ = true;
        return 0;
    }
    throw Failure(error);
}

}  // namespace net
