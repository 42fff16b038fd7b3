// Uploads by the real program through Debian's squid when it asks for NTLM, which a winbindd
// of the test's own checks (NTLMv2 alone). Over plain http and through the CONNECT tunnel of
// https, the user written DOMAIN\USER (the backslash also as %5C), with the password in -ps
// or from the environment, delivers every part intact, exactly one request reaching the
// service, in the legs NTLM takes: a request that names nobody, the Type 1 message on a
// request without a body, the Type 3 message with the whole body on the Type 1's connection.
// A squid that offers Basic beside it still gets NTLM; a wrong password fails with its line
// and is not tried again; --check answers the tunnel's challenge. Neither the password nor its
// NT hash shows on standard error, standard output or in the reply log. At the end, scripted
// proxies that break the handshake off: each fails at once with its own line.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "tests/e2e/Fixtures.h"
#include "tests/e2e/UploadChecks.h"
#include "tests/support/NtlmMessages.h"
#include "tests/support/Replies.h"
#include "tests/support/Rows.h"
#include "tests/support/ScriptServer.h"
#include "tests/support/TestCertificates.h"

namespace {

using rows::PrintTo;

const std::string kUser = "dave";
const std::string kPassword = "Ntlm-r1ght";
const std::string kWrongPassword = "Ntlm-wr0ng";

std::string Credentials(const std::string& password) {
    return Winbind::Domain() + "\\" + kUser + ":" + password + "@127.0.0.1";
}

// MD4 of the password's UTF-16LE, in hex, worked out by OpenSSL's command line.
std::string NtHash(const std::string& password) {
    const RunResult run = RunProgram(
        {"/bin/sh", "-c",
         "printf '%s' \"$1\" | iconv -f UTF-8 -t UTF-16LE | openssl dgst -md4 -provider legacy -r",
         "sh", password});
    return run.out.substr(0, run.out.find(' '));
}

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The type of the NTLM message a Proxy-Authorization value carries; 0 for none.
int NtlmType(const std::string& authorization, const std::string& blank = " ") {
    const std::string scheme = "NTLM" + blank;
    if (!authorization.starts_with(scheme)) return 0;
    return NtlmMessageType(std::string_view(authorization).substr(scheme.size()));
}

enum class Offers { Ntlm, NtlmThenBasic, BasicThenNtlm };

struct NtlmCase {
    const char* label;
    Offers offers;
    bool secure;
    std::string proxy;                 // -ps
    std::vector<std::string> options;  // besides the address, user, password and files
    std::vector<std::string> env;
    bool accepted;  // the proxy takes the user and password
    int exitCode;
    std::string err;                    // standard error; "{proxy}" for squid's port
    std::vector<std::string> out = {};  // lines standard output must hold
};

// One winbindd and three squids for every row: the squids differ in what they offer. Beside
// NTLM, squid's Basic knows the user by name with the same password; the legs show which
// scheme answered.
class NtlmProxy : public testing::TestWithParam<NtlmCase> {
  public:
    static void SetUpTestSuite() {
        if (!Winbind::Unavailable().empty()) return;
        using Scheme = Squid::Scheme;
        winbind_ = std::make_unique<Winbind>(Winbind::Users{{kUser, kPassword}});
        const Squid::Users basic{{kUser, kPassword}};
        squids_[0] = std::make_unique<Squid>(Squid::Auth{{Scheme::Ntlm}, {}, winbind_.get()});
        squids_[1] = std::make_unique<Squid>(
            Squid::Auth{{Scheme::Ntlm, Scheme::Basic}, basic, winbind_.get()});
        squids_[2] = std::make_unique<Squid>(
            Squid::Auth{{Scheme::Basic, Scheme::Ntlm}, basic, winbind_.get()});
    }
    static void TearDownTestSuite() {
        for (auto& squid : squids_) squid.reset();
        winbind_.reset();
    }

  protected:
    void SetUp() override {
        if (!Winbind::Unavailable().empty()) GTEST_SKIP() << Winbind::Unavailable();
        ASSERT_TRUE(winbind_ && squids_[2]) << "winbindd or squid did not start";
    }
    static const Squid& SquidFor(Offers offers) { return *squids_[static_cast<int>(offers)]; }

    static std::unique_ptr<Winbind> winbind_;
    static std::unique_ptr<Squid> squids_[3];
};

std::unique_ptr<Winbind> NtlmProxy::winbind_;
std::unique_ptr<Squid> NtlmProxy::squids_[3];

// A text as JSON writes it, for one without quotes or backslashes.
std::string Quoted(const std::string& text) {
    return std::string("\"").append(text).append("\"");
}

bool Has(const std::vector<std::string>& options, const std::string& option) {
    return std::find(options.begin(), options.end(), option) != options.end();
}

// What the run says of the parts: with --json the record, with --summary its line.
void ExpectPartsReported(const RunResult& run, const std::vector<std::string>& options,
                         const DailyFiles& files, bool accepted) {
    if (Has(options, "--json")) {
        EXPECT_EQ(Field(run.out, "tries"), "1") << run.out;
        EXPECT_TRUE(RecordSays(run.out, files, accepted));
        if (!accepted) {
            EXPECT_EQ(Field(run.out, "failure.kind"), Quoted("proxy_auth"));
            EXPECT_EQ(Field(run.out, "failure.cause"), Quoted("proxy_auth_refused"));
        }
    }
    if (Has(options, "--summary")) {
        EXPECT_TRUE(SummarySays(run.out, files, accepted));
    }
}

TEST_P(NtlmProxy, AnswersInItsLegs) {
    const NtlmCase& c = GetParam();
    const Squid& squid = SquidFor(c.offers);
    ScriptServer server(c.secure ? SecureAnswer() : Script::Answer(kOk));
    const std::size_t logStart = squid.RequestLog().size();
    DailyFiles files;
    // A body far larger than a head, so that a leg's size tells whether it carried it.
    files.stockBytes.clear();
    for (int i = 0; files.stockBytes.size() < (256u << 10); ++i)
        files.stockBytes +=
            "ART" + std::to_string(i) + ";\x01\xfe;" + std::to_string(i % 97) + "\r\n";
    files.dir.Write("sto20261215.txt", files.stockBytes);
    ProgramCopy program;
    const std::string address = std::string(c.secure ? "https" : "http") +
                                "://127.0.0.1:" + std::to_string(server.Port()) + "/upload";
    std::vector<std::string> args{"-ps", c.proxy, "-pp", std::to_string(squid.Port())};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::vector<std::string> env = c.env;
    env.push_back("SSL_CERT_FILE=" + Certificates().File("ca.crt"));

    const RunResult run = Upload(program, files, address, args, env);

    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(run.err, Filled(c.err, {{"{proxy}", std::to_string(squid.Port())}}));
    for (const std::string& line : c.out) EXPECT_NE(run.out.find(line), std::string::npos) << line;
    const bool checking = Has(c.options, "--check");
    if (!checking) ExpectPartsReported(run, c.options, files, c.accepted);
    const std::string log = checking ? "" : ReadFile(program.Log());
    std::vector<std::string> secrets;
    for (const std::string& password : {kPassword, kWrongPassword}) {
        const std::string hash = NtHash(password);
        ASSERT_EQ(hash.size(), 32u) << "no MD4 from openssl";
        secrets.insert(secrets.end(), {password, hash, Upper(hash)});
    }
    EXPECT_TRUE(ShowsNone(run, log, secrets));

    // What reached the service: one whole request after the right answer, else none; --check
    // takes the TLS handshake through the tunnel and sends nothing.
    const bool delivered = c.accepted && !checking;
    EXPECT_EQ(server.Connections(), delivered || (checking && c.secure && c.accepted) ? 1u : 0u);
    std::size_t bodySize = 0;
    if (delivered) {
        const std::string got = server.Received();
        // Squid forwards in its own HTTP version; inside the tunnel the request is ours.
        EXPECT_TRUE(
            got.starts_with(c.secure ? "POST /upload HTTP/1.0\r\n" : "POST /upload HTTP/1.1\r\n"))
            << got.substr(0, 300);
        EXPECT_TRUE(CarriesTheUpload(got, files));
        bodySize = ExpectedBody(BoundaryOf(got), files).size();
        EXPECT_EQ(log, "OK");
    } else if (server.Connections() > 0) {
        EXPECT_EQ(server.Received().find("POST"), std::string::npos);
    }

    // Over http --check asks the proxy nothing; otherwise three legs, every answer NTLM's.
    const std::size_t expected = checking && !c.secure ? 0 : 3;
    const Squid::Lines legs = squid.AwaitLines(server.Port(), logStart, expected);
    ASSERT_EQ(legs.size(), expected) << squid.RequestLog().substr(logStart);
    if (expected == 0) return;
    const std::string method = c.secure ? "CONNECT" : "POST";
    for (const Squid::LogLine& leg : legs) EXPECT_EQ(leg.method, method);
    EXPECT_EQ(legs[0].authorization, "-");
    EXPECT_EQ(legs[0].result, "TCP_DENIED/407");
    EXPECT_EQ(NtlmType(legs[1].authorization, "%20"), 1) << legs[1].authorization;
    EXPECT_EQ(legs[1].result, "TCP_DENIED/407");
    EXPECT_EQ(NtlmType(legs[2].authorization, "%20"), 3) << legs[2].authorization;
    EXPECT_EQ(legs[2].clientPort, legs[1].clientPort)
        << "the Type 3 went on a connection of its own";
    if (c.accepted) {
        EXPECT_EQ(legs[2].result, c.secure ? "TCP_TUNNEL/200" : "TCP_MISS/200");
        EXPECT_EQ(legs[2].user, Winbind::Domain() + "\\\\" + kUser);
    } else {
        EXPECT_EQ(legs[2].result, "TCP_DENIED/407");
    }
    if (c.secure) return;
    // The first leg goes whole, for a proxy that asks nothing; the Type 1 without the body;
    // the Type 3 with all of it (which squid reads through when it lets it on).
    EXPECT_NE(legs[0].contentLength, "0");
    EXPECT_EQ(legs[1].contentLength, "0");
    EXPECT_LT(legs[1].received, 4096u);
    EXPECT_EQ(legs[2].contentLength, legs[0].contentLength);
    if (delivered) {
        EXPECT_EQ(legs[2].contentLength, std::to_string(bodySize));
        EXPECT_GT(legs[2].received, bodySize);
    }
}

const std::string kRefused =
    "daily-upload: the proxy 127.0.0.1 port {proxy} refused the user name and password given "
    "with -ps (NTLM); nothing reached the service\n";
const std::vector<std::string> kRetry{"--retry", "2", "--retry-delay", "0", "--json"};
const std::vector<std::string> kFromTheVariable{"DAILY_UPLOAD_PROXY_PASSWORD=" + kPassword};

INSTANTIATE_TEST_SUITE_P(
    Table, NtlmProxy,
    testing::Values(
        NtlmCase{"http", Offers::Ntlm, false, Credentials(kPassword), {"--json"}, {}, true, 0, ""},
        NtlmCase{
            "https", Offers::Ntlm, true, Credentials(kPassword), {"--summary"}, {}, true, 0, ""},
        NtlmCase{"http_backslash_as_5c",
                 Offers::Ntlm,
                 false,
                 Winbind::Domain() + "%5C" + kUser + ":" + kPassword + "@127.0.0.1",
                 {"--summary"},
                 {},
                 true,
                 0,
                 ""},
        NtlmCase{"https_backslash_as_5c",
                 Offers::Ntlm,
                 true,
                 Winbind::Domain() + "%5c" + kUser + ":" + kPassword + "@127.0.0.1",
                 {"--json"},
                 {},
                 true,
                 0,
                 ""},
        NtlmCase{"http_password_from_the_variable",
                 Offers::Ntlm,
                 false,
                 Winbind::Domain() + "\\" + kUser + "@127.0.0.1",
                 {"--json"},
                 kFromTheVariable,
                 true,
                 0,
                 ""},
        NtlmCase{"https_password_from_the_variable",
                 Offers::Ntlm,
                 true,
                 Winbind::Domain() + "\\" + kUser + "@127.0.0.1",
                 {"--summary"},
                 kFromTheVariable,
                 true,
                 0,
                 ""},
        // Basic is offered too, before NTLM or after it: NTLM is answered all the same.
        NtlmCase{"http_beside_basic",
                 Offers::NtlmThenBasic,
                 false,
                 Credentials(kPassword),
                 {"--json"},
                 {},
                 true,
                 0,
                 ""},
        NtlmCase{"https_beside_basic_offered_first",
                 Offers::BasicThenNtlm,
                 true,
                 Credentials(kPassword),
                 {"--json"},
                 {},
                 true,
                 0,
                 ""},
        NtlmCase{"http_beside_basic_offered_first",
                 Offers::BasicThenNtlm,
                 false,
                 Credentials(kPassword),
                 {"--summary"},
                 {},
                 true,
                 0,
                 ""},
        // A wrong password: one try, whatever --retry says.
        NtlmCase{"http_wrong_password",
                 Offers::Ntlm,
                 false,
                 Credentials(kWrongPassword),
                 kRetry,
                 {},
                 false,
                 1,
                 kRefused},
        NtlmCase{"https_wrong_password",
                 Offers::NtlmThenBasic,
                 true,
                 Credentials(kWrongPassword),
                 kRetry,
                 {},
                 false,
                 1,
                 kRefused},
        NtlmCase{"http_wrong_password_from_the_variable",
                 Offers::Ntlm,
                 false,
                 Winbind::Domain() + "\\" + kUser + "@127.0.0.1",
                 {"--summary"},
                 {"DAILY_UPLOAD_PROXY_PASSWORD=" + kWrongPassword},
                 false,
                 1,
                 kRefused},
        // --check: the tunnel of https authenticated; over http the send alone can tell.
        NtlmCase{"check_https",
                 Offers::Ntlm,
                 true,
                 Credentials(kPassword),
                 {"--check"},
                 {},
                 true,
                 0,
                 "",
                 {"daily-upload: check: user name and password for the proxy 127.0.0.1 port ",
                  " (NTLM): ok\ndaily-upload: check: tunnel to 127.0.0.1 port "}},
        NtlmCase{"check_https_wrong_password",
                 Offers::Ntlm,
                 true,
                 Credentials(kWrongPassword),
                 {"--check"},
                 {},
                 false,
                 1,
                 kRefused},
        NtlmCase{"check_http",
                 Offers::Ntlm,
                 false,
                 Credentials(kPassword),
                 {"--check"},
                 {},
                 true,
                 0,
                 "",
                 {"daily-upload: check: user name and password for the proxy 127.0.0.1 port ",
                  ": proved only by the send (over http the proxy asks for them with the upload "
                  "itself)\n"}}),
    rows::Named());

// Proxies that break the handshake off after the Type 1 leg: one that forwards the empty
// request it opens with (and answers with the service's 200), and ones that close the
// connection after their Type 2 challenge, said or unsaid. Each fails at once with its line,
// is not tried again and opens no second connection.
struct BrokenCase {
    const char* label;
    bool secure;
    std::string answer;  // to the Type 1 leg
    std::string err;     // "{proxy}" for the proxy's port
    std::string cause;   // failure.cause of --json
};

class BrokenHandshake : public testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenHandshake, FailsAtOnceWithItsLine) {
    const BrokenCase& c = GetParam();
    ScriptServer proxy(NtlmHandshakeBrokenOff(c.secure, c.answer));
    DailyFiles files;
    ProgramCopy program;
    const std::string address =
        std::string(c.secure ? "https" : "http") + "://upload.example/upload";

    const RunResult run =
        Upload(program, files, address,
               {"-ps", Credentials(kPassword), "-pp", std::to_string(proxy.Port()), "--retry", "2",
                "--retry-delay", "0", "--json"});

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, Filled(c.err, {{"{proxy}", std::to_string(proxy.Port())}}));
    EXPECT_EQ(Field(run.out, "tries"), "1") << run.out;
    EXPECT_EQ(Field(run.out, "failure.kind"), Quoted("proxy_auth"));
    EXPECT_EQ(Field(run.out, "failure.cause"), Quoted(c.cause));
    EXPECT_EQ(Field(run.out, "parts.0.sha256"), "null");
    EXPECT_EQ(ReadFile(program.Log()), "");
    EXPECT_EQ(proxy.Connections(), 1u);
    // The second leg is the Type 1 on the first one's connection, without a body.
    const std::string got = proxy.Received(0);
    const std::size_t first = got.find("\r\n\r\n");
    ASSERT_NE(first, std::string::npos) << got;
    const std::size_t second = got.find(c.secure ? "CONNECT " : "POST ", first);
    ASSERT_NE(second, std::string::npos) << got;
    const std::string head = got.substr(second, got.find("\r\n\r\n", second) - second);
    const std::string mark = "\r\nProxy-Authorization: ";
    const std::size_t at = head.find(mark);
    ASSERT_NE(at, std::string::npos) << head;
    EXPECT_EQ(NtlmType(head.substr(at + mark.size(), head.find("\r\n", at + 2) - at - mark.size())),
              1)
        << head;
    if (!c.secure) {
        EXPECT_NE(head.find("\r\nContent-Length: 0\r\n"), std::string::npos) << head;
    }
}

const std::string kClosed =
    "daily-upload: the proxy 127.0.0.1 port {proxy} closed the connection during the NTLM "
    "handshake, which must stay on one connection; nothing reached the service\n";

INSTANTIATE_TEST_SUITE_P(
    Table, BrokenHandshake,
    testing::Values(
        BrokenCase{"forwards_the_empty_request", false, kOk,
                   "daily-upload: the proxy 127.0.0.1 port {proxy} forwarded the empty request "
                   "that opens the NTLM handshake to the service instead of answering it; the "
                   "day's files were not sent\n",
                   "proxy_forwarded_handshake"},
        BrokenCase{"closes_after_type2_http", false, NtlmChallenge(RecordedNtlmType2(), "close"),
                   kClosed, "proxy_auth_connection_closed"},
        BrokenCase{"closes_after_type2_unsaid_http", false,
                   NtlmChallenge(RecordedNtlmType2(), "keep-alive"), kClosed,
                   "proxy_auth_connection_closed"},
        BrokenCase{"closes_after_type2_connect", true, NtlmChallenge(RecordedNtlmType2(), "close"),
                   kClosed, "proxy_auth_connection_closed"},
        BrokenCase{"closes_after_type2_unsaid_connect", true,
                   NtlmChallenge(RecordedNtlmType2(), "keep-alive"), kClosed,
                   "proxy_auth_connection_closed"}),
    rows::Named());

}  // namespace
