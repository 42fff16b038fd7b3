// What the proxy server text names (host, user and password, as curl's -x takes them), the
// proxy a send goes through, that the proxy's password never shows in a message, and the
// record of a send that a proxy's 407 made go twice.
#include "core/ProxyServer.h"

#include <gtest/gtest.h>

#include "common/UploadError.h"
#include "core/UploadProcedure.h"
#include "tests/support/FileDigest.h"
#include "tests/support/Replies.h"
#include "tests/support/Rows.h"
#include "tests/support/ScriptServer.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

namespace {

using rows::PrintTo;

// A proxy password source that gives `password` whatever the proxy server names.
ProxyPasswordSource Gives(std::optional<std::string> password) {
    return [password](const ProxyServerParts&) { return password; };
}

struct ProxyCase {
    const char* label;
    std::string server;                        // -ps
    std::optional<std::string> proxyPassword;  // from the environment
    // The parts expected from the text, percent codes decoded and the brackets of an IPv6 address
    // removed.
    std::string host;
    std::string user;
    std::string password;
};

class Proxy : public testing::TestWithParam<ProxyCase> {};

TEST_P(Proxy, IsWhatTheServerTextNames) {
    const ProxyCase& c = GetParam();
    UploadValues values = InitialUploadValues();
    values.proxyServer = c.server;
    values.proxyPort = "3128";

    const net::ProxyParams proxy = SendTarget(values, Gives(c.proxyPassword)).Proxy();

    EXPECT_EQ(proxy.ProxyServer, c.host);
    EXPECT_EQ(proxy.ProxyPort, 3128);
    EXPECT_EQ(proxy.ProxyUsername, c.user);
    EXPECT_EQ(proxy.ProxyPassword, c.password);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Proxy,
    testing::Values(
        ProxyCase{"host_alone", "proxy.lan", std::nullopt, "proxy.lan", "", ""},
        ProxyCase{"user_and_password", "bob:secret@proxy.lan", std::nullopt, "proxy.lan", "bob",
                  "secret"},
        ProxyCase{"percent_encoded", "b%40b%3a:p%40ss%3Aw%25rd@10.0.0.1", std::nullopt, "10.0.0.1",
                  "b@b:", "p@ss:w%rd"},
        ProxyCase{"bare_at_in_the_password_taken_up_to_the_last", "bob:p@ss@proxy.lan",
                  std::nullopt, "proxy.lan", "bob", "p@ss"},
        ProxyCase{"colons_after_the_first_in_the_password", "bob:a:b@proxy.lan", std::nullopt,
                  "proxy.lan", "bob", "a:b"},
        ProxyCase{"percent_without_two_hex_digits_stays", "100%zz:a%2@proxy.lan", std::nullopt,
                  "proxy.lan", "100%zz", "a%2"},
        ProxyCase{"user_with_the_environments_password", "bob@proxy.lan", "from-env", "proxy.lan",
                  "bob", "from-env"},
        ProxyCase{"password_in_the_text_before_the_environments", "bob:pw@proxy.lan", "from-env",
                  "proxy.lan", "bob", "pw"},
        ProxyCase{"empty_password_written_out", "bob:@proxy.lan", std::nullopt, "proxy.lan", "bob",
                  ""},
        ProxyCase{"password_without_user", ":pw@proxy.lan", std::nullopt, "proxy.lan", "", "pw"},
        ProxyCase{"ipv6_in_brackets", "[2001:db8::8]", std::nullopt, "2001:db8::8", "", ""},
        ProxyCase{"ipv6_in_brackets_with_user", "bob:pw@[::1]", std::nullopt, "::1", "bob", "pw"},
        ProxyCase{"ipv6_bare", "::1", std::nullopt, "::1", "", ""},
        ProxyCase{"http_scheme_as_curl_takes_it", "HTTP://bob:pw@proxy.lan", std::nullopt,
                  "proxy.lan", "bob", "pw"},
        // Nothing of a host left: the text as written, which no resolver finds.
        ProxyCase{"no_host_after_the_user", "bob:pw@", std::nullopt, "bob:pw@", "bob", "pw"}),
    rows::Named());

// The window keeps the password out of the Proxy Server field: the text left there names the
// same user at the same host, and the password taken is the one the send would give.
struct PasswordOutCase {
    const char* label;
    std::string server;
    std::string left;
    std::optional<std::string> password;
};

class PasswordOut : public testing::TestWithParam<PasswordOutCase> {};

TEST_P(PasswordOut, LeavesTheUserAtTheHost) {
    const PasswordOutCase& c = GetParam();
    const ProxyServerWithoutPassword taken = TakePasswordOut(c.server);
    EXPECT_EQ(taken.text, c.left);
    EXPECT_EQ(taken.named.password, c.password);
    const ProxyServerParts before = SplitProxyServer(c.server), after = SplitProxyServer(c.left);
    EXPECT_EQ(after.host, before.host);
    EXPECT_EQ(after.user, before.user);
    EXPECT_EQ(taken.named.host, before.host);
    EXPECT_EQ(taken.named.user, before.user);
    EXPECT_EQ(taken.named.password, before.password);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PasswordOut,
    testing::Values(
        PasswordOutCase{"host_alone", "proxy.lan", "proxy.lan", std::nullopt},
        PasswordOutCase{"user_alone", "bob@proxy.lan", "bob@proxy.lan", std::nullopt},
        PasswordOutCase{"user_and_password", "bob:secret@proxy.lan", "bob@proxy.lan", "secret"},
        PasswordOutCase{"percent_encoded_kept_as_written", "b%40b:p%40ss%3Aw@10.0.0.1",
                        "b%40b@10.0.0.1", "p@ss:w"},
        PasswordOutCase{"at_and_colons_in_the_password", "bob:a:b@c@proxy.lan", "bob@proxy.lan",
                        "a:b@c"},
        PasswordOutCase{"empty_password", "bob:@proxy.lan", "bob@proxy.lan", ""},
        PasswordOutCase{"scheme_and_ipv6", "http://bob:pw@[::1]", "http://bob@[::1]", "pw"}),
    rows::Named());

TEST(PasswordOut, AUserGivenLaterStandsBeforeTheHostEncoded) {
    EXPECT_EQ(WithProxyUser("proxy.lan", "clerk"), "clerk@proxy.lan");
    EXPECT_EQ(WithProxyUser("old:pw@proxy.lan", "DOM\\a:b@c%"), "DOM\\a%3Ab%40c%25@proxy.lan");
    EXPECT_EQ(SplitProxyServer(WithProxyUser("http://[::1]", "a:b@c%")).user, "a:b@c%");
    EXPECT_EQ(WithProxyUser("bob@proxy.lan", ""), "proxy.lan");
}

TEST(Proxy, UserWithoutAnyPasswordFailsBeforeAnythingConnects) {
    UploadValues values = InitialUploadValues();
    values.proxyServer = "bob@proxy.lan";
    try {
        SendTarget(values).Proxy();
        ADD_FAILURE() << "no failure";
    } catch (const UploadError& failure) {
        EXPECT_EQ(failure.Kind(), FailureKind::ProxyAuth);
        EXPECT_EQ(failure.Cause(), Cause::ProxyPasswordMissing);
        EXPECT_FALSE(failure.Stage());
    }
}

// The proxy password's source is asked once, with the user and host the text names, and only
// when the text gives the user no password of its own.
TEST(Proxy, PasswordSourceIsAskedOnceForAUserWithoutPassword) {
    for (const auto& [server, asked] : {std::pair{"DOM\\bob@[::1]", true},
                                        {"bob:pw@proxy.lan", false},
                                        {"bob:@proxy.lan", false},
                                        {"proxy.lan", false},
                                        {"", false}}) {
        UploadValues values = InitialUploadValues();
        values.proxyServer = server;
        std::vector<ProxyServerParts> asks;
        const SendTarget target(values, [&](const ProxyServerParts& parts) {
            asks.push_back(parts);
            return std::optional<std::string>("from-source");
        });
        ASSERT_EQ(asks.size(), asked ? 1u : 0u) << server;
        if (!asked) continue;
        EXPECT_EQ(asks[0].user, "DOM\\bob");
        EXPECT_EQ(asks[0].host, "::1");
        EXPECT_EQ(target.Proxy().ProxyPassword, "from-source");
        EXPECT_EQ(target.Route().proxyUser, "DOM\\bob");
        EXPECT_EQ(target.ProxyServer().host, "::1");
    }
}

TEST(Proxy, PortThatIsNoNumberFailsAsTheProxyPort) {
    UploadValues values = InitialUploadValues();
    values.proxyServer = "bob@proxy.lan";  // without a password: the port fails first
    values.proxyPort = "abc";
    try {
        SendTarget(values).Proxy();
        ADD_FAILURE() << "no failure";
    } catch (const UploadError& failure) {
        EXPECT_EQ(failure.Kind(), FailureKind::ProxyPort);
        EXPECT_EQ(std::string(failure.what()), "'abc' is not a valid integer value");
    }
}

struct MaskCase {
    const char* label;
    std::string server;
    std::optional<std::string> proxyPassword;
    std::string message;
    std::string shown;
};

class ProxyPasswordInMessages : public testing::TestWithParam<MaskCase> {};

TEST_P(ProxyPasswordInMessages, ShowsAsStars) {
    const MaskCase& c = GetParam();
    UploadValues values = InitialUploadValues();
    values.proxyServer = c.server;
    const UploadError failure(FailureKind::ProxyAuth, c.message, Cause::ProxyAuthRefused);

    const UploadError masked = SendTarget(values, Gives(c.proxyPassword)).Masked(failure);

    EXPECT_EQ(std::string(masked.what()), c.shown);
    EXPECT_EQ(masked.Kind(), FailureKind::ProxyAuth);
    EXPECT_EQ(masked.Cause(), Cause::ProxyAuthRefused);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProxyPasswordInMessages,
    testing::Values(MaskCase{"as_written_and_decoded", "bob:p%40ss@proxy.lan", std::nullopt,
                             "HTTP/1.1 407 p@ss is wrong for bob:p%40ss@proxy.lan",
                             "HTTP/1.1 407 **** is wrong for ****@proxy.lan"},
                    MaskCase{"from_the_environment", "bob@proxy.lan", "S3cr3t-env",
                             "HTTP/1.1 407 S3cr3t-env refused", "HTTP/1.1 407 **** refused"},
                    MaskCase{"only_as_a_word_of_its_own", "bob:ok@proxy.lan", std::nullopt,
                             "token ok, okay", "token ****, okay"},
                    MaskCase{"stars_as_written_and_decoded", "bob:*%2A@proxy.lan", std::nullopt,
                             "HTTP/1.1 407 ** is wrong for bob:*%2A@proxy.lan",
                             "HTTP/1.1 407 **** is wrong for ****@proxy.lan"},
                    MaskCase{"the_mask_from_the_environment", "bob@proxy.lan", "****",
                             "HTTP/1.1 407 ******** refused", "HTTP/1.1 407 **** refused"},
                    MaskCase{
                        "a_star_twice_beside_the_masks", "bob:*@proxy.lan", "*",
                        "HTTP/1.1 407 * is wrong for bob:*@proxy.lan, shown ****@proxy.lan",
                        "HTTP/1.1 407 **** is wrong for ****@proxy.lan, shown ****@proxy.lan"}),
    rows::Named());

// The proxy's 407 ends the first send early, its files' lease given up; the digests are those
// of the second send, which carried every part whole.
TEST(ProxyChallenge, LeavesTheDigestsOfTheSendThatWentThrough) {
    TempDir dir;
    std::string stock;
    for (std::size_t i = 0; stock.size() < (16u << 20); ++i) stock += std::to_string(i) + ';';
    UploadValues values = InitialUploadValues();
    values.user = "U1";
    values.password = "pw";
    values.stock = dir.Write("sto1.txt", stock);
    values.delivery = dir.Write("del1.txt", "D1;2\r\n");
    values.openOrders = dir.Write("ope1.txt", "");
    ScriptServer proxy(std::vector<Script>{
        Script()
            .ReadHead()
            .ReadBody(64 << 10)
            .Send("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
                  "realm=\"r\"\r\nContent-Length: 0\r\n\r\n")
            .Close(),
        Script::Answer(kOk)});
    values.address = "http://upload.example/upload";
    values.proxyServer = "bob:pw@127.0.0.1";
    values.proxyPort = std::to_string(proxy.Port());
    net::HttpClient client;

    const SendOutcome outcome = SendUpload(values, client, dir.Path() + "/reply.log",
                                           ReplyShown::FirstLineOnly, {}, Digests::Sha256);

    ASSERT_FALSE(outcome.failure) << outcome.failure->what();
    EXPECT_TRUE(outcome.Accepted());
    EXPECT_LT(proxy.Received(0).size(), stock.size());
    EXPECT_GT(proxy.Received(1).size(), stock.size());
    ASSERT_EQ(outcome.parts.size(), 3u);
    const std::string paths[] = {values.stock, values.delivery, values.openOrders};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(outcome.parts[i].sha256, Sha256OfFile(paths[i])) << paths[i];
        EXPECT_EQ(outcome.parts[i].size, ReadFile(paths[i]).size());
    }
}

// A refusal leaves every part "not sent", however much the proxy took in.
TEST(ProxyChallenge, RefusedLeavesNoDigest) {
    TempDir dir;
    UploadValues values = InitialUploadValues();
    values.stock = dir.Write("sto1.txt", "S1;1\r\n");
    values.delivery = dir.Write("del1.txt", "D1;2\r\n");
    values.openOrders = dir.Write("ope1.txt", "O1;3\r\n");
    // A single script here, unlike the list above, gives both connections the same 407. It reads
    // the whole request first, so the refusal comes after the parts have gone out.
    ScriptServer proxy(
        Script()
            .ReadRequest()
            .Send("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
                  "realm=\"r\"\r\nContent-Length: 0\r\n\r\n")
            .Close());
    values.address = "http://upload.example/upload";
    values.proxyServer = "bob:wrong@127.0.0.1";
    values.proxyPort = std::to_string(proxy.Port());
    net::HttpClient client;

    const SendOutcome outcome = SendUpload(values, client, dir.Path() + "/reply.log",
                                           ReplyShown::FirstLineOnly, {}, Digests::Sha256);

    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->Cause(), Cause::ProxyAuthRefused);
    // One send and one repeat after the challenge. The second 407 is final and must not lead to a
    // third try.
    EXPECT_EQ(proxy.Connections(), 2u);
    ASSERT_EQ(outcome.parts.size(), 3u);
    // The three entries stay in the list; an empty sha256 is what marks a part as not sent.
    for (const PartDigest& part : outcome.parts) EXPECT_EQ(part.sha256, "");
}

}  // namespace
