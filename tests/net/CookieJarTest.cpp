/*
 * Stores Set-Cookie headers as if they came from one address, then checks the Cookie header the
 * jar builds for a later request, and separately checks the parser for cookie dates. Both halves
 * are tables of rows run through one test body each. The jar is given the time on storing and
 * again on asking, so expiry is tested by passing a later time instead of waiting. An empty
 * expected header means that no cookie was kept or none fits the request.
 */
#include "net/CookieJar.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>
#include "tests/support/Rows.h"

namespace {

using rows::PrintTo;

struct JarCase {
    std::string label;
    std::string storedFrom;  // address of the reply that set the cookies
    // Stored in this order, so a later header can replace or delete the cookie of an earlier one.
    std::vector<std::string> setCookies;
    std::string askedFor;  // address of the later request
    std::string expected;  // its Cookie header value
    // How long after storing the request is made; rows that are not about expiry leave it at zero.
    int secondsLater = 0;
};

class CookieMatching : public testing::TestWithParam<JarCase> {};

TEST_P(CookieMatching, SendsBackWhatFitsTheAddress) {
    const JarCase& c = GetParam();
    // Read once and used for both storing and asking, so the time the test itself takes cannot
    // expire a cookie.
    const auto now = std::chrono::system_clock::now();
    net::CookieJar jar;
    for (const std::string& header : c.setCookies)
        jar.Store(net::ParseUrl(c.storedFrom), header, now);
    EXPECT_EQ(
        jar.CookieHeader(net::ParseUrl(c.askedFor), now + std::chrono::seconds(c.secondsLater)),
        c.expected);
}

// Some rows differ from a neighbour in one point only. Path "/up" covers "/up/x" but not
// "/upload", since a match has to end at a slash or at the end of the path.
// "max_age_wins_over_expires" has a date long past and 60 seconds to live, and the cookie is sent.
// "expired_by_the_time_of_the_request" allows 10 seconds and asks after 20, so nothing is.
// Deletion is a second header for the same name and path that has already expired.
INSTANTIATE_TEST_SUITE_P(
    Cookies, CookieMatching,
    testing::Values(
        JarCase{"default_path_is_the_directory",
                "http://h/dir/p.asp",
                {"a=1"},
                "http://h/dir/x",
                "a=1"},
        JarCase{"default_path_excludes_other_directories",
                "http://h/dir/p.asp",
                {"a=1"},
                "http://h/other",
                ""},
        JarCase{"joined_with_semicolon_and_blank",
                "http://h/",
                {"a=1; Path=/", "b=2; Path=/"},
                "http://h/x",
                "a=1; b=2"},
        JarCase{"longer_path_first",
                "http://h/",
                {"a=1; Path=/", "b=2; Path=/dir"},
                "http://h/dir/x",
                "b=2; a=1"},
        JarCase{
            "path_needs_a_segment_boundary", "http://h/", {"a=1; Path=/up"}, "http://h/upload", ""},
        JarCase{"path_covers_its_subdirectories",
                "http://h/",
                {"a=1; Path=/up"},
                "http://h/up/x",
                "a=1"},
        JarCase{"query_is_not_part_of_the_path",
                "http://h/",
                {"a=1; Path=/p"},
                "http://h/p?x=/q",
                "a=1"},
        JarCase{"domain_attribute_covers_subdomains",
                "http://www.example.com/",
                {"a=1; Domain=.example.com; Path=/"},
                "http://up.example.com/",
                "a=1"},
        JarCase{"host_only_cookie_stays_on_its_host",
                "http://example.com/",
                {"a=1; Path=/"},
                "http://www.example.com/",
                ""},
        JarCase{"foreign_domain_refused",
                "http://example.com/",
                {"a=1; Domain=other.com; Path=/"},
                "http://other.com/",
                ""},
        JarCase{"host_compared_without_case",
                "http://Example.com/",
                {"a=1; Path=/"},
                "http://example.COM/",
                "a=1"},
        JarCase{
            "same_name_replaces", "http://h/", {"a=1; Path=/", "a=2; Path=/"}, "http://h/", "a=2"},
        JarCase{"expires_in_the_past_deletes",
                "http://h/",
                {"a=1; Path=/", "a=2; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT"},
                "http://h/",
                ""},
        JarCase{"max_age_zero_deletes",
                "http://h/",
                {"a=1; Path=/", "a=1; Path=/; Max-Age=0"},
                "http://h/",
                ""},
        JarCase{"max_age_wins_over_expires",
                "http://h/",
                {"a=1; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=60"},
                "http://h/",
                "a=1"},
        JarCase{"expired_by_the_time_of_the_request",
                "http://h/",
                {"a=1; Path=/; Max-Age=10"},
                "http://h/",
                "",
                20},
        JarCase{"future_expires_kept",
                "http://h/",
                {"a=1; Path=/; Expires=Wed, 21 Oct 2037 07:28:00 GMT"},
                "http://h/",
                "a=1"},
        JarCase{
            "secure_not_sent_over_http", "https://h/", {"a=1; Secure; Path=/"}, "http://h/", ""},
        JarCase{
            "secure_sent_over_https", "https://h/", {"a=1; Secure; Path=/"}, "https://h/", "a=1"},
        JarCase{"without_equals_sign_ignored", "http://h/", {"junk; Path=/"}, "http://h/", ""},
        JarCase{"control_characters_ignored",
                "http://h/",
                {"a=1\r; Path=/", "b=\x01; Path=/"},
                "http://h/",
                ""}),
    rows::Named());

struct DateCase {
    std::string label;
    std::string text;
    // Seconds since 1970 in GMT; none where the text must be refused.
    std::optional<long long> epochSeconds;
};

class CookieDates : public testing::TestWithParam<DateCase> {};

TEST_P(CookieDates, ParsesTheSpellingsServersUse) {
    const auto parsed = net::ParseCookieDate(GetParam().text);
    // Stops the test on a mismatch, because the comparison below reads the expected value and may
    // do so only when there is one.
    ASSERT_EQ(parsed.has_value(), GetParam().epochSeconds.has_value());
    if (parsed) {
        // The clock may count in finer units than seconds, so its value is converted before
        // comparing.
        EXPECT_EQ(
            std::chrono::duration_cast<std::chrono::seconds>(parsed->time_since_epoch()).count(),
            *GetParam().epochSeconds);
    }
}

// The two-digit year 94 means 1994, so that row and the asctime one, which names no zone, give the
// same second. An hour of 25 is refused, not carried into the next day. For the dates out of range
// only the year is moved: -8496721920 is 1 Oct 1700 07:28:00 and 7281732480 is 1 Oct 2200
// 07:28:00, with day and time kept. The year 1650 is therefore accepted and adjusted, while 1600
// is no date at all.
INSTANTIATE_TEST_SUITE_P(
    Cookies, CookieDates,
    testing::Values(DateCase{"rfc1123", "Wed, 21 Oct 2015 07:28:00 GMT", 1445412480},
                    DateCase{"rfc850_two_digit_year", "Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
                    DateCase{"asctime", "Sun Nov  6 08:49:37 1994", 784111777},
                    DateCase{"not_a_date", "tomorrow", std::nullopt},
                    DateCase{"bad_time", "Wed, 21 Oct 2015 25:28:00 GMT", std::nullopt},
                    // Beyond the clock's range: held at its edges instead of overflowing.
                    DateCase{"before_the_clocks_range", "1 Oct 1650 07:28:00", -8496721920},
                    DateCase{"after_the_clocks_range", "1 Oct 3207 07:28:00", 7281732480},
                    DateCase{"before_cookies_existed", "1 Oct 1600 07:28:00", std::nullopt}),
    rows::Named());

}  // namespace
