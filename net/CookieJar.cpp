/*
 * Turns Set-Cookie headers into stored cookies and picks the ones that belong in a later request.
 * Store splits a header at its first semicolon, has ParseAttributes read the rest, checks the
 * result against the URL it came from and replaces a held cookie of the same name, domain and
 * path. CookieHeader filters that list by expiry, host, path and scheme, then sorts what is left.
 * Both lower the host name first, so DomainMatch can compare plain bytes. Neither takes a lock, so
 * threads that share a jar must keep their calls apart.
 */
#include "net/CookieJar.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "common/AsciiText.h"

namespace net {
namespace {

bool IsIpAddress(std::string_view host) {
    if (host.find(':') != std::string_view::npos) return true;
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return c == '.' || std::isdigit(static_cast<unsigned char>(c));
    });
}

bool DomainMatch(std::string_view host, std::string_view domain) {
    if (host == domain) return true;
    return !IsIpAddress(host) && host.size() > domain.size() && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.';
}

bool PathMatch(std::string_view requestPath, std::string_view cookiePath) {
    if (!requestPath.starts_with(cookiePath)) return false;
    // The match must end at a segment border: /docs fits /docs and /docs/a but not /docsx. back()
    // needs a non-empty cookie path, which Store ensures by falling back to DefaultPath.
    return requestPath.size() == cookiePath.size() || cookiePath.back() == '/' ||
           requestPath[cookiePath.size()] == '/';
}

// Cuts the path before its last slash: /a/b gives /a and /a/b/ gives /a/b, while /a gives /
// because the cut would leave nothing.
std::string DefaultPath(std::string_view requestPath) {
    if (requestPath.empty() || requestPath.front() != '/') return "/";
    const auto lastSlash = requestPath.rfind('/');
    if (lastSlash == 0) return "/";
    return std::string(requestPath.substr(0, lastSlash));
}

// The colon, 0x3A, is in none of the ranges, so 07:28:00 stays one token. The hyphen is a
// delimiter, so 21-Oct-2015 falls into three.
bool IsDelimiter(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == 0x09 || (byte >= 0x20 && byte <= 0x2F) || (byte >= 0x3B && byte <= 0x40) ||
           (byte >= 0x5B && byte <= 0x60) || (byte >= 0x7B && byte <= 0x7E);
}

// Reads 1 to maxDigits leading digits; the rest of the token may follow.
std::optional<int> LeadingNumber(std::string_view token, std::size_t minDigits,
                                 std::size_t maxDigits) {
    std::size_t digits = 0;
    while (digits < token.size() && std::isdigit(static_cast<unsigned char>(token[digits])))
        ++digits;
    // A longer run of digits is refused, not cut short: 2015 is no day, so ParseCookieDate can go
    // on to take it as the year. Its callers ask for four digits at most, so the conversion below
    // cannot overflow.
    if (digits < minDigits || digits > maxDigits) return std::nullopt;
    int value = 0;
    std::from_chars(token.data(), token.data() + digits, value);
    return value;
}

// "hh:mm:ss" with one or two digits each.
std::optional<std::array<int, 3>> TimeOfDay(std::string_view token) {
    std::array<int, 3> parts{};
    std::size_t pos = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        std::size_t digits = 0;
        while (pos < token.size() && digits < 2 &&
               std::isdigit(static_cast<unsigned char>(token[pos]))) {
            parts[i] = parts[i] * 10 + (token[pos++] - '0');
            ++digits;
        }
        if (digits == 0) return std::nullopt;
        // The test itself steps over the colon; the seconds need none after them.
        if (i < 2 && (pos >= token.size() || token[pos++] != ':')) return std::nullopt;
    }
    // A third digit spoils the seconds, as in 07:28:001, but other trailing text, as in 07:28:00Z,
    // is accepted.
    if (pos < token.size() && std::isdigit(static_cast<unsigned char>(token[pos])))
        return std::nullopt;
    return parts;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long DaysFromCivil(int year, int month, int day) {
    // Years are counted from March, so a leap day comes last and one formula gives the month
    // offsets. For 2015-10-21 the day of the year is (153 * 7 + 2) / 5 + 20 = 234, the day of the
    // era 5475 + 3 - 0 + 234 = 5712, and the result 5 * 146097 + 5712 - 719468 = 16729.
    year -= month <= 2;
    const long era = (year >= 0 ? year : year - 399) / 400;
    const long yearOfEra = year - era * 400;
    const long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

}  // namespace

std::optional<WallClock::time_point> ParseCookieDate(std::string_view text) {
    static constexpr std::array<std::string_view, 12> kMonths = {
        "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    std::optional<std::array<int, 3>> time;
    std::optional<int> day, month, year;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsDelimiter(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !IsDelimiter(text[i])) ++i;
        const std::string_view token = text.substr(start, i - start);
        if (token.empty()) continue;
        // A token goes to the first field that is still empty and accepts it; a failed parse
        // leaves the field empty and the token moves on to the next test. In "Wed, 21 Oct 2015
        // 07:28:00 GMT", Wed fits nothing, 21 is the day, Oct the month and 2015 the year.
        if (!time && (time = TimeOfDay(token))) continue;
        if (!day && (day = LeadingNumber(token, 1, 2))) continue;
        if (!month && token.size() >= 3) {
            const std::string prefix = AsciiLower(token.substr(0, 3));
            const auto found = std::find(kMonths.begin(), kMonths.end(), prefix);
            if (found != kMonths.end()) {
                month = static_cast<int>(found - kMonths.begin()) + 1;
                continue;
            }
        }
        if (!year) year = LeadingNumber(token, 2, 4);
    }
    if (!time || !day || !month || !year) return std::nullopt;
    int fullYear = *year;
    // Two-digit years get their century here: 94 becomes 1994, 15 becomes 2015. A three-digit year
    // such as 100 stays as it is and fails the 1601 test.
    if (fullYear >= 70 && fullYear <= 99) fullYear += 1900;
    if (fullYear >= 0 && fullYear <= 69) fullYear += 2000;
    const auto [hour, minute, second] = *time;
    if (*day < 1 || *day > 31 || fullYear < 1601 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    // The clock's range is 1678 to 2262; dates beyond it are long past or as good as forever.
    const long days = DaysFromCivil(std::clamp(fullYear, 1700, 2200), *month, *day);
    return WallClock::time_point(
        std::chrono::seconds(days * 86400L + hour * 3600L + minute * 60L + second));
}

namespace {

// The expiry a Max-Age value gives; none for a value that is no number.
std::optional<WallClock::time_point> MaxAgeExpiry(std::string_view value,
                                                  WallClock::time_point now) {
    const bool negative = !value.empty() && value.front() == '-';
    const std::string_view digits = value.substr(negative ? 1 : 0);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        }))
        return std::nullopt;
    // Anything beyond a century is as good as forever (and keeps the clock in range).
    constexpr long long kCentury = 100LL * 366 * 86400;
    // Eleven digits or more keep this century. Ten at most fit a long long and are capped
    // afterwards, so 3600 stays and 9999999999 becomes 3162240000.
    long long seconds = kCentury;
    if (digits.size() < 11) std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    seconds = std::min(seconds, kCentury);
    // Zero or a negative age gives the clock's earliest time, which Store then treats as expired.
    return negative || seconds == 0 ? WallClock::time_point::min()
                                    : now + std::chrono::seconds(seconds);
}

struct Attributes {
    std::string domain;  // lower case, without a leading dot; empty when none
    std::string path;
    bool secure = false;
    std::optional<WallClock::time_point> expires;  // Max-Age before Expires
};

// The attributes after a Set-Cookie header's first ";".
Attributes ParseAttributes(std::string_view attributes, WallClock::time_point now) {
    Attributes parsed;
    std::optional<WallClock::time_point> maxAgeExpiry, dateExpiry;
    // Takes one attribute per round. A repeated one overrides the earlier, but only with a usable
    // value: an Expires that is no date, or a Path without a leading slash, changes nothing.
    while (!attributes.empty()) {
        const auto end = attributes.find(';');
        const std::string_view attribute = attributes.substr(0, end);
        attributes = end == std::string_view::npos ? "" : attributes.substr(end + 1);
        const auto eq = attribute.find('=');
        const std::string name = AsciiLower(TrimBlanks(attribute.substr(0, eq)));
        const std::string_view value =
            eq == std::string_view::npos ? "" : TrimBlanks(attribute.substr(eq + 1));
        if (name == "domain" && !value.empty()) {
            parsed.domain = AsciiLower(value.front() == '.' ? value.substr(1) : value);
        } else if (name == "path" && !value.empty() && value.front() == '/') {
            parsed.path = value;
        } else if (name == "secure") {
            parsed.secure = true;
        } else if (name == "expires") {
            if (const auto date = ParseCookieDate(value)) dateExpiry = date;
        } else if (name == "max-age" && !value.empty()) {
            if (const auto expiry = MaxAgeExpiry(value, now)) maxAgeExpiry = expiry;
        }
    }
    // Decided after the loop, so Max-Age wins whichever of the two came first.
    parsed.expires = maxAgeExpiry ? maxAgeExpiry : dateExpiry;
    return parsed;
}

}  // namespace

void CookieJar::Store(const Url& url, std::string_view setCookie, WallClock::time_point now) {
    // Control characters (other than tab) make the whole header worthless, and must never
    // find their way into a later request.
    if (std::any_of(setCookie.begin(), setCookie.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return (byte < 0x20 && byte != '\t') || byte == 0x7F;
        }))
        return;
    const auto firstSemicolon = setCookie.find(';');
    const std::string_view pair = setCookie.substr(0, firstSemicolon);
    const auto equals = pair.find('=');
    if (equals == std::string_view::npos) return;
    Cookie cookie;
    cookie.name = TrimBlanks(pair.substr(0, equals));
    cookie.value = TrimBlanks(pair.substr(equals + 1));
    if (cookie.name.empty()) return;

    const Attributes attributes = ParseAttributes(
        firstSemicolon == std::string_view::npos ? "" : setCookie.substr(firstSemicolon + 1), now);
    cookie.path = attributes.path;
    cookie.secure = attributes.secure;
    cookie.expires = attributes.expires;
    const std::string host = AsciiLower(url.HostName());
    if (!attributes.domain.empty()) {
        if (!DomainMatch(host, attributes.domain)) return;  // a cookie for somebody else
        cookie.domain = attributes.domain;
        cookie.hostOnly = false;
    } else {
        cookie.domain = host;
    }
    // Must happen before the search below, since the path is part of a cookie's identity.
    if (cookie.path.empty()) cookie.path = DefaultPath(url.Path());
    if (cookie.secure && !url.secure) return;

    const auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& held) {
        return held.name == cookie.name && held.domain == cookie.domain && held.path == cookie.path;
    });
    // Read before the erase invalidates the iterator. A replacement keeps its predecessor's age,
    // and so its place in the header, although it moves to the end of the vector.
    cookie.created = same != cookies_.end() ? same->created : ++arrivals_;
    // The old cookie goes before the expiry test, so a server can delete a cookie by sending it
    // again with a past date.
    if (same != cookies_.end()) cookies_.erase(same);
    if (cookie.expires && *cookie.expires <= now) return;  // an expiry in the past deletes
    cookies_.push_back(std::move(cookie));
}

std::string CookieJar::CookieHeader(const Url& url, WallClock::time_point now) const {
    const std::string host = AsciiLower(url.HostName());
    std::vector<const Cookie*> fitting;
    for (const Cookie& cookie : cookies_) {
        // Expired cookies are skipped, not removed, as this method is const; they stay until Store
        // replaces them.
        if (cookie.expires && *cookie.expires <= now) continue;
        if (cookie.hostOnly ? host != cookie.domain : !DomainMatch(host, cookie.domain)) continue;
        if (!PathMatch(url.Path(), cookie.path)) continue;
        if (cookie.secure && !url.secure) continue;
        fitting.push_back(&cookie);
    }
    // Longer paths first, then the older cookie first.
    std::stable_sort(fitting.begin(), fitting.end(), [](const Cookie* a, const Cookie* b) {
        // A cookie for /docs/a thus comes before one for /docs.
        if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
        return a->created < b->created;
    });
    std::string header;
    for (const Cookie* cookie : fitting) {
        if (!header.empty()) header += "; ";
        header += cookie->name + "=" + cookie->value;
    }
    return header;
}

}  // namespace net
