// One connection of the HTTP client (TCP, then TLS when asked), driven by Asio: every step
// waits with a deadline (connect time-out, or read time-out as the longest stall) and gives
// way to an abort.
#pragma once

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/ByteStream.h"
#include "common/UploadError.h"
#include "net/ByteSource.h"
#include "net/Progress.h"

namespace net {

class CaCertificates;

// The order in which a connect tries a host's addresses, given in the system's order: the
// two families by turns, beginning with the family of the first (RFC 8305).
std::vector<asio::ip::tcp::endpoint> InterleaveFamilies(
    std::span<const asio::ip::tcp::endpoint> endpoints);

class Connection final : public ByteSource {
  public:
    using Clock = std::chrono::steady_clock;
    // How long an attempt to connect has to itself before the next address is tried beside it.
    static constexpr std::chrono::milliseconds kAttemptDelay{250};

    Connection(const std::atomic<bool>& aborted, std::chrono::milliseconds connectTimeout,
               std::chrono::milliseconds readTimeout);
    ~Connection() override;

    // The addresses of `host` (a numeric one as it is); "Host not found." when it has none.
    std::vector<asio::ip::tcp::endpoint> Resolve(const std::string& host, std::uint16_t port,
                                                 Clock::time_point deadline);
    // Connects as dual-stack clients do (RFC 8305), so that an address that never answers
    // costs a moment, not the whole time-out: tries `endpoints` in InterleaveFamilies' order,
    // starting the next attempt beside those under way after kAttemptDelay, or at once when
    // one fails. The first to connect wins; the others are closed. When all fail, throws what
    // the last one gave, with the number of addresses tried when there were several.
    void Connect(const std::vector<asio::ip::tcp::endpoint>& endpoints, Clock::time_point deadline);
    // Sends `head`, then `body`, in large blocks of copies: texts copied, files read, so the
    // bytes that go out are the bytes read. Before the block that ends the body, once the
    // files' last bytes were read, the body confirms that its files are unchanged; a writer
    // waiting for one of them stops the send at once (see ConnectionSend.cpp). Meanwhile a reply
    // is watched for: a server that answers with anything but a success ends the send early,
    // and its reply is read as usual. Time-outs, aborts and input failures throw; a socket
    // failure is returned so the caller can still look for a reply the server sent before it
    // stopped reading.
    [[nodiscard]] std::error_code Send(std::string_view head, const ByteStream& body,
                                       const ProgressFn& progress);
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
    // Whether the peer has closed the connection already, as far as it has said by now.
    bool PeerClosed();
    // The failure for an error returned by Send, with its user-facing message.
    UploadError Failure(const std::error_code& error) const;

    // Safe from any thread: wakes a waiting step so it notices the abort.
    void Wake();

  private:
    struct Resolution;
    struct Race;
    using Handler = std::function<void(const std::error_code&, std::size_t)>;
    enum class Written { All, Answered, Failed };
    static constexpr const char* kAborted = "Operation aborted.";
    static constexpr const char* kReadTimedOut = "Read timed out.";

    // Writes all of `bytes`, waiting while the socket is full: Answered when the server
    // answered first, so the rest need not go out; Failed with the socket's failure. `bytes`
    // keeps what did not go out.
    Written WriteAll(std::span<const std::byte>& bytes, const ByteStream& body,
                     std::error_code& failure);
    // Waits until the socket takes more: false when the server answered first; throws when
    // a writer waits for one of the body's files, on time-out and on abort.
    bool AwaitWritable(const ByteStream& body);
    // Reads what the server sends while the request goes out into `early_`, which later
    // reads take first.
    void StartWatch();
    // Whether the server has answered so that sending is pointless: a reply that is no
    // success, or the end of the connection. Restarts the watch when there is too little to
    // tell or an interim reply went past.
    bool ServerAnswered();

    std::string Describe(const std::error_code& error) const;

    // Starts attempts as Connect says until one connects, all have failed (returns without
    // a winner), the deadline passes or the connection is aborted (throws).
    void RunRace(Race& race, Clock::time_point deadline);
    // Starts the race's next attempt beside those under way.
    void StartAttempt(Race& race);
    static void LookUp(const std::shared_ptr<Resolution>& state, const std::string& host,
                       std::uint16_t port);
    // Starts an operation through `start` and runs the loop until it completes, the
    // deadline passes (throws `timeoutMessage`) or the exchange is aborted.
    std::pair<std::error_code, std::size_t> Await(const std::function<void(Handler)>& start,
                                                  Clock::time_point deadline,
                                                  const char* timeoutMessage);
    // Runs the loop until `done` holds, looking at it at least every `recheck`. On time-out
    // or abort every operation under way is cancelled and finished before it throws.
    void RunUntil(const std::function<bool()>& done, Clock::time_point deadline,
                  const char* timeoutMessage, Clock::duration recheck = std::chrono::hours(1));
    // Cancels the operations under way and runs their handlers.
    void CancelAll();
    // What a read that ended with `error` gives: 0 at the end of the stream; throws on failure.
    std::size_t EndOfRead(const std::error_code& error);

    const std::atomic<bool>& aborted_;
    const std::chrono::milliseconds connectTimeout_;
    const std::chrono::milliseconds readTimeout_;
    asio::io_context io_;
    asio::ip::tcp::socket socket_;
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> racing_;  // the attempts of Connect
    std::unique_ptr<asio::ssl::context> tlsContext_;
    std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket&>> tls_;
    std::string tlsHost_;
    Clock::time_point replyDeadline_ = Clock::time_point::max();
    bool truncated_ = false;
    bool requestWhole_ = false;  // the last Send wrote all of its request
    int pending_ = 0;            // operations started and not yet finished
    // The watch for a reply while the request goes out.
    bool watching_ = false;
    std::vector<char> watchBuffer_;
    std::string early_;          // reply bytes it took in, not yet read
    std::error_code earlyEnd_;   // how the stream ended under it (end of stream or failure)
    bool earlySettled_ = false;  // it found a final reply: nothing more to watch for
    std::mutex resolvingLock_;
    std::shared_ptr<Resolution> resolving_;
};

}  // namespace net
