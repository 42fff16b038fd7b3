// One connection of the HTTP client, its transport: the socket (and the TLS stream over it),
// the request sent while an early reply is watched for, and the reply read. Every step waits
// on the connection's EventLoop with a deadline (connect time-out, or read time-out as the
// longest stall) and gives way to an abort; the host's addresses come from a Resolver, the
// socket from the race of AddressRace, the TLS set-up from TlsSetup.
#pragma once

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/ByteStream.h"
#include "common/UploadError.h"
#include "net/ByteSource.h"
#include "net/EventLoop.h"
#include "net/Progress.h"
#include "net/Resolver.h"
#include "net/TlsSetup.h"

namespace net {

class CaCertificates;

class Connection final : public ByteSource {
  public:
    using Clock = EventLoop::Clock;

    Connection(const std::atomic<bool>& aborted, std::chrono::milliseconds connectTimeout,
               std::chrono::milliseconds readTimeout);
    ~Connection() override;

    // The addresses of `host` (a numeric one as it is); "Host not found." when it has none.
    std::vector<asio::ip::tcp::endpoint> Resolve(const std::string& host, std::uint16_t port,
                                                 Clock::time_point deadline);
    // Connects as dual-stack clients do (RFC 8305), so that an address that never answers
    // costs a moment, not the whole time-out: the race of `endpoints` that RaceToConnect
    // (net/AddressRace.h) runs. The first to connect wins; the others are closed. When all
    // fail, throws what the last one gave, with the number of addresses tried when there were
    // several.
    void Connect(const std::vector<asio::ip::tcp::endpoint>& endpoints, Clock::time_point deadline);
    // Sends `head`, then `body`, in large blocks of copies: texts copied, files read, so the
    // bytes that go out are the bytes read. Before the block that ends the body, once the
    // files' last bytes were read, the body confirms that its files are unchanged; a writer
    // waiting for one of them stops the send at once (see ConnectionSend.cpp). Meanwhile a reply
    // is watched for: a server that answers with anything but a success ends the send early,
    // and its reply is read as usual. Once all is written, the send waits until the peer has
    // acknowledged every byte (or answered so), a read time-out at most without progress;
    // `progress` counts the body's bytes the peer acknowledged. Time-outs, aborts and input
    // failures throw; a socket failure is returned so the caller can still look for a reply
    // the server sent before it stopped reading.
    [[nodiscard]] std::error_code Send(std::string_view head, const ByteStream& body,
                                       const ProgressFn& progress);
    // Whether the peer has acknowledged every byte of the request the last Send wrote whole.
    bool RequestAcknowledged();
    // Ends the connection with a reset: the system drops what it still holds to send, so that
    // the peer gets no more of the request.
    void Reset();
    // Turns the connection into TLS: sends `host` as server name, verifies the chain against
    // `trusted`, or without it the system's trust store, and the certificate's names against
    // `host`.
    void StartTls(const std::string& host, const CaCertificates* trusted = nullptr);
    // From now on, reads fail with "Read timed out." once `limit` has passed, however
    // steadily bytes arrive.
    void LimitReply(std::chrono::milliseconds limit);
    std::size_t ReadSome(std::span<char> into) override;
    // A TLS stream that ended without close_notify may have been cut short by anybody.
    void ConfirmEnd() override;
    // Whether the connection can carry another request once the reply's body was read to its
    // end by its framing: the last request went out whole and the stream has not ended.
    bool CarriesOn() const { return requestWhole_ && !earlyEnd_ && early_.empty() && !truncated_; }
    // Whether the peer ended the stream in order (its FIN), rather than by a reset: a proxy
    // closing a kept connection that was idle to it, not one breaking off a request.
    bool PeerEndedOrderly() const { return endedOrderly_ || earlyEnd_ == asio::error::eof; }
    // Whether the peer has closed the connection already, as far as it has said by now.
    bool PeerClosed();
    // The failure for an error returned by Send, with its user-facing message.
    UploadError Failure(const std::error_code& error) const;

    // Safe from any thread: wakes a waiting step so it notices the abort.
    void Wake();

  private:
    enum class Written { All, AllAnswered, Answered, Failed };
    class Delivery;  // what of the request the peer has acknowledged (ConnectionSend.cpp)

    // Writes all of `bytes`, waiting while the socket is full: Answered when the server
    // answered first, so the rest need not go out; AllAnswered when it answered once all of
    // them went out; Failed with the socket's failure. `bytes` keeps what did not go out.
    Written WriteAll(std::span<const std::byte>& bytes, const ByteStream& body, Delivery& delivery,
                     std::error_code& failure);
    // Waits until the socket takes more, reporting meanwhile: false when the server answered
    // first; throws when a writer waits for one of the body's files, on time-out and on abort.
    bool AwaitWritable(const ByteStream& body, Delivery& delivery);
    // Waits, reporting, until the peer has acknowledged all that was written or the server
    // answered so that the rest does not matter; returns the failure of a connection the peer
    // reset meanwhile. Throws on abort and when nothing more was acknowledged for the read
    // time-out.
    [[nodiscard]] std::error_code AwaitAcknowledged(Delivery& delivery);
    // The failure of a connection the peer has reset, as far as the system has told; none
    // while the connection stands.
    std::error_code Broken();
    // Reads what the server sends while the request goes out into `early_`, which later
    // reads take first.
    void StartWatch();
    // Whether the server has answered so that sending is pointless: a reply that is no
    // success, or the end of the connection. Restarts the watch when there is too little to
    // tell or an interim reply went past.
    bool ServerAnswered();

    std::string Describe(const std::error_code& error) const;
    // What a read that ended with `error` gives: 0 at the end of the stream; throws on failure.
    std::size_t EndOfRead(const std::error_code& error);

    const std::chrono::milliseconds connectTimeout_;
    const std::chrono::milliseconds readTimeout_;
    EventLoop loop_;
    Resolver resolver_;
    asio::ip::tcp::socket socket_;
    std::unique_ptr<asio::ssl::context> tlsContext_;
    std::unique_ptr<TlsStream> tls_;
    std::string tlsHost_;
    Clock::time_point replyDeadline_ = Clock::time_point::max();
    bool truncated_ = false;
    bool requestWhole_ = false;
    bool endedOrderly_ =
        false;  // a read met the end of the stream  // the last Send wrote all of its request
    // The watch for a reply while the request goes out.
    bool watching_ = false;
    std::vector<char> watchBuffer_;
    std::string early_;          // reply bytes it took in, not yet read
    std::error_code earlyEnd_;   // how the stream ended under it (end of stream or failure)
    bool earlySettled_ = false;  // it found a final reply: nothing more to watch for
};

}  // namespace net
