/*
 * The constructor parses the address and proxy once and stores an UploadError from either instead
 * of throwing it, so that there is a route to show even for unusable values. Address() and Proxy()
 * throw what was stored, Failure() returns it masked. What they throw is unmasked: the catcher
 * passes it through Masked(), which searches for the credentials kept here.
 */
#include "core/SendTarget.h"

#include <string_view>
#include <vector>

#include "common/Credentials.h"
#include "core/ProxyServer.h"
#include "net/IntegerText.h"
#include "net/auth/Negotiate.h"

SendTarget::SendTarget(const UploadValues& values, const ProxyPasswordSource& proxyPassword)
    : address_(values.address), proxyServer_(values.proxyServer) {
    try {
        url_ = net::ParseUrl(values.address);
        route_.host = url_->host;
        route_.port = url_->port;
        route_.scheme = url_->secure ? "https" : "http";
    } catch (const UploadError& failure) {
        addressFailure_ = failure;
    }
    // The host and port the parse found may be pieces of the password.
    if (!route_.host.empty() && CredentialsSpillOver(values.address)) {
        route_.host = MaskCredentials(values.address);
        route_.port = 0;
    }
    route_.address = MaskCredentials(values.address);
    if (values.proxyServer.empty()) return;

    proxyParts_ = SplitProxyServer(values.proxyServer);
    const ProxyServerParts& parts = proxyParts_;
    if (parts.UserWithoutPassword() && proxyPassword) proxyPassword_ = proxyPassword(parts);
    route_.proxyUser = parts.user.value_or("");
    // The proxy as the send connects to it: its host, without a user or password.
    route_.proxyHost = MaskCredentials(parts.host);
    route_.proxyServer = MaskCredentials(values.proxyServer);
    proxy_.ProxyServer = parts.host;
    try {
        proxy_.ProxyPort = net::StrToInt(values.proxyPort);
        // A number out of range is no failure here: 70000 stays in proxy_ for the post, while the
        // shown port stays 0 instead of wrapping to 4464.
        if (proxy_.ProxyPort >= 1 && proxy_.ProxyPort <= 65535)
            route_.proxyPort = static_cast<std::uint16_t>(proxy_.ProxyPort);
    } catch (const UploadError& failure) {
        proxyFailure_ = failure.WithKind(FailureKind::ProxyPort);
    }
    // A port failure found first is kept. An empty password from the source counts as given; only
    // a missing value fails.
    if (!proxyFailure_ && parts.UserWithoutPassword() && !proxyPassword_) {
        proxyFailure_ = UploadError(FailureKind::ProxyAuth,
                                    "No password for the proxy user: give it with the proxy "
                                    "server, as USER:PASSWORD@HOST, or in "
                                    "DAILY_UPLOAD_PROXY_PASSWORD",
                                    Cause::ProxyPasswordMissing);
    }
    if (parts.user) {
        proxy_.ProxyUsername = *parts.user;
        // The password in the proxy text wins over the source's. The empty fallback never reaches
        // a post, as Proxy() then throws.
        proxy_.ProxyPassword = parts.password.value_or(proxyPassword_.value_or(""));
    }
}

const net::Url& SendTarget::Address() const {
    if (addressFailure_) throw *addressFailure_;
    // url_ holds a value whenever addressFailure_ does not: the constructor sets one or the other.
    return *url_;
}

const net::ProxyParams& SendTarget::Proxy() const {
    if (proxyFailure_) throw *proxyFailure_;
    return proxy_;
}

std::optional<UploadError> SendTarget::Failure() const {
    // The proxy comes first because SendUpload asks for Proxy() before Address().
    if (proxyFailure_) return Masked(*proxyFailure_);
    if (addressFailure_) return Masked(*addressFailure_);
    return std::nullopt;
}

SendTarget::Awaited SendTarget::ProxyCredentialsAwaitRequest() const {
    // For https the proxy is asked for a tunnel before the request, so its credentials need not
    // wait for it.
    if (proxyFailure_ || !url_ || proxy_.ProxyServer.empty() || url_->secure) return Awaited::None;
    if (!proxy_.ProxyUsername.empty() || !proxy_.ProxyPassword.empty()) return Awaited::Password;
    return net::auth::KerberosCredentialAtHand() ? Awaited::KerberosTicket : Awaited::None;
}

UploadError SendTarget::Masked(const UploadError& failure) const {
    // Every secret in one pass: one secret's mask must not be searched for the next.
    std::vector<std::string_view> secrets = CredentialWords(address_);
    const std::vector<std::string_view> proxyWords = CredentialWords(proxyServer_);
    secrets.insert(secrets.end(), proxyWords.begin(), proxyWords.end());
    // The proxy password as the proxy got it, which no message has reason to quote.
    if (proxyParts_.password) secrets.push_back(*proxyParts_.password);
    // The source's password stands in neither text, so CredentialWords cannot find it. The views
    // in secrets point into members, which outlive this call.
    if (proxyPassword_) secrets.push_back(*proxyPassword_);
    const UploadError hidden = failure.WithMessage(HideSecrets(failure.what(), secrets));
    // A failure without a route gets none, so that one from before the connection does not seem to
    // come from it.
    return failure.Route() ? hidden.WithRoute(route_) : hidden;
}
