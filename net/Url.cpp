/*
 * Splits an address into scheme, authority and target, then cuts user info and port off the
 * authority until only the host is left. Parse does the work and throws on the first problem;
 * ParseUrl is the way in and rewrites the failure's message to hide credentials. The Url methods
 * derive their answers from the stored parts on each call.
 */
#include "net/Url.h"

#include <algorithm>

#include "common/AsciiText.h"
#include "common/Credentials.h"
#include "common/PrintableText.h"
#include "common/UploadError.h"
#include "net/IntegerText.h"

namespace net {
namespace {

bool IsControl(char c) {
    // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20; the cast
    // lets UTF-8 text pass.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

UploadError Unusable(std::string_view address, std::string_view why) {
    std::string message = "Unsupported address \"";
    message.append(PrintableText(MaskCredentials(address))).append("\": ").append(why);
    return UploadError(FailureKind::Address, message);
}

}  // namespace

std::string Url::HostName() const {
    // The size test comes first because front() and back() need a non-empty string. "[]" gives an
    // empty name, which Parse refuses.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

std::string Url::HostAndPort() const {
    if (port == DefaultPort()) return host;
    std::string text = host;
    text.append(":").append(std::to_string(port));
    return text;
}

std::string_view Url::Path() const {
    const std::string_view path(target);
    // Without a "?" find gives npos, and substr then takes the whole target.
    return path.substr(0, path.find('?'));
}

namespace {

Url Parse(std::string_view address) {
    // A line break or NUL in the address would end up inside the request head.
    if (std::any_of(address.begin(), address.end(), IsControl))
        throw Unusable(address, "it contains control characters");

    std::string text(address);
    std::replace(text.begin(), text.end(), '\\', '/');
    if (const auto hash = text.find('#'); hash != std::string::npos) text.erase(hash);

    const auto schemeEnd = text.find("://");
    if (schemeEnd == std::string::npos) throw Unusable(address, "use an http:// address");
    Url url;
    url.scheme = text.substr(0, schemeEnd);
    const std::string scheme = AsciiLower(url.scheme);
    if (scheme != "http" && scheme != "https") throw Unusable(address, "use an http:// address");
    url.secure = scheme == "https";

    const std::string_view rest = std::string_view(text).substr(schemeEnd + 3);
    const auto authorityEnd = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, authorityEnd);
    const std::string_view pathAndQuery =
        authorityEnd == std::string_view::npos ? "" : rest.substr(authorityEnd);
    if (pathAndQuery.empty() || pathAndQuery.front() == '?') url.target.push_back('/');
    url.target.append(pathAndQuery);

    // The last "@" splits, then the first colon before it: "bob:a@b:c@host" gives the user "bob",
    // the password "a@b:c" and the host "host".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userInfo = authority.substr(0, at);
        const auto colon = userInfo.find(':');
        url.user = userInfo.substr(0, colon);
        if (colon != std::string_view::npos) url.password = userInfo.substr(colon + 1);
        authority.remove_prefix(at + 1);
    }

    // The port follows the last colon, unless that colon is inside an IPv6 literal.
    const auto bracket = authority.rfind(']');
    const auto colon = authority.rfind(':');
    url.port = url.DefaultPort();
    // "[::1]" has its last colon before the bracket and keeps the default port; "[::1]:8081" has
    // it after.
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        const std::string_view portText = authority.substr(colon + 1);
        const int port = StrToInt(portText);
        // Checked before the cast to 16 bits, where 65616 would turn into 80.
        if (port < 1 || port > 65535) {
            // A port taken from inside a password is not shown, not even as a number.
            const std::string shown = CredentialsSpillOver(address) ? "****" : std::to_string(port);
            throw Unusable(address, "port " + shown + " is out of range");
        }
        url.port = static_cast<std::uint16_t>(port);
        authority = authority.substr(0, colon);
    }
    url.host = authority;
    if (url.HostName().empty()) throw Unusable(address, "it names no host");
    return url;
}

}  // namespace

Url ParseUrl(std::string_view address) {
    try {
        return Parse(address);
    } catch (const UploadError& e) {
        // A password holding "/", "?" or "#" ends the host early: the parse may have taken
        // part of it for the port, whose text its message quotes.
        throw e.WithMessage(HideCredentials(e.what(), address));
    }
}

}  // namespace net
