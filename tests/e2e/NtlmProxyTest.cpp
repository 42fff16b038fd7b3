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

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <thread>

#include "tests/e2e/Fixtures.h"
#include "tests/support/FileDigest.h"
#include "tests/support/Rows.h"
#include "tests/support/ScriptServer.h"
#include "tests/support/TestCertificates.h"

namespace {

using rows::PrintTo;
using namespace std::chrono_literals;

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK";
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

std::string Base64Decoded(const std::string& text) {
    std::string bytes(text.size() / 4 * 3, '\0');
    const int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
    if (size < 0) return "";
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    bytes.resize(static_cast<std::size_t>(size) - padding);
    return bytes;
}

// The type of the NTLM message a Proxy-Authorization value carries; 0 for none.
int NtlmType(const std::string& authorization, const std::string& blank = " ") {
    const std::string scheme = "NTLM" + blank;
    if (!authorization.starts_with(scheme)) return 0;
    const std::string message = Base64Decoded(authorization.substr(scheme.size()));
    if (message.size() < 12 || !message.starts_with(std::string("NTLMSSP\0", 8))) return 0;
    return static_cast<unsigned char>(message[8]);
}

// One request as squid's request log has it (tests/support/Peers.h).
struct Leg {
    std::string port;  // the client's: one per connection
    std::string method;
    std::uint64_t received = 0;  // head and body
    std::string contentLength;   // "-" for none
    std::string authorization;   // "-" for none
    std::string result;          // "TCP_DENIED/407", "TCP_MISS/200", "TCP_TUNNEL/200"...
    std::string user;            // NTLM's as DOMAIN\\user
};

std::vector<Leg> LegsTo(const std::string& log, int port) {
    std::vector<Leg> legs;
    std::istringstream in(log);
    const std::string http = "http://127.0.0.1:" + std::to_string(port) + "/";
    const std::string tunnel = "127.0.0.1:" + std::to_string(port);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        Leg leg;
        std::string target;
        fields >> leg.port >> leg.method >> target >> leg.received >> leg.contentLength >>
            leg.authorization >> leg.result >> leg.user;
        if (target.starts_with(http) || target == tunnel) legs.push_back(leg);
    }
    return legs;
}

// Squid logs each request once it is over, a tunnel when it closed: waits for `count` legs,
// and a moment more for any that should not come.
std::vector<Leg> AwaitLegs(const Squid& squid, std::size_t from, int port, std::size_t count) {
    for (int i = 0; i < 200 && LegsTo(squid.RequestLog().substr(from), port).size() < count; ++i)
        std::this_thread::sleep_for(25ms);
    std::this_thread::sleep_for(50ms);
    return LegsTo(squid.RequestLog().substr(from), port);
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

// What the run says of the parts: with --json the record, with --summary its line; each
// part's SHA-256 is that of its file when the upload went through.
void ExpectPartsReported(const RunResult& run, const std::vector<std::string>& options,
                         const DailyFiles& files, bool accepted) {
    const std::vector<std::string> paths{files.stock, files.delivery, files.openOrders};
    if (Has(options, "--json")) {
        EXPECT_EQ(Field(run.out, "tries"), "1") << run.out;
        EXPECT_EQ(Field(run.out, "accepted"), accepted ? "true" : "false");
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const std::string sha256 = Field(run.out, "parts." + std::to_string(i) + ".sha256");
            EXPECT_EQ(sha256, accepted ? Quoted(Sha256OfFile(paths[i])) : "null");
        }
        if (!accepted) {
            EXPECT_EQ(Field(run.out, "failure.kind"), Quoted("proxy_auth"));
            EXPECT_EQ(Field(run.out, "failure.cause"), Quoted("proxy_auth_refused"));
        }
    }
    if (Has(options, "--summary")) {
        EXPECT_TRUE(run.out.ends_with(accepted ? ", accepted\n" : ", failed\n")) << run.out;
        EXPECT_EQ(run.out.find(" sha256 ") != std::string::npos, accepted) << run.out;
        for (const std::string& path : paths) {
            if (!accepted) continue;
            EXPECT_NE(run.out.find(path + " " + std::to_string(ReadFile(path).size()) +
                                   " bytes sha256 " + Sha256OfFile(path)),
                      std::string::npos)
                << path;
        }
    }
}

TEST_P(NtlmProxy, AnswersInItsLegs) {
    const NtlmCase& c = GetParam();
    const Squid& squid = SquidFor(c.offers);
    Script service;
    if (c.secure)
        service.StartTls(Certificates().File("good.crt"), Certificates().File("good.key"));
    ScriptServer server(service.ReadRequest().Send(kOk).Close());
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
    std::vector<std::string> args{"-a", address, "-u",    "demo", "-p",
                                  "pw", "-ps",   c.proxy, "-pp",  std::to_string(squid.Port())};
    const std::vector<std::string> fileArgs = files.Args();
    args.insert(args.end(), fileArgs.begin(), fileArgs.end());
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::vector<std::string> env = c.env;
    env.push_back("SSL_CERT_FILE=" + Certificates().File("ca.crt"));

    const RunResult run = program.Run(args, env);

    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(run.err, Filled(c.err, {{"{proxy}", std::to_string(squid.Port())}}));
    for (const std::string& line : c.out) EXPECT_NE(run.out.find(line), std::string::npos) << line;
    const bool checking = Has(c.options, "--check");
    if (!checking) ExpectPartsReported(run, c.options, files, c.accepted);
    const std::string log = checking ? "" : ReadFile(program.Log());
    for (const std::string& password : {kPassword, kWrongPassword}) {
        const std::string hash = NtHash(password);
        ASSERT_EQ(hash.size(), 32u) << "no MD4 from openssl";
        for (const std::string& secret : {password, hash, Upper(hash)}) {
            EXPECT_EQ(run.err.find(secret), std::string::npos) << secret;
            EXPECT_EQ(run.out.find(secret), std::string::npos) << secret;
            EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        }
    }

    // What reached the service: one whole request after the right answer, else none; --check
    // takes the TLS handshake through the tunnel and sends nothing.
    const bool delivered = c.accepted && !checking;
    EXPECT_EQ(server.Connections(), delivered || (checking && c.secure && c.accepted) ? 1u : 0u);
    std::size_t bodySize = 0;
    if (delivered) {
        const std::string got = server.Received();
        const std::size_t headEnd = got.find("\r\n\r\n");
        ASSERT_NE(headEnd, std::string::npos) << got;
        const std::string body = got.substr(headEnd + 4);
        const std::string expectedBody = ExpectedBody(BoundaryOf(got), files);
        // Squid forwards in its own HTTP version; inside the tunnel the request is ours.
        EXPECT_TRUE(
            got.starts_with(c.secure ? "POST /upload HTTP/1.0\r\n" : "POST /upload HTTP/1.1\r\n"))
            << got.substr(0, 300);
        EXPECT_TRUE(body == expectedBody) << body.size() << " bytes, not " << expectedBody.size();
        bodySize = expectedBody.size();
        EXPECT_EQ(log, "OK");
    } else if (server.Connections() > 0) {
        EXPECT_EQ(server.Received().find("POST"), std::string::npos);
    }

    // Over http --check asks the proxy nothing; otherwise three legs, every answer NTLM's.
    const std::size_t expected = checking && !c.secure ? 0 : 3;
    const std::vector<Leg> legs = AwaitLegs(squid, logStart, server.Port(), expected);
    ASSERT_EQ(legs.size(), expected) << squid.RequestLog();
    if (expected == 0) return;
    const std::string method = c.secure ? "CONNECT" : "POST";
    for (const Leg& leg : legs) EXPECT_EQ(leg.method, method);
    EXPECT_EQ(legs[0].authorization, "-");
    EXPECT_EQ(legs[0].result, "TCP_DENIED/407");
    EXPECT_EQ(NtlmType(legs[1].authorization, "%20"), 1) << legs[1].authorization;
    EXPECT_EQ(legs[1].result, "TCP_DENIED/407");
    EXPECT_EQ(NtlmType(legs[2].authorization, "%20"), 3) << legs[2].authorization;
    EXPECT_EQ(legs[2].port, legs[1].port) << "the Type 3 went on a connection of its own";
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

// A Type 2 as squid's winbindd sent it.
std::string RecordedType2() {
    std::string bytes =
        ReadFile(DAILY_UPLOAD_SOURCE_DIR "/tests/fuzz/corpus/ntlm/seed-squid-type2-1");
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(size));
    return text;
}

std::string Challenge(const std::string& token, const std::string& connection) {
    return "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM" +
           (token.empty() ? "" : " " + token) + "\r\nConnection: " + connection +
           "\r\nContent-Length: 0\r\n\r\n";
}

TEST_P(BrokenHandshake, FailsAtOnceWithItsLine) {
    const BrokenCase& c = GetParam();
    Script script;
    if (c.secure)
        script.ReadHead().Send(Challenge("", "keep-alive")).ReadHead();
    else
        script.ReadRequest().Send(Challenge("", "keep-alive")).ReadRequest();
    ScriptServer proxy(script.Send(c.answer).Close());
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
        BrokenCase{"closes_after_type2_http", false, Challenge(RecordedType2(), "close"), kClosed,
                   "proxy_auth_connection_closed"},
        BrokenCase{"closes_after_type2_unsaid_http", false,
                   Challenge(RecordedType2(), "keep-alive"), kClosed,
                   "proxy_auth_connection_closed"},
        BrokenCase{"closes_after_type2_connect", true, Challenge(RecordedType2(), "close"), kClosed,
                   "proxy_auth_connection_closed"},
        BrokenCase{"closes_after_type2_unsaid_connect", true,
                   Challenge(RecordedType2(), "keep-alive"), kClosed,
                   "proxy_auth_connection_closed"}),
    rows::Named());

}  // namespace
