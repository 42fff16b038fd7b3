#include "net/HttpClient.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "common/AsciiText.h"
#include "common/PrintableText.h"
#include "common/UploadError.h"
#include "net/Connection.h"
#include "net/CookieJar.h"
#include "net/ReplyReader.h"
#include "net/RequestHead.h"
#include "net/SocketError.h"
#include "net/Url.h"
#include "net/auth/Challenge.h"
#include "net/auth/ProxyAuthenticator.h"

namespace net {

// What one Post or Reach holds across the legs of a proxy's handshake: the connection under
// way, replaced when the proxy closes it.
struct HttpClient::Exchange {
    std::optional<Connection> connection;
    bool kept = false;         // the connection carried a 407 before, and the proxy kept it
    bool bodyWentOut = false;  // a leg has sent the body: another sends it from its start again
    // The leg under way carries the body, and no proxy said that it forwarded nothing.
    bool bodyLeg = false;
    PhaseFn phase;

    void Began(Phase step) const {
        if (phase) phase(step);
    }
};

namespace {

bool OffersBasic(const ReplyHead& head) {
    const std::vector<std::string_view> values = head.Headers("WWW-Authenticate");
    const std::vector<auth::Challenge> challenges = auth::ParseChallenges(values);
    return !auth::ChallengesOf(challenges, "Basic").empty();
}

// The longest 407 page read past to keep its connection; a longer one costs a new connection.
constexpr std::uint64_t kChallengePageLimit = 1024 * 1024;
// The most body a leg may have sent for its connection to carry the next one. A proxy may
// answer 407 before it has read the body, say it keeps the connection and then lose count
// of the rest (squid, past 64 KiB, takes the next leg for body and never answers it).
constexpr std::uint64_t kKeptAfterBodyLimit = 16 * 1024;

auth::Identity IdentityFor(const ProxyParams& proxy) {
    return {.user = proxy.ProxyUsername,
            .password = proxy.ProxyPassword,
            .proxyHost = proxy.ProxyServer};
}

// A 2xx that is no redirection.
bool IsSuccess(const ReplyHead& head) {
    return head.status >= 200 && head.status < 300 && !head.Header("Location");
}

// Whether the body goes to the caller: a plain success, or a 401 the caller can act on
// because the address named a user.
bool BodyGoesToCaller(const ReplyHead& head, const Url& url) {
    if (IsSuccess(head)) return true;
    return head.status == 401 && url.HasCredentials() && OffersBasic(head);
}

// A success that came while the body went out, and then the rest could not go out: the
// write's failure, and how far the body had come.
UploadError AnsweredEarly(const UploadError& broken, std::uint64_t sent, std::uint64_t size) {
    return UploadError(FailureKind::EarlySuccess,
                       std::string(broken.what()) +
                           "\r\nThe service answered before it had the whole upload: " +
                           std::to_string(sent) + " of " + std::to_string(size) +
                           " bytes went out.",
                       broken.Cause())
        .WithDetails({.bodySent = sent, .bodySize = size});
}

// A Post stopped under way ends its connection with a reset, so that the system sends no
// more of the request than it has; when the peer had acknowledged the whole body, the
// failure says the service may have it.
void EndStopped(HttpClient::Exchange& exchange, UploadError& failure) {
    if (!exchange.connection) return;
    if (failure.Kind() == FailureKind::Aborted && exchange.bodyLeg &&
        exchange.connection->RequestAcknowledged())
        failure.SetBodyDelivered();
    exchange.connection->Reset();
}

}  // namespace

// Decides by how far the attempt came, as a repeat is harmless only while the service has not had
// the request. A failure without a stage is not repeated; Post and Reach set the stage in their
// catch blocks.
bool MayTryAgain(const UploadError& failure) {
    if (failure.Kind() != FailureKind::Connection || !failure.Stage()) return false;
    const std::error_code cause = failure.Cause();
    const bool timedOut = cause == std::errc::timed_out;
    switch (*failure.Stage()) {
        case Stage::Resolve:
            return cause == Cause::HostNotFound || timedOut;
        case Stage::Connect:
            return timedOut || cause == std::errc::connection_refused ||
                   cause == std::errc::network_unreachable ||
                   cause == std::errc::host_unreachable || cause == std::errc::network_down;
        case Stage::Tunnel:
            // Whatever the proxy said or did, the request never reached the service.
            return true;
        case Stage::Tls:
            // A certificate that fails its check fails again; a peer that broke off may not.
            return timedOut || cause == asio::error::eof ||
                   cause == asio::ssl::error::stream_truncated ||
                   cause == std::errc::connection_reset;
        // The service may already have taken in some or all of the body, so a repeat could deliver
        // the upload twice.
        case Stage::Request:
            return false;
    }
    return false;
}

HttpClient::HttpClient() : cookies_(std::make_unique<CookieJar>()) {}

// Defaulted here, where CookieJar and Exchange are complete types: a std::unique_ptr cannot delete
// an incomplete one.
HttpClient::~HttpClient() = default;

void HttpClient::Abort() {
    aborted_ = true;
    std::lock_guard guard(exchangeLock_);
    if (Exchange* exchange = current_.load(); exchange && exchange->connection)
        exchange->connection->Wake();
}

Route HttpClient::RouteFor(const Url& url, const ProxyParams& proxy) {
    Route route;
    route.host = url.host;
    route.port = url.port;
    route.scheme = url.secure ? "https" : "http";
    if (proxy.ProxyServer.empty()) return route;
    // Checked before the cast to 16 bits, which would silently turn 70000 into 70000 - 65536 =
    // 4464. Without a proxy server the port is not looked at.
    if (proxy.ProxyPort < 1 || proxy.ProxyPort > 65535)
        throw UploadError(FailureKind::ProxyPort,
                          "Proxy port " + std::to_string(proxy.ProxyPort) + " is out of range");
    route.proxyHost = proxy.ProxyServer;
    route.proxyPort = static_cast<std::uint16_t>(proxy.ProxyPort);
    return route;
}

namespace {

// While it lives, Abort reaches the exchange's connection.
class Registration {
  public:
    Registration(std::mutex& lock, std::atomic<HttpClient::Exchange*>& current,
                 HttpClient::Exchange& exchange)
        : lock_(lock), current_(current) {
        std::lock_guard guard(lock_);
        current_ = &exchange;
    }
    ~Registration() {
        std::lock_guard guard(lock_);
        current_ = nullptr;
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

  private:
    std::mutex& lock_;
    std::atomic<HttpClient::Exchange*>& current_;
};

}  // namespace

void HttpClient::Post(std::string_view address, const ByteStream& body, MemoryStream& reply,
                      const PostSettings& settings, const ProgressFn& progress,
                      const PhaseFn& phase) {
    Post(ParseUrl(address), body, reply, settings, progress, phase);
}

void HttpClient::Post(const Url& url, const ByteStream& body, MemoryStream& reply,
                      const PostSettings& settings, const ProgressFn& progress,
                      const PhaseFn& phase) {
    // An abort counts for the Post under way, or for the next one when none is.
    struct AbortReset {
        std::atomic<bool>& aborted;
        ~AbortReset() { aborted = false; }
    } abortReset{aborted_};

    const Route route = RouteFor(url, settings.proxy);
    // Inside a tunnel the request is the same as on a direct connection.
    const bool proxyForwards = !route.proxyHost.empty() && !url.secure;
    auth::ProxyAuthenticator auth(IdentityFor(settings.proxy), proxyForwards ? "POST" : "CONNECT",
                                  proxyForwards ? PostTarget(url, true) : ConnectTarget(url));
    proxyScheme_.clear();
    Exchange exchange;
    exchange.phase = phase;
    const Registration registration(exchangeLock_, current_, exchange);
    Stage stage = Stage::Resolve;
    try {
        for (;;) {
            if (!exchange.connection) Open(exchange, url, route, settings, auth, stage);
            stage = Stage::Request;
            switch (PostLeg(exchange, url, body, reply, settings, progress, auth, proxyForwards)) {
                case Leg::Answered:
                    return;
                case Leg::Challenged:
                    break;
                case Leg::ConnectionGone:
                    DropConnection(exchange, auth);
                    break;
            }
        }
    } catch (UploadError& failure) {
        failure.SetRoute(route);
        failure.SetStage(stage);
        if (aborted_) EndStopped(exchange, failure);
        throw;
    }
}

HttpClient::Leg HttpClient::PostLeg(Exchange& exchange, const Url& url, const ByteStream& body,
                                    MemoryStream& reply, const PostSettings& settings,
                                    const ProgressFn& progress, auth::ProxyAuthenticator& auth,
                                    bool proxyForwards) {
    // A leg that only opens the proxy's handshake goes without the body: the proxy could
    // forward it, and the service must never take an empty upload for the day's.
    const bool carriesBody = !proxyForwards || auth.LegCarriesBody();
    const MemoryStream nothing;
    const ByteStream& sent = carriesBody ? body : nothing;
    const std::string head =
        PostHead(url, {.viaProxy = proxyForwards,
                       .contentType = settings.contentType,
                       .contentLength = sent.Size(),
                       .cookies = cookies_->CookieHeader(url),
                       .proxyAuthorization = proxyForwards ? auth.Authorization() : ""});
    if (carriesBody && exchange.bodyWentOut) body.Restarted();
    exchange.bodyWentOut |= carriesBody;
    exchange.bodyLeg = carriesBody;
    ReplyReader reader(*exchange.connection);
    std::optional<ReplyHead> answer;
    try {
        exchange.Began(Phase::Send);
        answer =
            SendRequest(exchange, reader, head, sent, settings, carriesBody ? progress : nullptr);
    } catch (const UploadError& failure) {
        if (!KeptConnectionGone(exchange, reader, failure)) throw;
        return Leg::ConnectionGone;
    }
    const ReplyHead& replyHead = *answer;
    responseText_ = replyHead.statusLine;
    // The proxy's own answer: it forwarded nothing to the service.
    if (proxyForwards && replyHead.status == 407) {
        exchange.bodyLeg = false;
        auth.Take(replyHead);
        proxyScheme_ = auth.SchemeName();
        AfterChallenge(exchange, reader, replyHead, auth, sent.Size());
        return Leg::Challenged;
    }
    proxyScheme_ = auth.SchemeName();
    if (!carriesBody)
        throw UploadError(FailureKind::ProxyAuth,
                          "The proxy forwarded the empty request that opens the " +
                              auth.SchemeName() + " handshake, and answered " +
                              PrintableText(replyHead.statusLine) +
                              ": the day's files were not sent",
                          Cause::ProxyForwardedHandshake)
            .WithDetails({.scheme = auth.SchemeName()});
    TakeReply(url, reader, replyHead, reply);
    return Leg::Answered;
}

void HttpClient::TakeReply(const Url& url, ReplyReader& reader, const ReplyHead& head,
                           MemoryStream& reply) {
    for (const std::string_view setCookie : head.Headers("Set-Cookie"))
        cookies_->Store(url, setCookie);
    if (head.statusLine.empty())
        throw UploadError(FailureKind::Reply,
                          "The server's reply begins with an empty status line");
    if (!BodyGoesToCaller(head, url))
        throw UploadError(FailureKind::Reply, PrintableText(head.statusLine));
    reader.ReadBody(head, reply);
}

bool HttpClient::KeptConnectionGone(Exchange& exchange, const ReplyReader& reader,
                                    const UploadError& failure) const {
    // A proxy may close a kept connection, idle to it, the moment we take it up again: it
    // ends it in order before it answers anything, and acts on nothing that came after. One
    // that resets it broke off a request it may have passed on in part: that failure stands.
    const bool broken =
        failure.Kind() == FailureKind::Connection || failure.Kind() == FailureKind::Reply;
    return exchange.kept && !aborted_ && broken && !reader.Started() &&
           failure.Cause() != std::errc::timed_out && exchange.connection->PeerEndedOrderly();
}

void HttpClient::DropConnection(Exchange& exchange, const auth::ProxyAuthenticator& auth) {
    {
        std::lock_guard guard(exchangeLock_);
        exchange.connection.reset();
        exchange.kept = false;
    }
    if (auth.BoundToConnection())
        throw UploadError(FailureKind::ProxyAuth,
                          "The proxy closed the connection during the " + auth.SchemeName() +
                              " handshake, which must go on on one connection",
                          Cause::ProxyAuthConnectionClosed)
            .WithDetails({.scheme = auth.SchemeName()});
}

void HttpClient::AfterChallenge(Exchange& exchange, ReplyReader& reader, const ReplyHead& head,
                                const auth::ProxyAuthenticator& auth, std::uint64_t bodySent) {
    Connection& connection = *exchange.connection;
    const bool carriesOn = bodySent <= kKeptAfterBodyLimit && connection.CarriesOn() &&
                           head.KeepsConnection() && reader.SkipBody(head, kChallengePageLimit) &&
                           reader.AtMessageEnd() && !connection.PeerClosed();
    if (carriesOn) {
        exchange.kept = true;
        return;
    }
    DropConnection(exchange, auth);
}

void HttpClient::Reach(std::string_view address, const PostSettings& settings,
                       const std::function<void(Stage)>& passed) {
    Reach(ParseUrl(address), settings, passed);
}

void HttpClient::Reach(const Url& url, const PostSettings& settings,
                       const std::function<void(Stage)>& passed) {
    const Route route = RouteFor(url, settings.proxy);
    auth::ProxyAuthenticator auth(IdentityFor(settings.proxy), "CONNECT", ConnectTarget(url));
    proxyScheme_.clear();
    Exchange exchange;
    const Registration registration(exchangeLock_, current_, exchange);
    Stage stage = Stage::Resolve;
    try {
        Open(exchange, url, route, settings, auth, stage, passed);
    } catch (UploadError& failure) {
        failure.SetRoute(route);
        failure.SetStage(stage);
        throw;
    }
}

void HttpClient::Connect(Exchange& exchange, const Url& url, const Route& route,
                         const PostSettings& settings, Stage& stage,
                         const std::function<void(Stage)>& passed) {
    {
        std::lock_guard guard(exchangeLock_);
        exchange.connection.emplace(aborted_, settings.connectTimeout, settings.readTimeout);
    }
    Connection& connection = *exchange.connection;
    const bool viaProxy = !route.proxyHost.empty();
    const auto deadline = Connection::Clock::now() + settings.connectTimeout;
    stage = Stage::Resolve;
    exchange.Began(Phase::Resolve);
    const auto endpoints = viaProxy ? connection.Resolve(route.proxyHost, route.proxyPort, deadline)
                                    : connection.Resolve(url.HostName(), url.port, deadline);
    if (passed) passed(Stage::Resolve);
    stage = Stage::Connect;
    exchange.Began(Phase::Connect);
    connection.Connect(endpoints, deadline);
    if (passed) passed(Stage::Connect);
}

void HttpClient::Open(Exchange& exchange, const Url& url, const Route& route,
                      const PostSettings& settings, auth::ProxyAuthenticator& auth, Stage& stage,
                      const std::function<void(Stage)>& passed) {
    Connect(exchange, url, route, settings, stage, passed);
    if (!url.secure) return;
    if (!route.proxyHost.empty()) {
        stage = Stage::Tunnel;
        exchange.Began(Phase::Tunnel);
        OpenTunnel(exchange, url, route, settings, auth, stage);
        if (passed) passed(Stage::Tunnel);
    }
    stage = Stage::Tls;
    exchange.Began(Phase::Tls);
    exchange.connection->StartTls(url.HostName(), settings.trusted.get());
    if (passed) passed(Stage::Tls);
}

void HttpClient::OpenTunnel(Exchange& exchange, const Url& url, const Route& route,
                            const PostSettings& settings, auth::ProxyAuthenticator& auth,
                            Stage& stage) {
    for (;;) {
        if (!exchange.connection) {
            Connect(exchange, url, route, settings, stage, {});
            stage = Stage::Tunnel;
            exchange.Began(Phase::Tunnel);
        }
        Connection& connection = *exchange.connection;
        const std::string head = ConnectHead(url, auth.Authorization());
        ReplyReader reader(connection);
        std::optional<ReplyHead> answer;
        try {
            if (const std::error_code error = connection.Send(head, MemoryStream(), {}))
                throw connection.Failure(error);
            answer = reader.ReadHead();
        } catch (const UploadError& failure) {
            if (!KeptConnectionGone(exchange, reader, failure)) throw;
            DropConnection(exchange, auth);
            continue;
        }
        const ReplyHead& replyHead = *answer;
        responseText_ = replyHead.statusLine;
        if (replyHead.status == 407) {
            auth.Take(replyHead);
            proxyScheme_ = auth.SchemeName();
            AfterChallenge(exchange, reader, replyHead, auth, 0);
            continue;
        }
        proxyScheme_ = auth.SchemeName();
        if (replyHead.status < 200 || replyHead.status >= 300) {
            throw UploadError(FailureKind::Connection, replyHead.statusLine.empty()
                                                           ? "The proxy refused the tunnel"
                                                           : PrintableText(replyHead.statusLine));
        }
        return;
    }
}

ReplyHead HttpClient::SendRequest(Exchange& exchange, ReplyReader& reader, std::string_view head,
                                  const ByteStream& body, const PostSettings& settings,
                                  const ProgressFn& progress) {
    Connection& connection = *exchange.connection;
    std::uint64_t bodySent = 0;
    const auto counted = [&](std::uint64_t sent, std::uint64_t total) {
        bodySent = sent;
        if (progress) progress(sent, total);
    };
    const std::error_code error = connection.Send(head, body, counted);
    connection.LimitReply(settings.replyTimeout);
    if (!error) {
        exchange.Began(Phase::Reply);
        return reader.ReadHead();
    }
    // A server that refuses the upload (413, 500...) may answer and close before it has read
    // the whole body; its answer says more than the broken connection does.
    ReplyHead replyHead;
    try {
        replyHead = reader.ReadHead();
    } catch (const UploadError&) {
        if (aborted_) throw;
        throw connection.Failure(error);
    }
    if (!IsSuccess(replyHead)) return replyHead;
    // A success counts for the whole body only: the rest of it never reached the service.
    responseText_ = replyHead.statusLine;
    throw AnsweredEarly(connection.Failure(error), bodySent, body.Size());
}

}  // namespace net
