// A proxy that asks who we are: its challenges read from the 407's headers, the strongest
// answered once on a new connection that carries the request whole again, the digests as
// RFC 7616 computes them, and the failures when there is nothing to answer with or the answer
// is refused. The answers are checked here by a computation of their own.
#include "net/auth/ProxyAuthenticator.h"

#include "net/auth/Basic.h"
#include "net/auth/Digest.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>
#include <sstream>

#include "net/ReplyReader.h"
#include "tests/net/Posting.h"
#include "tests/support/NtlmMessages.h"
#include "tests/support/Replies.h"
#include "tests/support/Rows.h"
#include "tests/support/ScriptServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"

namespace {

using rows::PrintTo;

// RFC 7616, section 3.9.1: the same request answered with MD5 and with SHA-256.
struct VectorCase {
    const char* label;
    net::auth::DigestAlgorithm algorithm;
    std::string response;
};

class Rfc7616 : public testing::TestWithParam<VectorCase> {};

TEST_P(Rfc7616, ResponseMatchesTheExample) {
    EXPECT_EQ(net::auth::DigestResponse({.algorithm = GetParam().algorithm,
                                         .user = "Mufasa",
                                         .password = "Circle of Life",
                                         .realm = "http-auth@example.org",
                                         .nonce = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v",
                                         .cnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ",
                                         .nc = "00000001",
                                         .method = "GET",
                                         .uri = "/dir/index.html"}),
              GetParam().response);
}

INSTANTIATE_TEST_SUITE_P(
    Section391, Rfc7616,
    testing::Values(VectorCase{"md5", net::auth::DigestAlgorithm::Md5,
                               "8ca523f5e9506fed4657c9700eebdbec"},
                    VectorCase{"sha256", net::auth::DigestAlgorithm::Sha256,
                               "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"}),
    rows::Named());

TEST(Basic, EncodesUserAndPasswordAsRfc7617Shows) {
    EXPECT_EQ(net::auth::BasicAuthorization("Aladdin", "open sesame"),
              "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    // The user and password as they are: a colon in the password stays one.
    EXPECT_EQ(net::auth::BasicAuthorization("bob", "p@ss:w%rd"), "Basic Ym9iOnBAc3M6dyVyZA==");
}

// What the headers' challenges come to: "scheme{name=value;...}" or "scheme[token68]".
std::string Described(const std::vector<net::auth::Challenge>& challenges) {
    std::string text;
    for (const net::auth::Challenge& challenge : challenges) {
        text += challenge.scheme;
        if (!challenge.token68.empty()) text += "[" + challenge.token68 + "]";
        text += "{";
        for (const auto& [name, value] : challenge.params) text += name + "=" + value + ";";
        text += "} ";
    }
    return text;
}

struct ParseCase {
    const char* label;
    std::vector<std::string_view> headers;
    std::string challenges;
};

class Challenges : public testing::TestWithParam<ParseCase> {};

TEST_P(Challenges, AreReadFromEveryHeaderInOrder) {
    EXPECT_EQ(Described(net::auth::ParseChallenges(GetParam().headers)), GetParam().challenges);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Challenges,
    testing::Values(
        ParseCase{"squid_two_headers",
                  {R"(Digest realm="proxy", nonce="09d7", qop="auth", stale=false)",
                   R"(Basic realm="proxy")"},
                  "Digest{realm=proxy;nonce=09d7;qop=auth;stale=false;} Basic{realm=proxy;} "},
        // RFC 7235, section 4.1: two challenges in one header, a quoted comma and escapes.
        ParseCase{
            "several_in_one_header",
            {R"(Newauth realm="apps", type=1, title="Login to \"apps\"", Basic realm="simple")"},
            R"(Newauth{realm=apps;type=1;title=Login to "apps";} Basic{realm=simple;} )"},
        ParseCase{"quoted_commas_and_blanks_around_equals",
                  {R"(Digest realm = "a, b",qop="auth,auth-int" , algorithm=SHA-256)"},
                  "Digest{realm=a, b;qop=auth,auth-int;algorithm=SHA-256;} "},
        ParseCase{"schemes_alone_and_token68",
                  {"NTLM", "Negotiate YIIx/+y==", "Basic"},
                  "NTLM{} Negotiate[YIIx/+y==]{} Basic{} "},
        ParseCase{
            "names_in_any_case", {R"(digest REALM="r", Nonce="n")"}, "digest{realm=r;nonce=n;} "},
        ParseCase{"garbage_passed_over",
                  {R"(, , Basic realm="r", ="x", "junk", Digest realm="unterminated)"},
                  "Basic{realm=r;} Digest{} "}),
    rows::Named());

net::ReplyHead Challenged(std::vector<std::string> challenges) {
    net::ReplyHead head;
    head.statusLine = "HTTP/1.1 407 Proxy Authentication Required";
    head.status = 407;
    for (std::string& challenge : challenges)
        head.headers.emplace_back("Proxy-Authenticate", std::move(challenge));
    return head;
}

struct ChoiceCase {
    const char* label;
    std::vector<std::string> challenges;
    std::string scheme;  // empty: none can be answered
};

class Choice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(Choice, TakesTheStrongestItSpeaks) {
    const ChoiceCase& c = GetParam();
    net::auth::ProxyAuthenticator auth({.user = "bob", .password = "pw"}, "POST", "http://h/");
    EXPECT_EQ(auth.Authorization(), "");  // nothing before a challenge
    try {
        auth.Take(Challenged(c.challenges));
        EXPECT_EQ(auth.SchemeName(), c.scheme);
        EXPECT_TRUE(auth.Authorization().starts_with(c.scheme.substr(0, 5)));
    } catch (const UploadError& failure) {
        EXPECT_EQ(c.scheme, "") << failure.what();
        EXPECT_EQ(failure.Kind(), FailureKind::ProxyAuth);
        EXPECT_EQ(failure.Cause(), Cause::ProxyAuthUnsupported);
    }
}

const std::string kNonce = R"(realm="r", nonce="n", qop="auth")";

INSTANTIATE_TEST_SUITE_P(
    Table, Choice,
    testing::Values(
        ChoiceCase{"basic_alone", {R"(Basic realm="r")"}, "Basic"},
        ChoiceCase{"digest_before_basic", {"Digest " + kNonce, R"(Basic realm="r")"}, "Digest MD5"},
        ChoiceCase{"digest_after_basic", {R"(Basic realm="r")", "Digest " + kNonce}, "Digest MD5"},
        ChoiceCase{"sha256_over_md5",
                   {"Digest " + kNonce + ", algorithm=MD5",
                    "Digest " + kNonce + ", algorithm=SHA-256", R"(Basic realm="r")"},
                   "Digest SHA-256"},
        ChoiceCase{"sha256_sess_in_one_header_with_basic",
                   {R"(Basic realm="r", Digest )" + kNonce + ", algorithm=SHA-256-sess"},
                   "Digest SHA-256-sess"},
        ChoiceCase{"md5_sess", {"Digest " + kNonce + ", algorithm=MD5-sess"}, "Digest MD5-sess"},
        ChoiceCase{"unknown_algorithm_left_for_basic",
                   {"Digest " + kNonce + ", algorithm=SHA-512-256", R"(Basic realm="r")"},
                   "Basic"},
        ChoiceCase{"digest_without_qop_auth_left_for_basic",
                   {R"(Digest realm="r", nonce="n", qop="auth-int")", R"(Basic realm="r")"},
                   "Basic"},
        ChoiceCase{"ntlm_over_basic", {R"(Basic realm="r")", "NTLM"}, "NTLM"},
        ChoiceCase{"digest_over_ntlm", {"NTLM", "Digest " + kNonce}, "Digest MD5"},
        ChoiceCase{"schemes_not_spoken", {"Bearer", "Mutual"}, ""},
        ChoiceCase{"no_challenge_at_all", {}, ""},
        ChoiceCase{"digest_without_nonce", {R"(Digest realm="r", qop="auth")"}, ""}),
    rows::Named());

// The parameters of a Proxy-Authorization value, read here on their own terms.
std::map<std::string, std::string> AuthorizationParams(const std::string& request) {
    std::smatch line;
    std::map<std::string, std::string> params;
    if (!std::regex_search(request, line, std::regex("\r\nProxy-Authorization: Digest ([^\r]*)")))
        return params;
    const std::string text = line[1].str();
    const std::regex param(R"re(([a-z*]+)=(?:"((?:[^"\\]|\\.)*)"|([^, ]*)))re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), param);
         it != std::sregex_iterator(); ++it)
        params[(*it)[1].str()] = (*it)[2].matched ? (*it)[2].str() : (*it)[3].str();
    return params;
}

std::string Hash(const char* name, const std::string& data) {
    unsigned char value[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    if (!EVP_Q_digest(nullptr, name, nullptr, data.data(), data.size(), value, &length)) return "";
    std::string hex;
    for (std::size_t i = 0; i < length; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", value[i]);
        hex += pair;
    }
    return hex;
}

// The response the proxy expects for `params` (RFC 7616, section 3.4.1).
std::string Expected(const std::map<std::string, std::string>& p, const std::string& method,
                     const std::string& password) {
    const std::string algorithm = p.count("algorithm") ? p.at("algorithm") : "MD5";
    const char* name = algorithm.starts_with("SHA-256") ? "SHA256" : "MD5";
    std::string a1 = Hash(name, p.at("username") + ":" + p.at("realm") + ":" + password);
    if (algorithm.ends_with("-sess"))
        a1 = Hash(name, a1 + ":" + p.at("nonce") + ":" + p.at("cnonce"));
    const std::string a2 = Hash(name, method + ":" + p.at("uri"));
    return Hash(name, a1 + ":" + p.at("nonce") + ":" + p.at("nc") + ":" + p.at("cnonce") + ":" +
                          p.at("qop") + ":" + a2);
}

std::string ProxyAuthenticate(const std::string& challenges) {
    return "HTTP/1.1 407 Proxy Authentication Required\r\n" + challenges +
           "Content-Length: 0\r\n\r\n";
}

struct AnswerCase {
    std::string label;  // with "_http" or "_connect"
    bool secure;
    std::string challenges;  // the 407's header lines
    std::string scheme;      // what the second request answers with
    std::string algorithm;   // the Digest algorithm it names; empty for none or Basic
};

class Answer : public testing::TestWithParam<AnswerCase> {};

// The proxy gets the request twice, the second time whole and with the answer; the service
// behind it (here: the same script) once.
TEST_P(Answer, GoesOnceOnANewConnectionWithTheWholeRequest) {
    const AnswerCase& c = GetParam();
    const std::string body(300 * 1024, 'b');
    Script second;
    second.ReadHead();
    if (c.secure) {
        second.Send("HTTP/1.1 200 Connection established\r\n\r\n")
            .StartTls(Certificates().File("good.crt"), Certificates().File("good.key"))
            .ReadRequest();
    } else {
        second.ReadBody();
    }
    second.Send(kOk).Close();
    ScriptServer proxy(std::vector<Script>{
        Script().ReadHead().Send(ProxyAuthenticate(c.challenges)).Close(), second});
    TrustedCa trust(Certificates().File("ca.crt"));
    net::HttpClient client;
    net::PostSettings settings;
    settings.proxy = {"127.0.0.1", proxy.Port(), "Mufasa", "Circle of Life"};
    const std::string address = std::string(c.secure ? "https" : "http") +
                                "://127.0.0.1:" + std::to_string(proxy.Port()) + "/up?x=1";

    const PostOutcome outcome = PostTo(client, address, body, settings);

    EXPECT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.reply, "OK");
    EXPECT_EQ(proxy.Connections(), 2u);
    // What came after the proxy closed its end may have reached it too: the first head counts.
    const std::string first = proxy.Received(0);
    EXPECT_EQ(first.substr(0, first.find("\r\n\r\n")).find("Proxy-Authorization"),
              std::string::npos);
    const std::string got = proxy.Received(1);
    EXPECT_TRUE(got.ends_with("\r\n\r\n" + body)) << got.substr(0, 600);
    EXPECT_EQ(client.ProxyScheme(),
              c.algorithm.empty() || c.scheme == "Basic" ? c.scheme : c.scheme + " " + c.algorithm);
    if (c.scheme == "Basic") {
        EXPECT_NE(got.find("\r\nProxy-Authorization: Basic TXVmYXNhOkNpcmNsZSBvZiBMaWZl\r\n"),
                  std::string::npos)
            << got.substr(0, 600);
        return;
    }
    const std::map<std::string, std::string> p = AuthorizationParams(got);
    ASSERT_EQ(p.count("response"), 1u) << got.substr(0, 600);
    const std::string method = c.secure ? "CONNECT" : "POST";
    const std::string uri = c.secure
                                ? "127.0.0.1:" + std::to_string(proxy.Port())
                                : "http://127.0.0.1:" + std::to_string(proxy.Port()) + "/up?x=1";
    EXPECT_TRUE(got.starts_with(method + " " + uri + " HTTP/1.0\r\n")) << got.substr(0, 300);
    EXPECT_EQ(p.at("username"), "Mufasa");
    EXPECT_EQ(p.at("realm"), "http-auth@example.org");
    EXPECT_EQ(p.at("nonce"), "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v");
    EXPECT_EQ(p.at("uri"), uri);
    EXPECT_EQ(p.at("qop"), "auth");
    EXPECT_EQ(p.at("nc"), "00000001");
    EXPECT_GE(p.at("cnonce").size(), 16u);
    EXPECT_EQ(p.count("algorithm") ? p.at("algorithm") : "", c.algorithm);
    EXPECT_EQ(p.count("opaque") ? p.at("opaque") : "",
              "FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS");
    EXPECT_EQ(p.at("response"), Expected(p, method, "Circle of Life"));
}

const std::string kChallenge =
    R"(realm="http-auth@example.org", qop="auth, auth-int", nonce="7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", opaque="FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS")";

std::vector<AnswerCase> AnswerRows() {
    std::vector<AnswerCase> table;
    for (const bool secure : {false, true}) {
        const char* const way = secure ? "connect" : "http";
        table.push_back({rows::Label({"basic", way}), secure,
                         "Proxy-Authenticate: Basic realm=\"proxy\"\r\n", "Basic", ""});
        table.push_back({rows::Label({"md5_unnamed", way}), secure,
                         "Proxy-Authenticate: Digest " + kChallenge +
                             "\r\nProxy-Authenticate: Basic realm=\"proxy\"\r\n",
                         "Digest MD5", ""});
        for (const char* algorithm : {"MD5", "MD5-sess", "SHA-256", "SHA-256-sess"}) {
            table.push_back({rows::Label({algorithm, way}), secure,
                             "Proxy-Authenticate: Basic realm=\"proxy\"\r\nProxy-Authenticate: "
                             "Digest " +
                                 kChallenge + ", algorithm=" + algorithm + "\r\n",
                             "Digest", algorithm});
        }
    }
    return table;
}

INSTANTIATE_TEST_SUITE_P(Table, Answer, testing::ValuesIn(AnswerRows()), rows::Named());

struct RefusalCase {
    const char* label;
    bool secure;
    std::string user;  // empty: no credentials given
    std::vector<std::string> challenges;
    std::size_t connections;
    std::string failure;
    Cause cause;
    std::vector<std::string> offered;
};

class Refusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, FailsWithWhatTheProxyWantedAndNeverReachesTheService) {
    const RefusalCase& c = GetParam();
    std::string headers;
    for (const std::string& challenge : c.challenges)
        headers += "Proxy-Authenticate: " + challenge + "\r\n";
    ScriptServer proxy(Script().ReadHead().Send(ProxyAuthenticate(headers)).Close());
    net::HttpClient client;
    net::PostSettings settings;
    settings.proxy = {"127.0.0.1", proxy.Port(), c.user, c.user.empty() ? "" : "pw"};

    const PostOutcome outcome = PostTo(
        client, std::string(c.secure ? "https" : "http") + "://127.0.0.1:1/up", "a=1", settings);

    const std::optional<UploadError>& failure = outcome.error;
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->what(), c.failure);
    EXPECT_EQ(failure->Kind(), FailureKind::ProxyAuth);
    EXPECT_EQ(failure->Cause(), c.cause);
    EXPECT_EQ(failure->Offered(), c.offered);
    EXPECT_EQ(failure->Stage(), c.secure ? Stage::Tunnel : Stage::Request);
    EXPECT_FALSE(net::MayTryAgain(*failure));
    EXPECT_EQ(proxy.Connections(), c.connections);
    EXPECT_EQ(client.ResponseText(), "HTTP/1.1 407 Proxy Authentication Required");
    EXPECT_EQ(outcome.reply, "");
}

const std::string kRequired =
    "The proxy asks for a user name and password (it offers Digest MD5, Basic): give them with "
    "the proxy server, as USER:PASSWORD@HOST";
const std::string kUnsupported =
    "The proxy asks for Bearer, Mutual, which this program does not speak (it answers " +
    std::string(net::auth::SpokenSchemes()) + ")";

INSTANTIATE_TEST_SUITE_P(
    Table, Refusal,
    testing::Values(
        RefusalCase{"none_given_http",
                    false,
                    "",
                    {"Digest " + kNonce, R"(Basic realm="r")"},
                    1,
                    kRequired,
                    Cause::ProxyAuthRequired,
                    {"Digest MD5", "Basic"}},
        RefusalCase{"none_given_connect",
                    true,
                    "",
                    {"Digest " + kNonce, R"(Basic realm="r")"},
                    1,
                    kRequired,
                    Cause::ProxyAuthRequired,
                    {"Digest MD5", "Basic"}},
        RefusalCase{"refused_http",
                    false,
                    "bob",
                    {R"(Basic realm="r")"},
                    2,
                    "The proxy refused the user name and password (Basic)",
                    Cause::ProxyAuthRefused,
                    {"Basic"}},
        RefusalCase{"refused_connect",
                    true,
                    "bob",
                    {"Digest " + kNonce},
                    2,
                    "The proxy refused the user name and password (Digest MD5)",
                    Cause::ProxyAuthRefused,
                    {"Digest MD5"}},
        RefusalCase{"schemes_not_spoken_http",
                    false,
                    "bob",
                    {"Bearer", "Mutual"},
                    1,
                    kUnsupported,
                    Cause::ProxyAuthUnsupported,
                    {"Bearer", "Mutual"}},
        RefusalCase{"schemes_not_spoken_without_credentials",
                    true,
                    "",
                    {"Bearer", "Mutual"},
                    1,
                    kUnsupported,
                    Cause::ProxyAuthUnsupported,
                    {"Bearer", "Mutual"}},
        RefusalCase{"ntlm_without_credentials",
                    false,
                    "",
                    {"NTLM"},
                    1,
                    "The proxy asks for a user name and password (it offers NTLM): give them with "
                    "the proxy server, as USER:PASSWORD@HOST",
                    Cause::ProxyAuthRequired,
                    {"NTLM"}},
        RefusalCase{"digest_of_another_algorithm",
                    false,
                    "bob",
                    {"Digest " + kNonce + ", algorithm=SHA-512-256"},
                    1,
                    "The proxy asks for Digest SHA-512-256, which this program does not speak (it "
                    "answers " +
                        std::string(net::auth::SpokenSchemes()) + ")",
                    Cause::ProxyAuthUnsupported,
                    {"Digest SHA-512-256"}},
        RefusalCase{"no_challenge",
                    false,
                    "bob",
                    {},
                    1,
                    "The proxy asks who we are but names no way to answer",
                    Cause::ProxyAuthUnsupported,
                    {}}),
    rows::Named());

// A proxy that keeps the connection after its 407 gets the answer on it: one connection, one
// round trip more, the 407's page read past.
TEST(KeptConnection, CarriesTheAnswerOfTheChallenge) {
    for (const bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "connect" : "http");
        const std::string page = "<html>" + std::string(5000, 'x') + "</html>";
        const std::string challenge =
            "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
            "realm=\"r\"\r\nContent-Length: " +
            std::to_string(page.size()) + "\r\n\r\n" + page;
        Script script;
        if (secure) {
            script.ReadHead().Send(challenge).ReadHead();
            script.Send("HTTP/1.1 200 Connection established\r\n\r\n")
                .StartTls(Certificates().File("good.crt"), Certificates().File("good.key"))
                .ReadRequest();
        } else {
            script.ReadRequest().Send(challenge).ReadRequest();
        }
        script.Send(kOk).Close();
        ScriptServer proxy(script);
        TrustedCa trust(Certificates().File("ca.crt"));
        net::HttpClient client;
        net::PostSettings settings;
        settings.proxy = {"127.0.0.1", proxy.Port(), "bob", "pw"};
        const std::string address = std::string(secure ? "https" : "http") +
                                    "://127.0.0.1:" + std::to_string(proxy.Port()) + "/up";

        const PostOutcome outcome = PostTo(client, address, "a=1", settings);

        EXPECT_EQ(outcome.failure, "");
        EXPECT_EQ(outcome.reply, "OK");
        EXPECT_EQ(proxy.Connections(), 1u);
        const std::string got = proxy.Received(0);
        const std::size_t answer = got.find("\r\nProxy-Authorization: Basic Ym9iOnB3\r\n");
        ASSERT_NE(answer, std::string::npos) << got.substr(0, 600);
        EXPECT_GT(answer, got.find("\r\n\r\n"));  // in the second request, not the first
    }
}

// A proxy that answers 407 before it has read a large body may say it keeps the connection
// and then take the next leg for the rest of the body, never answering it (as squid does
// past 64 KiB): after such a body the next leg goes on a new connection.
TEST(KeptConnection, IsNotTakenUpAfterALargeBody) {
    const std::string body(256 << 10, 'b');
    ScriptServer proxy(std::vector<Script>{
        Script()
            .ReadHead()
            .ReadBody(64 << 10)
            .Send(ProxyAuthenticate(
                "Proxy-Authenticate: Basic realm=\"r\"\r\nConnection: keep-alive\r\n"))
            .Idle(std::chrono::milliseconds(300)),
        Script().ReadRequest().Send(kOk).Close()});
    net::HttpClient client;
    net::PostSettings settings;
    settings.proxy = {"127.0.0.1", proxy.Port(), "bob", "pw"};
    settings.readTimeout = std::chrono::seconds(5);

    const PostOutcome outcome = PostTo(client, "http://127.0.0.1:1/up", body, settings);

    EXPECT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.reply, "OK");
    EXPECT_EQ(proxy.Connections(), 2u);
    EXPECT_EQ(proxy.Received(0).find("Proxy-Authorization"), std::string::npos);
    const std::string got = proxy.Received(1);
    EXPECT_NE(got.find("\r\nProxy-Authorization: Basic Ym9iOnB3\r\n"), std::string::npos);
    EXPECT_TRUE(got.ends_with("\r\n\r\n" + body));
}

// What a proxy sends after its 407's head: `first`, then `repeated` without end (none when
// empty), counting what was read of it.
class ProxyBytes : public net::ByteSource {
  public:
    ProxyBytes(std::string first, std::string repeated)
        : first_(std::move(first)), repeated_(std::move(repeated)), pending_(first_) {}
    std::size_t ReadSome(std::span<char> into) override {
        if (pending_.empty()) pending_ = repeated_;
        const std::size_t n = std::min(into.size(), pending_.size());
        std::copy_n(pending_.begin(), n, into.begin());
        pending_.remove_prefix(n);
        given_ += n;
        return n;
    }
    std::uint64_t Given() const { return given_; }

  private:
    std::string first_, repeated_;
    std::string_view pending_;
    std::uint64_t given_ = 0;
};

std::string Chunk(std::size_t size) {
    std::ostringstream line;
    line << std::hex << size << "\r\n" << std::string(size, 'p') << "\r\n";
    return line.str();
}

// The 407's page is read past only up to the limit, however it is framed; a page in chunks
// past it is read no further than the limit, and the connection is not kept.
struct PageCase {
    const char* label;
    std::string framing;   // the header that frames the page
    std::string page;      // what follows the head
    std::string repeated;  // then without end
    bool kept;
};

class ChallengePage : public testing::TestWithParam<PageCase> {};

TEST_P(ChallengePage, IsReadPastWithinItsLimit) {
    const PageCase& c = GetParam();
    constexpr std::uint64_t kLimit = 1 << 20;
    ProxyBytes bytes(
        "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
        "realm=\"r\"\r\n" +
            c.framing + "\r\n\r\n" + c.page,
        c.repeated);
    net::ReplyReader reader(bytes);
    const net::ReplyHead head = reader.ReadHead();

    EXPECT_EQ(reader.SkipBody(head, kLimit), c.kept);
    EXPECT_EQ(reader.AtMessageEnd(), c.kept);
    EXPECT_LT(bytes.Given(), kLimit + (256 << 10));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChallengePage,
    testing::Values(
        PageCase{"length_within", "Content-Length: 5", "<p/>\n", "", true},
        PageCase{"length_past", "Content-Length: 1048577", std::string(1000, 'p'), "p", false},
        PageCase{"chunks_within", "Transfer-Encoding: chunked",
                 Chunk(1000) + Chunk(24) + "0\r\n\r\n", "", true},
        PageCase{"chunks_to_the_limit", "Transfer-Encoding: chunked",
                 Chunk(1 << 19) + Chunk(1 << 19) + "0\r\n\r\n", "", true},
        PageCase{"one_chunk_past", "Transfer-Encoding: chunked",
                 Chunk(1 << 19) + Chunk((1 << 19) + 1) + "0\r\n\r\n", "", false},
        PageCase{"chunks_without_end", "Transfer-Encoding: chunked", "", Chunk(64 << 10), false}),
    rows::Named());

// While the body goes out, the proxy's 407 ends the send at once: little of it went to the
// proxy, and all of it goes again with the answer.
TEST(EarlyChallenge, EndsTheFirstSendAtOnce) {
    const std::string body(64 << 20, 'b');
    ScriptServer proxy(std::vector<Script>{
        Script()
            .ReadHead()
            .ReadBody(64 << 10)
            .Send(ProxyAuthenticate("Proxy-Authenticate: Basic realm=\"r\"\r\n"))
            .Close(),
        Script().ReadRequest().Send(kOk).Close()});
    net::HttpClient client;
    net::PostSettings settings;
    settings.proxy = {"127.0.0.1", proxy.Port(), "bob", "pw"};
    settings.readTimeout = std::chrono::seconds(20);

    const PostOutcome outcome = PostTo(client, "http://127.0.0.1:1/up", body, settings);

    EXPECT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.reply, "OK");
    const std::string first = proxy.Received(0);
    EXPECT_LT(first.size(), body.size() / 4);
    EXPECT_TRUE(proxy.Received(1).ends_with("\r\n\r\n" + body));
}

// --check's way: the tunnel authenticated, no request written, each stage told once.
TEST(Reach, AnswersTheChallengeOfTheTunnelAndTellsEachStageOnce) {
    ScriptServer proxy(std::vector<Script>{
        Script().ReadHead().Send(ProxyAuthenticate("Proxy-Authenticate: Basic realm=\"r\"\r\n")),
        Script()
            .ReadHead()
            .Send("HTTP/1.1 200 Connection established\r\n\r\n")
            .StartTls(Certificates().File("good.crt"), Certificates().File("good.key"))});
    TrustedCa trust(Certificates().File("ca.crt"));
    net::HttpClient client;
    net::PostSettings settings;
    settings.proxy = {"127.0.0.1", proxy.Port(), "bob", "pw"};
    std::vector<Stage> passed;

    client.Reach("https://127.0.0.1:1/up", settings, [&](Stage stage) { passed.push_back(stage); });

    EXPECT_EQ(passed,
              (std::vector<Stage>{Stage::Resolve, Stage::Connect, Stage::Tunnel, Stage::Tls}));
    EXPECT_EQ(client.ProxyScheme(), "Basic");
    EXPECT_EQ(proxy.Connections(), 2u);
    EXPECT_NE(proxy.Received(1).find("\r\nProxy-Authorization: Basic Ym9iOnB3\r\n"),
              std::string::npos);
    EXPECT_EQ(proxy.Received(1).find("POST"), std::string::npos);
}

// NTLM through a scripted proxy that replays a Type 2 of squid's winbindd: the legs as the
// proxy gets them, and the proxies that break the handshake off.

struct Request {
    std::size_t connection;
    std::string head;  // up to its last line break
    std::string body;  // as many bytes as its Content-Length names
};

// The requests one after the other in what each connection carried.
std::vector<Request> RequestsIn(const ScriptServer& proxy) {
    std::vector<Request> requests;
    const std::regex length("\r\nContent-Length: ([0-9]+)\r\n");
    for (std::size_t i = 0; i < proxy.Connections(); ++i) {
        const std::string bytes = proxy.Received(i);
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t end = bytes.find("\r\n\r\n", at);
            if (end == std::string::npos) {
                requests.push_back({i, bytes.substr(at), ""});
                break;
            }
            Request request{i, bytes.substr(at, end + 2 - at), ""};
            std::smatch m;
            const std::size_t size =
                std::regex_search(request.head, m, length) ? std::stoul(m[1].str()) : 0;
            request.body = bytes.substr(end + 4, size);
            at = end + 4 + request.body.size();
            requests.push_back(std::move(request));
        }
    }
    return requests;
}

// The type of the NTLM message in a request head's Proxy-Authorization; 0 for none.
int NtlmTypeIn(const std::string& head) {
    std::smatch m;
    if (!std::regex_search(head, m, std::regex("\r\nProxy-Authorization: NTLM ([^\r]*)\r\n")))
        return 0;
    return NtlmMessageType(m[1].str());
}

struct LegsCase {
    const char* label;
    bool secure;
    std::size_t bodySize;
    std::size_t connections;  // the first leg's is dropped after a large body
};

class NtlmLegs : public testing::TestWithParam<LegsCase> {};

TEST_P(NtlmLegs, Type1GoesWithoutTheBodyAndType3WithAllOfItOnTheSameConnection) {
    const LegsCase& c = GetParam();
    const std::string body(c.bodySize, 'b');
    const std::string type2 = NtlmChallenge(RecordedNtlmType2(), "keep-alive");
    const std::string first = NtlmChallenge("", "keep-alive");
    std::vector<Script> scripts;
    if (c.secure) {
        scripts.push_back(std::move(
            Script()
                .ReadHead()
                .Send(first)
                .ReadHead()
                .Send(type2)
                .ReadHead()
                .Send("HTTP/1.1 200 Connection established\r\n\r\n")
                .StartTls(Certificates().File("good.crt"), Certificates().File("good.key"))
                .ReadRequest()
                .Send(kOk)
                .Close()));
    } else if (c.connections == 1) {
        scripts.push_back(std::move(
            Script().ReadRequest().Send(first).ReadRequest().Send(type2).ReadRequest().Send(kOk)));
    } else {
        scripts.push_back(
            std::move(Script().ReadRequest().Send(first).Idle(std::chrono::milliseconds(300))));
        scripts.push_back(std::move(Script().ReadRequest().Send(type2).ReadRequest().Send(kOk)));
    }
    ScriptServer proxy(scripts);
    TrustedCa trust(Certificates().File("ca.crt"));
    net::HttpClient client;
    net::PostSettings settings;
    settings.proxy = {"127.0.0.1", proxy.Port(), "UPLOADTEST\\dave", "pw"};
    settings.readTimeout = std::chrono::seconds(5);
    const std::string address = std::string(c.secure ? "https" : "http") +
                                "://127.0.0.1:" + std::to_string(proxy.Port()) + "/up";

    const PostOutcome outcome = PostTo(client, address, body, settings);

    EXPECT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.reply, "OK");
    EXPECT_EQ(client.ProxyScheme(), "NTLM");
    EXPECT_EQ(proxy.Connections(), c.connections);
    const std::vector<Request> legs = RequestsIn(proxy);
    ASSERT_EQ(legs.size(), c.secure ? 4u : 3u);
    const std::string method = c.secure ? "CONNECT " : "POST ";
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(legs[i].head.starts_with(method)) << i;
    EXPECT_EQ(NtlmTypeIn(legs[0].head), 0) << legs[0].head;
    EXPECT_EQ(legs[0].head.find("Proxy-Authorization"), std::string::npos);
    EXPECT_EQ(NtlmTypeIn(legs[1].head), 1) << legs[1].head;
    EXPECT_EQ(NtlmTypeIn(legs[2].head), 3) << legs[2].head;
    EXPECT_EQ(legs[2].connection, legs[1].connection);
    EXPECT_EQ(legs[1].body, "");
    if (c.secure) {
        EXPECT_TRUE(legs[3].head.starts_with("POST /up HTTP/1.0\r\n")) << legs[3].head;
        EXPECT_EQ(legs[3].head.find("Proxy-Authorization"), std::string::npos);
        EXPECT_TRUE(legs[3].body == body) << legs[3].body.size();
        return;
    }
    const std::string whole = "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    EXPECT_NE(legs[0].head.find(whole), std::string::npos) << legs[0].head;
    EXPECT_TRUE(legs[0].body == body) << legs[0].body.size();
    EXPECT_NE(legs[1].head.find("\r\nContent-Length: 0\r\n"), std::string::npos) << legs[1].head;
    EXPECT_NE(legs[2].head.find(whole), std::string::npos) << legs[2].head;
    EXPECT_TRUE(legs[2].body == body) << legs[2].body.size();
}

INSTANTIATE_TEST_SUITE_P(Table, NtlmLegs,
                         testing::Values(LegsCase{"http", false, 4 << 10, 1},
                                         LegsCase{"http_large_body", false, 256 << 10, 2},
                                         LegsCase{"connect", true, 256 << 10, 1}),
                         rows::Named());

struct BrokenOffCase {
    const char* label;
    bool secure;
    std::string answer;  // to the Type 1 leg
    Cause cause;
};

class NtlmBrokenOff : public testing::TestWithParam<BrokenOffCase> {};

// The failure names NTLM, for the line that tells of it, and is not for trying again.
TEST_P(NtlmBrokenOff, FailsNamingTheHandshake) {
    const BrokenOffCase& c = GetParam();
    ScriptServer proxy(NtlmHandshakeBrokenOff(c.secure, c.answer));
    net::HttpClient client;
    net::PostSettings settings;
    settings.proxy = {"127.0.0.1", proxy.Port(), "UPLOADTEST\\dave", "pw"};

    const PostOutcome outcome = PostTo(
        client, std::string(c.secure ? "https" : "http") + "://127.0.0.1:1/up", "a=1", settings);

    const std::optional<UploadError>& failure = outcome.error;
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->Kind(), FailureKind::ProxyAuth);
    EXPECT_EQ(failure->Cause(), c.cause);
    EXPECT_EQ(failure->Details().scheme, "NTLM");
    EXPECT_FALSE(net::MayTryAgain(*failure));
    EXPECT_EQ(proxy.Connections(), 1u);
    EXPECT_EQ(outcome.reply, "");
}

INSTANTIATE_TEST_SUITE_P(Table, NtlmBrokenOff,
                         testing::Values(BrokenOffCase{"forwards_the_empty_request", false, kOk,
                                                       Cause::ProxyForwardedHandshake},
                                         BrokenOffCase{"closes_after_type2", false,
                                                       NtlmChallenge(RecordedNtlmType2(), "close"),
                                                       Cause::ProxyAuthConnectionClosed},
                                         BrokenOffCase{
                                             "closes_after_type2_unsaid", false,
                                             NtlmChallenge(RecordedNtlmType2(), "keep-alive"),
                                             Cause::ProxyAuthConnectionClosed},
                                         BrokenOffCase{"closes_after_type2_connect", true,
                                                       NtlmChallenge(RecordedNtlmType2(), "close"),
                                                       Cause::ProxyAuthConnectionClosed}),
                         rows::Named());

// A proxy that took part of the leg that carries the body, then reset: it may have passed
// that part on, so the failure is the connection's, where the service may have something,
// and never a handshake to start over.
TEST(NtlmBrokenOff, InTheBodyOfType3IsTheConnectionsFailure) {
    const std::string body(12 << 10, 'b');
    Script script;
    script.ReadRequest()
        .Send(NtlmChallenge("", "keep-alive"))
        .ReadRequest()
        .Send(NtlmChallenge(RecordedNtlmType2(), "keep-alive"))
        .ReadHead()
        .ReadBody(4 << 10)
        .Reset();
    ScriptServer proxy(script);
    net::HttpClient client;
    net::PostSettings settings;
    settings.proxy = {"127.0.0.1", proxy.Port(), "UPLOADTEST\\dave", "pw"};
    MemoryStream reply;
    std::optional<UploadError> failure;
    try {
        client.Post("http://127.0.0.1:1/up", BodyOf(body), reply, settings);
    } catch (const UploadError& e) {
        failure = e;
    }

    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->Kind(), FailureKind::Connection) << failure->what();
    EXPECT_EQ(failure->Stage(), Stage::Request);
    EXPECT_FALSE(net::MayTryAgain(*failure));
    EXPECT_EQ(proxy.Connections(), 1u);
}

}  // namespace
