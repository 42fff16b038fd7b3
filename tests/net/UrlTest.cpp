#include "net/Url.h"

#include <gtest/gtest.h>

#include "common/UploadError.h"
#include "tests/support/Rows.h"

namespace {

using rows::PrintTo;

struct UrlCase {
    std::string label;
    std::string address;
    std::string host;
    int port;
    std::string target;
    std::string hostHeader;
    bool credentials;
};

class UrlParsing : public testing::TestWithParam<UrlCase> {};

TEST_P(UrlParsing, SplitsTheAddressAsWritten) {
    const UrlCase& c = GetParam();
    const net::Url url = net::ParseUrl(c.address);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.target, c.target);
    EXPECT_EQ(url.HostAndPort(), c.hostHeader);
    EXPECT_EQ(url.HasCredentials(), c.credentials);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, UrlParsing,
    testing::Values(
        UrlCase{"plain_path_and_query", "http://example.com/upload/ricevi.asp?a=1&b=%41",
                "example.com", 80, "/upload/ricevi.asp?a=1&b=%41", "example.com", false},
        UrlCase{"empty_path_becomes_slash", "http://example.com", "example.com", 80, "/",
                "example.com", false},
        UrlCase{"query_without_path", "http://example.com?x=1", "example.com", 80, "/?x=1",
                "example.com", false},
        UrlCase{"port_other_than_80", "http://example.com:8080/a", "example.com", 8080, "/a",
                "example.com:8080", false},
        UrlCase{"explicit_port_80", "http://example.com:80/a", "example.com", 80, "/a",
                "example.com", false},
        UrlCase{"backslashes_count_as_slashes", "http://example.com\\dir\\page.asp", "example.com",
                80, "/dir/page.asp", "example.com", false},
        UrlCase{"fragment_dropped", "http://example.com/p?q=1#part", "example.com", 80, "/p?q=1",
                "example.com", false},
        UrlCase{"nothing_percent_encoded", "http://example.com/a b/ü?x=\"y\"", "example.com", 80,
                "/a b/ü?x=\"y\"", "example.com", false},
        UrlCase{"credentials", "http://user:secret@example.com:81/x", "example.com", 81, "/x",
                "example.com:81", true},
        UrlCase{"uppercase_scheme", "HTTP://Example.COM/x", "Example.COM", 80, "/x", "Example.COM",
                false},
        UrlCase{"ipv6_literal", "http://[::1]:8000/x", "[::1]", 8000, "/x", "[::1]:8000", false},
        UrlCase{"hex_port_as_integer_conversion_allows", "http://example.com:$50/", "example.com",
                80, "/", "example.com", false},
        UrlCase{"https_defaults_to_443", "https://example.com/x", "example.com", 443, "/x",
                "example.com", false},
        UrlCase{"https_other_port_shown", "https://example.com:8443/x", "example.com", 8443, "/x",
                "example.com:8443", false}),
    rows::Named());

struct BadUrlCase {
    std::string label;
    std::string address;
    std::string message;
};

class UnusableUrl : public testing::TestWithParam<BadUrlCase> {};

TEST_P(UnusableUrl, FailsWithAClearMessage) {
    try {
        net::ParseUrl(GetParam().address);
        FAIL() << "parsed";
    } catch (const UploadError& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, UnusableUrl,
    testing::Values(
        BadUrlCase{"port_not_a_number", "http://example.com:8o/x",
                   "'8o' is not a valid integer value"},
        BadUrlCase{"empty_port", "http://example.com:/x", "'' is not a valid integer value"},
        BadUrlCase{"port_out_of_range", "http://example.com:70000/",
                   "Unsupported address \"http://example.com:70000/\": port 70000 is out of range"},
        BadUrlCase{"no_scheme", "example.com/upload",
                   "Unsupported address \"example.com/upload\": use an http:// address"},
        BadUrlCase{"other_scheme", "ftp://x",
                   "Unsupported address \"ftp://x\": use an http:// address"},
        BadUrlCase{"no_host", "http:///upload",
                   "Unsupported address \"http:///upload\": it names no host"},
        BadUrlCase{"line_breaks", "http://example.com/a\r\nX-Evil: 1",
                   "Unsupported address \"http://example.com/a\\x0D\\x0AX-Evil: 1\": it contains "
                   "control characters"},
        BadUrlCase{
            "tab", "http://exa\tmple.com/",
            "Unsupported address \"http://exa\\x09mple.com/\": it contains control characters"},
        BadUrlCase{"nul", std::string("http://example.com/\0x", 21),
                   "Unsupported address \"http://example.com/\\x00x\": it contains control "
                   "characters"},
        BadUrlCase{"credentials_masked", "ftp://alice:secret@example.com/",
                   "Unsupported address \"ftp://****@example.com/\": use an http:// address"},
        BadUrlCase{"password_with_at_sign_masked", "http://alice:p@ss@example.com:70000/",
                   "Unsupported address \"http://****@example.com:70000/\": port 70000 is out "
                   "of range"},
        BadUrlCase{"credentials_masked_behind_backslashes",
                   "http:\\\\alice:secret@example.com:0\\x",
                   "Unsupported address \"http:\\\\****@example.com:0\\x\": port 0 is out of "
                   "range"},
        BadUrlCase{"credentials_masked_without_scheme", "alice:secret@example.com/x",
                   "Unsupported address \"****@example.com/x\": use an http:// address"},
        BadUrlCase{"password_with_control_characters_masked",
                   "http://alice:se\x1B[2Jcret@example.com/",
                   "Unsupported address \"http://****@example.com/\": it contains control "
                   "characters"},
        BadUrlCase{"at_sign_in_the_path_masked_up_to_it", "ftp://alice@example.com/a@b",
                   "Unsupported address \"ftp://****@b\": use an http:// address"},
        // A password holding "#" or "/" ends the host early: what the parse takes for the
        // port is a piece of it.
        BadUrlCase{"password_with_hash_taken_for_the_port", "http://alice:S3cret#x@example.com/",
                   "'****' is not a valid integer value"},
        BadUrlCase{"password_with_slash_taken_for_a_port_out_of_range",
                   "http://alice:99999/x@example.com/",
                   "Unsupported address \"http://****@example.com/\": port **** is out of "
                   "range"},
        BadUrlCase{"delete", "http://example.com/\x7F",
                   "Unsupported address \"http://example.com/\\x7F\": it contains control "
                   "characters"}),
    rows::Named());

}  // namespace
