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
        UrlCase{"PlainPathAndQuery", "http://example.com/upload/ricevi.asp?a=1&b=%41",
                "example.com", 80, "/upload/ricevi.asp?a=1&b=%41", "example.com", false},
        UrlCase{"EmptyPathBecomesSlash", "http://example.com", "example.com", 80, "/",
                "example.com", false},
        UrlCase{"QueryWithoutPath", "http://example.com?x=1", "example.com", 80, "/?x=1",
                "example.com", false},
        UrlCase{"PortOtherThan80", "http://example.com:8080/a", "example.com", 8080, "/a",
                "example.com:8080", false},
        UrlCase{"ExplicitPort80", "http://example.com:80/a", "example.com", 80, "/a", "example.com",
                false},
        UrlCase{"BackslashesCountAsSlashes", "http://example.com\\dir\\page.asp", "example.com", 80,
                "/dir/page.asp", "example.com", false},
        UrlCase{"FragmentDropped", "http://example.com/p?q=1#part", "example.com", 80, "/p?q=1",
                "example.com", false},
        UrlCase{"NothingPercentEncoded", "http://example.com/a b/ü?x=\"y\"", "example.com", 80,
                "/a b/ü?x=\"y\"", "example.com", false},
        UrlCase{"Credentials", "http://user:secret@example.com:81/x", "example.com", 81, "/x",
                "example.com:81", true},
        UrlCase{"UppercaseScheme", "HTTP://Example.COM/x", "Example.COM", 80, "/x", "Example.COM",
                false},
        UrlCase{"Ipv6Literal", "http://[::1]:8000/x", "[::1]", 8000, "/x", "[::1]:8000", false},
        UrlCase{"HexPortAsIntegerConversionAllows", "http://example.com:$50/", "example.com", 80,
                "/", "example.com", false},
        UrlCase{"HttpsDefaultsTo443", "https://example.com/x", "example.com", 443, "/x",
                "example.com", false},
        UrlCase{"HttpsOtherPortShown", "https://example.com:8443/x", "example.com", 8443, "/x",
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
        BadUrlCase{"PortNotANumber", "http://example.com:8o/x",
                   "'8o' is not a valid integer value"},
        BadUrlCase{"EmptyPort", "http://example.com:/x", "'' is not a valid integer value"},
        BadUrlCase{"PortOutOfRange", "http://example.com:70000/",
                   "Unsupported address \"http://example.com:70000/\": port 70000 is out of range"},
        BadUrlCase{"NoScheme", "example.com/upload",
                   "Unsupported address \"example.com/upload\": use an http:// address"},
        BadUrlCase{"OtherScheme", "ftp://x",
                   "Unsupported address \"ftp://x\": use an http:// address"},
        BadUrlCase{"NoHost", "http:///upload",
                   "Unsupported address \"http:///upload\": it names no host"},
        BadUrlCase{"LineBreaks", "http://example.com/a\r\nX-Evil: 1",
                   "Unsupported address \"http://example.com/a\\x0D\\x0AX-Evil: 1\": it contains "
                   "control characters"},
        BadUrlCase{
            "Tab", "http://exa\tmple.com/",
            "Unsupported address \"http://exa\\x09mple.com/\": it contains control characters"},
        BadUrlCase{"Nul", std::string("http://example.com/\0x", 21),
                   "Unsupported address \"http://example.com/\\x00x\": it contains control "
                   "characters"},
        BadUrlCase{"CredentialsMasked", "ftp://alice:secret@example.com/",
                   "Unsupported address \"ftp://****@example.com/\": use an http:// address"},
        BadUrlCase{"PasswordWithAtSignMasked", "http://alice:p@ss@example.com:70000/",
                   "Unsupported address \"http://****@example.com:70000/\": port 70000 is out "
                   "of range"},
        BadUrlCase{"CredentialsMaskedBehindBackslashes", "http:\\\\alice:secret@example.com:0\\x",
                   "Unsupported address \"http:\\\\****@example.com:0\\x\": port 0 is out of "
                   "range"},
        BadUrlCase{"CredentialsMaskedWithoutScheme", "alice:secret@example.com/x",
                   "Unsupported address \"****@example.com/x\": use an http:// address"},
        BadUrlCase{"PasswordWithControlCharactersMasked", "http://alice:se\x1B[2Jcret@example.com/",
                   "Unsupported address \"http://****@example.com/\": it contains control "
                   "characters"},
        BadUrlCase{"AtSignInThePathMaskedUpToIt", "ftp://alice@example.com/a@b",
                   "Unsupported address \"ftp://****@b\": use an http:// address"},
        // A password holding "#" or "/" ends the host early: what the parse takes for the
        // port is a piece of it.
        BadUrlCase{"PasswordWithHashTakenForThePort", "http://alice:S3cret#x@example.com/",
                   "'****' is not a valid integer value"},
        BadUrlCase{"PasswordWithSlashTakenForAPortOutOfRange", "http://alice:99999/x@example.com/",
                   "Unsupported address \"http://****@example.com/\": port **** is out of "
                   "range"},
        BadUrlCase{"Delete", "http://example.com/\x7F",
                   "Unsupported address \"http://example.com/\\x7F\": it contains control "
                   "characters"}),
    rows::Named());

}  // namespace
