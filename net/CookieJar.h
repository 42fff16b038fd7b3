// The cookies replies set during one run, kept in memory and sent back to the hosts and
// paths they belong to (domain and path matching after RFC 6265, without a public suffix list).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/WallClock.h"
#include "net/Url.h"

namespace net {

class CookieJar {
  public:
    // Takes one Set-Cookie header value of a reply to a request for `url`.
    void Store(const Url& url, std::string_view setCookie,
               WallClock::time_point now = WallClock::now());
    // The Cookie header value for a request to `url`: "a=1; b=2", empty when none fits.
    std::string CookieHeader(const Url& url, WallClock::time_point now = WallClock::now()) const;

  private:
    struct Cookie {
        std::string name;
        std::string value;
        std::string domain;  // lower case
        bool hostOnly = true;
        std::string path;
        bool secure = false;
        std::optional<WallClock::time_point> expires;
        std::uint64_t created = 0;  // order of arrival, for the order of the header
    };
    std::vector<Cookie> cookies_;
    std::uint64_t arrivals_ = 0;
};

// Parses a cookie date ("Wed, 21 Oct 2015 07:28:00 GMT" and the other spellings the
// cookie rules allow). Empty when the text is no date.
std::optional<WallClock::time_point> ParseCookieDate(std::string_view text);

}  // namespace net
