// Our HTTP/1.0 client. Each Post sends one body on a new connection: directly, through a proxy,
// or for https through the proxy's tunnel, with TLS. A proxy that asks who we are is answered
// on the connection it asked on, leg after leg, while that connection carries on. Reach goes
// as far as a Post goes before its request. The client keeps the run's cookies and the last
// status line, and an abort from any thread stops what is under way.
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
class ReplyReader;
struct ReplyHead;
struct Url;
namespace auth {
class ProxyAuthenticator;
}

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
    // `reply`; any failure throws UploadError with the user-facing message. A proxy's 407
    // forwarded nothing: its challenge is answered on the same connection when the proxy
    // kept it, else once on a new one, and the body goes with the leg that authenticates.
    // `progress` counts the body's bytes the peer acknowledged; `phase` hears of each step as
    // it begins (net/Progress.h); both are called on the posting thread.
    void Post(std::string_view url, const ByteStream& body, MemoryStream& reply,
              const PostSettings& settings = {}, const ProgressFn& progress = {},
              const PhaseFn& phase = {});
    // The same with the address parsed already (ParseUrl).
    void Post(const Url& url, const ByteStream& body, MemoryStream& reply,
              const PostSettings& settings = {}, const ProgressFn& progress = {},
              const PhaseFn& phase = {});

    // Goes as far as a Post goes before its request: looks up the host (or the proxy),
    // connects, has the proxy open its tunnel (answering its challenges as a Post would) and
    // completes the TLS handshake, as the address asks, then closes without writing a byte
    // of a request. `passed` hears of each stage that passed, once; the first that fails
    // throws, with its route and stage, as in Post.
    void Reach(std::string_view url, const PostSettings& settings,
               const std::function<void(Stage)>& passed);
    void Reach(const Url& url, const PostSettings& settings,
               const std::function<void(Stage)>& passed);

    // Status line of the most recent reply received in this run, without its line break.
    const std::string& ResponseText() const { return responseText_; }
    // How the last Post or Reach answered a proxy that asked who we are ("NTLM", "Digest
    // SHA-256"); empty when no proxy asked.
    const std::string& ProxyScheme() const { return proxyScheme_; }

    // Safe from any thread: makes a Post under way fail promptly with "Operation aborted."
    // (FailureKind::Aborted), and end its connection with a reset, so that no more of the
    // request reaches the peer. When the peer had acknowledged the whole body already, the
    // failure's Details().bodyDelivered says the service may have the upload. When no Post
    // is under way, the next one fails that way.
    void Abort();
    // Withdraws an abort that found no Post under way, so that the next one goes ahead. Call
    // it only when no Post is under way.
    void WithdrawAbort() { aborted_ = false; }

    struct Exchange;  // what one Post or Reach holds across its legs

  private:
    // The address's host and port, and the proxy's when one is set; a proxy port out of
    // range fails here.
    static Route RouteFor(const Url& url, const ProxyParams& proxy);
    // A new connection along `route` in `exchange`, through the proxy's tunnel and TLS as the
    // address asks; `stage` follows the steps and `passed` hears of each that passed.
    void Open(Exchange& exchange, const Url& url, const Route& route, const PostSettings& settings,
              auth::ProxyAuthenticator& auth, Stage& stage,
              const std::function<void(Stage)>& passed = {});
    // Looks up the host (or the proxy) and connects to it, replacing the exchange's connection.
    void Connect(Exchange& exchange, const Url& url, const Route& route,
                 const PostSettings& settings, Stage& stage,
                 const std::function<void(Stage)>& passed);
    // Asks the proxy for a tunnel to the address's host, answering its challenges.
    void OpenTunnel(Exchange& exchange, const Url& url, const Route& route,
                    const PostSettings& settings, auth::ProxyAuthenticator& auth, Stage& stage);
    // After a 407 whose challenge `auth` took, to a leg that sent `bodySent` bytes of body:
    // reads past its body and keeps the connection when it can carry the next leg; else
    // drops it, so that the next leg opens a new one, or fails when the conversation under
    // way was bound to it.
    void AfterChallenge(Exchange& exchange, ReplyReader& reader, const ReplyHead& head,
                        const auth::ProxyAuthenticator& auth, std::uint64_t bodySent);
    // The service's reply: its cookies kept, its body to `reply` when it is a success (or a
    // 401 the caller acts on); any other reply fails with its status line.
    void TakeReply(const Url& url, ReplyReader& reader, const ReplyHead& head, MemoryStream& reply);
    // Whether `failure` of a leg on a kept connection says the proxy had closed it before it
    // answered anything, so that the leg may go again on a new one.
    bool KeptConnectionGone(Exchange& exchange, const ReplyReader& reader,
                            const UploadError& failure) const;
    // Drops the exchange's connection, so that the next leg opens a new one; fails when the
    // conversation under way was bound to it.
    void DropConnection(Exchange& exchange, const auth::ProxyAuthenticator& auth);
    // Sends the request on the exchange's connection and reads the reply's head, also when
    // the server answered before it took the whole body; a success that came before the rest
    // failed to go out fails as FailureKind::EarlySuccess.
    ReplyHead SendRequest(Exchange& exchange, ReplyReader& reader, std::string_view head,
                          const ByteStream& body, const PostSettings& settings,
                          const ProgressFn& progress);
    enum class Leg {
        Answered,        // the service's reply went to the caller
        Challenged,      // the proxy's 407, taken by the authenticator
        ConnectionGone,  // the kept connection was closed before the proxy answered
    };
    // One leg of a Post on the exchange's connection.
    [[nodiscard]] Leg PostLeg(Exchange& exchange, const Url& url, const ByteStream& body,
                              MemoryStream& reply, const PostSettings& settings,
                              const ProgressFn& progress, auth::ProxyAuthenticator& auth,
                              bool proxyForwards);

    std::string responseText_;
    std::string proxyScheme_;
    std::unique_ptr<CookieJar> cookies_;
    std::atomic<bool> aborted_{false};
    std::atomic<Exchange*> current_{nullptr};
    std::mutex exchangeLock_;  // keeps the exchange's connection alive while Abort wakes it
};

}  // namespace net
