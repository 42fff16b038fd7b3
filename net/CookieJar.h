// The cookies replies set during one run, kept in memory and sent back to the hosts and
// paths they belong to (domain and path matching after RFC 6265, without a public suffix list).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/Url.h"

namespace net {

class CookieJar {
  public:
    using Clock = std::chrono::system_clock;

    // Takes one Set-Cookie header value of a reply to a request for `url`.
    void Store(const Url& url, std::string_view setCookie, Clock::time_point now = Clock::now());
    // The Cookie header value for a request to `url`: "a=1; b=2", empty when none fits.
    std::string CookieHeader(const Url& url, Clock::time_point now = Clock::now()) const;

  private:
    struct Cookie {
        std::string name;
        std::string value;
        std::string domain;  // lower case
        bool hostOnly = true;
        std::string path;
        bool secure = false;
        std::optional<Clock::time_point> expires;
        std::uint64_t created = 0;  // order of arrival, for the order of the header
    };
    std::vector<Cookie> cookies_;
    std::uint64_t arrivals_ = 0;
};

// Parses a cookie date ("Wed, 21 Oct 2015 07:28:00 GMT" and the other spellings the
// cookie rules allow). Empty when the text is no date.
std::optional<std::chrono::system_clock::time_point> ParseCookieDate(std::string_view text);

}  // namespace net
