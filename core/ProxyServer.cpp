#include "core/ProxyServer.h"

#include "common/AsciiText.h"
#include "net/auth/ProxyAuthenticator.h"

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    const char lower = AsciiLower(c);
    if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
    return -1;
}

// The text's "http://" (as written) and where its user information ends ("@"), if it has one.
struct ProxyTextParts {
    std::string_view scheme;
    std::string_view userInfo;
    std::string_view host;
    bool hasUser = false;
};

ProxyTextParts PartsOf(std::string_view text) {
    ProxyTextParts parts;
    constexpr std::string_view kScheme = "http://";
    std::string_view rest = text;
    if (rest.size() > kScheme.size() &&
        EqualsIgnoringCase(rest.substr(0, kScheme.size()), kScheme)) {
        parts.scheme = rest.substr(0, kScheme.size());
        rest.remove_prefix(kScheme.size());
    }
    parts.host = rest;
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
        parts.userInfo = rest.substr(0, at);
        parts.host = rest.substr(at + 1);
        parts.hasUser = true;
    }
    return parts;
}

std::string PercentEncodedUser(std::string_view user) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : user) {
        if (c == '%' || c == ':' || c == '@') {
            encoded += '%';
            encoded += kHex[static_cast<unsigned char>(c) >> 4];
            encoded += kHex[static_cast<unsigned char>(c) & 0xF];
        } else {
            encoded += c;
        }
    }
    return encoded;
}

}  // namespace

std::string PercentDecoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "%40" gives 4 * 16 + 0 = 64, which is "@". An escape cut short or with a wrong digit is
        // kept as written.
        const int high = text[i] == '%' && i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
        const int low = high >= 0 ? HexValue(text[i + 2]) : -1;
        if (low >= 0) {
            decoded += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

namespace {

// What `written`, the parts of `text`, name.
ProxyServerParts SplitWritten(std::string_view text, const ProxyTextParts& written) {
    ProxyServerParts parts;
    if (written.hasUser) {
        const auto colon = written.userInfo.find(':');
        parts.user = PercentDecoded(written.userInfo.substr(0, colon));
        if (colon != std::string_view::npos)
            parts.password = PercentDecoded(written.userInfo.substr(colon + 1));
    }
    std::string_view host = written.host;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    parts.host = host.empty() ? std::string(text) : std::string(host);
    return parts;
}

}  // namespace

ProxyServerParts SplitProxyServer(std::string_view text) {
    return SplitWritten(text, PartsOf(text));
}

std::string_view ProxySchemesSpoken() {
    return net::auth::SpokenSchemes();
}

ProxyServerWithoutPassword TakePasswordOut(std::string_view text) {
    const ProxyTextParts written = PartsOf(text);
    ProxyServerWithoutPassword taken{std::string(text), SplitWritten(text, written)};
    if (taken.named.password) {
        taken.text = std::string(written.scheme) +
                     std::string(written.userInfo.substr(0, written.userInfo.find(':'))) + "@" +
                     std::string(written.host);
    }
    return taken;
}

std::string WithProxyUser(std::string_view text, std::string_view user) {
    const ProxyTextParts parts = PartsOf(text);
    std::string result(parts.scheme);
    if (!user.empty()) result += PercentEncodedUser(user) + "@";
    return result + std::string(parts.host);
}
