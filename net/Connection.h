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

class Connection final : public ByteSource {
  public:
    using Clock = std::chrono::steady_clock;

    Connection(const std::atomic<bool>& aborted, std::chrono::milliseconds connectTimeout,
               std::chrono::milliseconds readTimeout);
    ~Connection() override;

    // The addresses of `host` (a numeric one as it is); "Host not found." when it has none.
    std::vector<asio::ip::tcp::endpoint> Resolve(const std::string& host, std::uint16_t port,
                                                 Clock::time_point deadline);
    // Connects to the first of `endpoints` that takes the connection.
    void Connect(const std::vector<asio::ip::tcp::endpoint>& endpoints, Clock::time_point deadline);
    // Sends `head`, then `body` straight from where its pieces lie: memory in as few writes
    // as the system accepts, files from the page cache by sendfile. Before the last piece
    // the body confirms that its files are unchanged. Time-outs, aborts and input failures
    // throw; a socket failure is returned so the caller can still look for a reply the
    // server sent before it stopped reading.
    [[nodiscard]] std::error_code Send(std::string_view head, const ByteStream& body,
                                       const ProgressFn& progress);
    // Turns the connection into TLS: sends `host` as server name, verifies the chain against
    // the system's trust store and the certificate's names against `host`.
    void StartTls(const std::string& host);
    // From now on, reads fail with "Read timed out." once `limit` has passed, however
    // steadily bytes arrive.
    void LimitReply(std::chrono::milliseconds limit);
    std::size_t ReadSome(std::span<char> into) override;
    // A TLS stream that ended without close_notify may have been cut short by anybody.
    void ConfirmEnd() override;
    // The failure for an error returned by Send, with its user-facing message.
    UploadError Failure(const std::error_code& error) const;

    // Safe from any thread: wakes a waiting step so it notices the abort.
    void Wake();

  private:
    struct Resolution;
    using Handler = std::function<void(const std::error_code&, std::size_t)>;

    // Send over TLS: records sealed in batches, written to the socket in large pieces.
    std::error_code SendSealed(std::string_view head, const ByteStream& body,
                               const ProgressFn& progress);
    // Writes what is left of `head`, then `bytes`; either may be empty.
    std::error_code SendBytes(std::string_view& head, std::span<const std::byte> bytes,
                              const std::function<void(std::size_t)>& sent);
    // Sends the first `size` bytes of the file `fd`, by sendfile where the file allows it.
    std::error_code SendFile(int fd, std::uint64_t size, const ByteStream& body,
                             const std::function<void(std::size_t)>& sent);

    std::string Describe(const std::error_code& error) const;

    static void LookUp(const std::shared_ptr<Resolution>& state, const std::string& host,
                       std::uint16_t port);
    // Starts an operation through `start` and runs the loop until it completes, the
    // deadline passes (throws `timeoutMessage`) or the exchange is aborted.
    std::pair<std::error_code, std::size_t> Await(const std::function<void(Handler)>& start,
                                                  Clock::time_point deadline,
                                                  const char* timeoutMessage);

    const std::atomic<bool>& aborted_;
    const std::chrono::milliseconds connectTimeout_;
    const std::chrono::milliseconds readTimeout_;
    asio::io_context io_;
    asio::ip::tcp::socket socket_;
    std::unique_ptr<asio::ssl::context> tlsContext_;
    std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket&>> tls_;
    std::string tlsHost_;
    Clock::time_point replyDeadline_ = Clock::time_point::max();
    bool truncated_ = false;
    std::mutex resolvingLock_;
    std::shared_ptr<Resolution> resolving_;
};

}  // namespace net
