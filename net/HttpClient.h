// Our HTTP/1.0 client. Each Post sends one body on a new connection: directly, through a proxy,
// or for https through the proxy's tunnel, with TLS. Reach goes as far as a Post goes before
// its request. The client keeps the run's cookies and the last status line, and an abort from
// any thread stops what is under way.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/ByteStream.h"
#include "common/MemoryStream.h"
#include "common/UploadError.h"
#include "net/Progress.h"

namespace net {

class CaCertificates;

struct ProxyParams {
    std::string ProxyServer;  // empty: connect directly
    int ProxyPort = 0;
    // Given to a proxy that asks who we are; both empty when none were given.
    std::string ProxyUsername;
    std::string ProxyPassword;
};

// What one post goes out with: the proxy and content type each send sets, and the limits.
struct PostSettings {
    ProxyParams proxy;
    std::string contentType;  // sent unchanged as the Content-Type header
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
    // Longest wait without any progress while sending or receiving.
    std::chrono::milliseconds readTimeout{std::chrono::seconds(120)};
    // Longest time the whole reply may take, counted from the end of the request, so that
    // a server trickling bytes cannot hold a send for ever.
    std::chrono::milliseconds replyTimeout{std::chrono::seconds(300)};
    // The authorities https trusts instead of the system's store; none: the system's store.
    std::shared_ptr<const CaCertificates> trusted;
};

class CookieJar;
class Connection;
class ProxyAuthenticator;
class ReplyReader;
struct ReplyHead;
struct Url;

// Whether a failed Post may be tried again without any risk of a second delivery: it failed
// before the first byte of its request was written, in a way that may pass (the name not
// found, the connection refused, timed out or unreachable, the proxy refusing the
// connection or the tunnel, a TLS handshake the peer broke off). Never a certificate that
// fails its check, nor an input file, nor anything after the request began, nor a proxy
// that asks who we are: what it wants does not change by waiting.
bool MayTryAgain(const UploadError& failure);

class HttpClient {
  public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Posts `body` (from its first byte) to `url`. On success the reply body is written to
    // `reply`; any failure throws UploadError with the user-facing message. A proxy that
    // answers 407 forwarded nothing: its challenge is answered once, on a new connection
    // that sends the request whole again.
    void Post(std::string_view url, const ByteStream& body, MemoryStream& reply,
              const PostSettings& settings = {}, const ProgressFn& progress = {});

    // Goes as far as a Post goes before its request: looks up the host (or the proxy),
    // connects, has the proxy open its tunnel (answering its challenge as a Post would) and
    // completes the TLS handshake, as the address asks, then closes without writing a byte
    // of a request. `passed` hears of each stage that passed, once; the first that fails
    // throws, with its route and stage, as in Post.
    void Reach(std::string_view url, const PostSettings& settings,
               const std::function<void(Stage)>& passed);

    // Status line of the most recent reply received in this run, without its line break.
    const std::string& ResponseText() const { return responseText_; }
    // How the last Post or Reach answered a proxy that asked who we are ("Basic", "Digest
    // SHA-256"); empty when no proxy asked.
    const std::string& ProxyScheme() const { return proxyScheme_; }

    // Safe from any thread: makes a Post under way fail promptly with "Operation aborted.".
    // When no Post is under way, the next one fails that way.
    void Abort();

  private:
    // The address's host and port, and the proxy's when one is set; a proxy port out of
    // range fails here.
    static Route RouteFor(const Url& url, const ProxyParams& proxy);
    // Connects along `route`, through the proxy's tunnel and TLS as the address asks;
    // `stage` follows the steps. False when the proxy asked who we are for the tunnel and
    // `auth` took its challenge: the caller tries again on a new connection.
    [[nodiscard]] bool Open(Connection& connection, const Url& url, const Route& route,
                            const PostSettings& settings, ProxyAuthenticator& auth, Stage& stage,
                            const std::function<void(Stage)>& passed = {});
    // Connects along `route`, sends the request and reads the reply. False when the proxy
    // asked who we are and `auth` took its challenge. `sent` tells whether the body began to
    // go out.
    [[nodiscard]] bool RunExchange(const Url& url, const Route& route, const ByteStream& body,
                                   MemoryStream& reply, const PostSettings& settings,
                                   const ProgressFn& progress, ProxyAuthenticator& auth,
                                   Stage& stage, bool& sent);
    // Sends the request on `connection` and reads the reply's head, also when the server
    // answered before it took the whole body; a success that came before the rest failed to
    // go out fails as FailureKind::EarlySuccess.
    ReplyHead SendRequest(Connection& connection, ReplyReader& reader, std::string_view head,
                          const ByteStream& body, const PostSettings& settings,
                          const ProgressFn& progress);
    // Asks the proxy on `connection` for a tunnel to the address's host; false when it asked
    // who we are and `auth` took its challenge.
    [[nodiscard]] bool OpenTunnel(Connection& connection, const Url& url, ProxyAuthenticator& auth);

    std::string responseText_;
    std::string proxyScheme_;
    std::unique_ptr<CookieJar> cookies_;
    std::atomic<bool> aborted_{false};
    struct Exchange;
    std::atomic<Exchange*> current_{nullptr};
    std::mutex exchangeLock_;  // keeps the exchange alive while Abort wakes it
};

}  // namespace net
