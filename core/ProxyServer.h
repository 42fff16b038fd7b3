// What the proxy server text names, in the forms curl's -x takes:
// "[http://][USER[:PASSWORD]@]HOST", the user name and password percent-encoded where they hold
// "@", ":" or "%", and an IPv6 address in brackets as browsers write it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct ProxyServerParts {
    // The host to connect to: without "http://", credentials or the brackets of an IPv6
    // address. The text as written when nothing of a host is left.
    std::string host;
    std::optional<std::string> user;      // percent-decoded; none without "@"
    std::optional<std::string> password;  // percent-decoded; none when the user has no ":"

    // Whether the text names a user but gives no password for it ("USER@HOST").
    bool UserWithoutPassword() const { return user && !user->empty() && !password; }
};

// Where the password of a proxy server text "USER@HOST" comes from, asked with what the text
// names; none when it has none for them. It may throw UploadError (a file it cannot read).
using ProxyPasswordSource = std::function<std::optional<std::string>(const ProxyServerParts&)>;

// The schemes a proxy that asks who we are is answered with, strongest first.
std::string_view ProxySchemesSpoken();

// Splits at the last "@" (a password may hold "@" itself) and the first ":" before it.
ProxyServerParts SplitProxyServer(std::string_view text);

// Each "%" and two hex digits as the byte they name; any other "%" stays as it is.
std::string PercentDecoded(std::string_view text);

// What the window keeps of a proxy server text: the text without its password ("USER:PASSWORD@HOST"
// as "USER@HOST", anything else as written), and what the text named, its password (none when
// it holds none) too.
struct ProxyServerWithoutPassword {
    std::string text;
    ProxyServerParts named;
};
ProxyServerWithoutPassword TakePasswordOut(std::string_view text);

// The text with `user` before its host in place of any user and password it had, percent-encoded
// where it holds "%", ":" or "@"; the host alone when `user` is empty.
std::string WithProxyUser(std::string_view text, std::string_view user);
