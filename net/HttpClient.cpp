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
#include "net/ProxyAuth.h"
#include "net/ReplyReader.h"
#include "net/RequestHead.h"
#include "net/SocketError.h"
#include "net/Url.h"

namespace net {

struct HttpClient::Exchange {
    Connection connection;
};

namespace {

bool OffersBasic(const ReplyHead& head) {
    for (std::string_view offer : head.Headers("WWW-Authenticate")) {
        offer.remove_prefix(std::min(offer.find_first_not_of(' '), offer.size()));
        if (EqualsIgnoringCase(offer.substr(0, offer.find_first_of(" ,")), "basic")) return true;
    }
    return false;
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
    UploadError failure(
        FailureKind::EarlySuccess,
        std::string(broken.what()) + "\r\nThe service answered before it had the whole upload: " +
            std::to_string(sent) + " of " + std::to_string(size) + " bytes went out.",
        broken.Cause());
    failure.SetBodySent(sent, size);
    return failure;
}

}  // namespace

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
        case Stage::Request:
            return false;
    }
    return false;
}

HttpClient::HttpClient() : cookies_(std::make_unique<CookieJar>()) {}

HttpClient::~HttpClient() = default;

void HttpClient::Abort() {
    aborted_ = true;
    std::lock_guard guard(exchangeLock_);
    if (Exchange* exchange = current_.load()) exchange->connection.Wake();
}

bool HttpClient::OpenTunnel(Connection& connection, const Url& url, ProxyAuthenticator& auth) {
    const std::string head = ConnectHead(url, auth.Authorization("CONNECT", ConnectTarget(url)));
    if (const std::error_code error = connection.Send(head, MemoryStream(), {}))
        throw connection.Failure(error);
    ReplyReader reader(connection);
    const ReplyHead replyHead = reader.ReadHead();
    if (replyHead.status == 407) {
        responseText_ = replyHead.statusLine;
        auth.Take(replyHead);
        return false;
    }
    if (replyHead.status < 200 || replyHead.status >= 300) {
        responseText_ = replyHead.statusLine;
        throw UploadError(FailureKind::Connection, replyHead.statusLine.empty()
                                                       ? "The proxy refused the tunnel"
                                                       : PrintableText(replyHead.statusLine));
    }
    return true;
}

Route HttpClient::RouteFor(const Url& url, const ProxyParams& proxy) {
    Route route;
    route.host = url.host;
    route.port = url.port;
    route.scheme = url.secure ? "https" : "http";
    if (proxy.ProxyServer.empty()) return route;
    if (proxy.ProxyPort < 1 || proxy.ProxyPort > 65535)
        throw UploadError(FailureKind::ProxyPort,
                          "Proxy port " + std::to_string(proxy.ProxyPort) + " is out of range");
    route.proxyHost = proxy.ProxyServer;
    route.proxyPort = static_cast<std::uint16_t>(proxy.ProxyPort);
    return route;
}

void HttpClient::Post(std::string_view address, const ByteStream& body, MemoryStream& reply,
                      const PostSettings& settings, const ProgressFn& progress) {
    // An abort counts for the Post under way, or for the next one when none is.
    struct AbortReset {
        std::atomic<bool>& aborted;
        ~AbortReset() { aborted = false; }
    } abortReset{aborted_};

    const Url url = ParseUrl(address);
    const Route route = RouteFor(url, settings.proxy);
    ProxyAuthenticator auth(settings.proxy.ProxyUsername, settings.proxy.ProxyPassword);
    proxyScheme_.clear();
    bool sent = false;
    for (;;) {
        Stage stage = Stage::Resolve;
        try {
            if (sent) body.Restarted();
            sent = false;
            const bool done =
                RunExchange(url, route, body, reply, settings, progress, auth, stage, sent);
            proxyScheme_ = auth.Scheme();
            if (done) return;
        } catch (UploadError& failure) {
            failure.SetRoute(route);
            failure.SetStage(stage);
            throw;
        }
    }
}

void HttpClient::Reach(std::string_view address, const PostSettings& settings,
                       const std::function<void(Stage)>& passed) {
    const Url url = ParseUrl(address);
    const Route route = RouteFor(url, settings.proxy);
    ProxyAuthenticator auth(settings.proxy.ProxyUsername, settings.proxy.ProxyPassword);
    proxyScheme_.clear();
    // A second try passes the stages of the first again: each is told once.
    std::optional<Stage> told;
    const auto once = [&](Stage stage) {
        if (told && *told >= stage) return;
        told = stage;
        if (passed) passed(stage);
    };
    for (;;) {
        Stage stage = Stage::Resolve;
        try {
            Connection connection(aborted_, settings.connectTimeout, settings.readTimeout);
            const bool done = Open(connection, url, route, settings, auth, stage, once);
            proxyScheme_ = auth.Scheme();
            if (done) return;
        } catch (UploadError& failure) {
            failure.SetRoute(route);
            failure.SetStage(stage);
            throw;
        }
    }
}

bool HttpClient::Open(Connection& connection, const Url& url, const Route& route,
                      const PostSettings& settings, ProxyAuthenticator& auth, Stage& stage,
                      const std::function<void(Stage)>& passed) {
    const auto reached = [&](Stage next) {
        if (passed) passed(stage);
        stage = next;
    };
    const bool viaProxy = !route.proxyHost.empty();
    const auto deadline = Connection::Clock::now() + settings.connectTimeout;
    stage = Stage::Resolve;
    const auto endpoints = viaProxy ? connection.Resolve(route.proxyHost, route.proxyPort, deadline)
                                    : connection.Resolve(url.HostName(), url.port, deadline);
    reached(Stage::Connect);
    connection.Connect(endpoints, deadline);
    if (!url.secure) {
        reached(Stage::Request);
        return true;
    }
    if (viaProxy) {
        reached(Stage::Tunnel);
        if (!OpenTunnel(connection, url, auth)) return false;
    }
    reached(Stage::Tls);
    connection.StartTls(url.HostName(), settings.trusted.get());
    reached(Stage::Request);
    return true;
}

bool HttpClient::RunExchange(const Url& url, const Route& route, const ByteStream& body,
                             MemoryStream& reply, const PostSettings& settings,
                             const ProgressFn& progress, ProxyAuthenticator& auth, Stage& stage,
                             bool& sent) {
    // Inside a tunnel the request is the same as on a direct connection.
    const bool proxyForwards = !route.proxyHost.empty() && !url.secure;
    const std::string head =
        PostHead(url, {.viaProxy = proxyForwards,
                       .contentType = settings.contentType,
                       .contentLength = body.Size(),
                       .cookies = cookies_->CookieHeader(url),
                       .proxyAuthorization = proxyForwards
                                                 ? auth.Authorization("POST", PostTarget(url, true))
                                                 : std::string()});

    Exchange exchange{Connection(aborted_, settings.connectTimeout, settings.readTimeout)};
    {
        std::lock_guard guard(exchangeLock_);
        current_ = &exchange;
    }
    struct Unregister {
        HttpClient& client;
        ~Unregister() {
            std::lock_guard guard(client.exchangeLock_);
            client.current_ = nullptr;
        }
    } unregister{*this};

    Connection& connection = exchange.connection;
    if (!Open(connection, url, route, settings, auth, stage)) return false;
    ReplyReader reader(connection);
    sent = true;
    const ReplyHead replyHead = SendRequest(connection, reader, head, body, settings, progress);
    responseText_ = replyHead.statusLine;
    // The proxy's own answer: it forwarded nothing to the service.
    if (proxyForwards && replyHead.status == 407) {
        auth.Take(replyHead);
        return false;
    }
    for (const std::string_view setCookie : replyHead.Headers("Set-Cookie"))
        cookies_->Store(url, setCookie);
    if (replyHead.statusLine.empty())
        throw UploadError(FailureKind::Reply,
                          "The server's reply begins with an empty status line");
    if (!BodyGoesToCaller(replyHead, url))
        throw UploadError(FailureKind::Reply, PrintableText(replyHead.statusLine));
    reader.ReadBody(replyHead, reply);
    return true;
}

ReplyHead HttpClient::SendRequest(Connection& connection, ReplyReader& reader,
                                  std::string_view head, const ByteStream& body,
                                  const PostSettings& settings, const ProgressFn& progress) {
    std::uint64_t bodySent = 0;
    const auto counted = [&](std::uint64_t sent, std::uint64_t total) {
        bodySent = sent;
        if (progress) progress(sent, total);
    };
    const std::error_code error = connection.Send(head, body, counted);
    connection.LimitReply(settings.replyTimeout);
    if (!error) return reader.ReadHead();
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
