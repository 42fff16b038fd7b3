// Where a send goes, read once from the upload values: the address parsed and the proxy server
// split (see ProxyServer.h for the forms of its text) a single time, and what that gives the
// post (its URL and proxy) and the messages (the route and the texts they show).
#pragma once

#include <optional>
#include <string>

#include "common/UploadError.h"
#include "core/ProxyServer.h"
#include "core/UploadValues.h"
#include "net/HttpClient.h"
#include "net/Url.h"

// Where a send goes, as messages show it: every credential masked, the proxy by its host.
// When a password holding "/", "?" or "#" made pieces of itself the host and port, the host is
// the whole address, masked, and the port 0. No host when the address cannot be used, and
// proxy port 0 when the proxy's cannot.
struct ShownRoute : Route {
    std::string address;      // the upload address as written, masked
    std::string proxyServer;  // the proxy server as written, masked; empty: none
    std::string proxyUser;    // the user it names, percent-decoded; empty: none
};

class SendTarget {
  public:
    // `proxyPassword` is asked once, and only when the proxy server names a user without a
    // password; what it throws leaves the constructor.
    explicit SendTarget(const UploadValues& values, const ProxyPasswordSource& proxyPassword = {});

    const ShownRoute& Route() const { return route_; }
    // The address as the post takes it; throws FailureKind::Address when it cannot be used.
    const net::Url& Address() const;
    // The proxy the post goes through; a -pp that is no number throws FailureKind::ProxyPort,
    // a user without any password FailureKind::ProxyAuth.
    const net::ProxyParams& Proxy() const;
    // What the proxy server text names, as written (the password in it too); all empty
    // without a proxy.
    const ProxyServerParts& ProxyServer() const { return proxyParts_; }
    // The first of those failures a send meets before it connects, masked; none when both can
    // be used.
    std::optional<UploadError> Failure() const;
    // What a proxy forwarding plain http can ask for only with the request itself: the user
    // name and password given, else a Kerberos ticket at hand; none for https or no proxy.
    enum class Awaited { None, Password, KerberosTicket };
    Awaited ProxyCredentialsAwaitRequest() const;
    // `failure` as every message shows it: the credentials of the address and the proxy in its
    // message masked, the proxy password wherever it stands as a word, and its route the one
    // shown.
    UploadError Masked(const UploadError& failure) const;

  private:
    ShownRoute route_;
    std::optional<net::Url> url_;
    std::optional<UploadError> addressFailure_;
    ProxyServerParts proxyParts_;
    net::ProxyParams proxy_;
    std::optional<UploadError> proxyFailure_;
    // What the masks look for: the texts as written and the proxy passwords.
    std::string address_;
    std::string proxyServer_;
    std::optional<std::string> proxyPassword_;  // the one the source gave
};
