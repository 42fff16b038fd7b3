// Uploads by the real program through Debian's squid when it asks who we are: one squid that
// takes Basic alone and one that offers Digest and Basic (and so gets Digest, which is MD5
// in squid). Over plain http and through the CONNECT tunnel of https, the right user name and
// password deliver every part intact, with exactly one request reaching the service and
// squid's access log naming the user; none, or wrong ones, fail with their own line and
// reach nothing, and are not tried again. The proxy's password shows nowhere: not on standard
// error, in the summary, the journal or the reply log. SHA-256 and "-sess", which this squid
// does not offer, are answered to a scripted proxy in tests/net/ProxyAuthTest.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "tests/e2e/Fixtures.h"
#include "tests/e2e/UploadChecks.h"
#include "tests/support/Replies.h"
#include "tests/support/Rows.h"
#include "tests/support/ScriptServer.h"
#include "tests/support/TestCertificates.h"

namespace {

using rows::PrintTo;

// Basic's user has "@", ":" and "%" in the password, which -ps writes percent-encoded.
const std::string kBasicPassword = "p@ss:w%rd";
const std::string kBasicEncoded = "p%40ss%3Aw%25rd";
const std::string kDigestPassword = "Dig3st-pw";
const std::string kWrongPassword = "Wr0ng-pw";

enum class Which { Basic, Digest };

struct SquidCase {
    const char* label;
    Which squid;
    bool secure;
    std::string proxy;                 // -ps
    std::vector<std::string> options;  // besides the address, user, password and files
    // Environment entries for the proxy password; `dir` is a folder of the row's own.
    std::function<std::vector<std::string>(const TempDir& dir)> env;
    int exitCode;
    // Standard error ("{proxy}" for squid's port); under the journal each line with "<3>".
    std::string err;
    std::string user;        // the user squid names for the request that went on; empty for none
    std::size_t challenges;  // squid's 407s for the request
    std::vector<std::string> out = {};  // lines standard output must hold
    bool journal = false;               // standard error is the journal's stream
};

std::vector<std::string> NoEnv(const TempDir&) {
    return {};
}

class SquidProxy : public testing::TestWithParam<SquidCase> {
  public:
    static void SetUpTestSuite() {
        basic_ =
            std::make_unique<Squid>(Squid::Schemes::Basic, Squid::Users{{"bob", kBasicPassword}});
        digest_ = std::make_unique<Squid>(Squid::Schemes::DigestAndBasic,
                                          Squid::Users{{"carol", kDigestPassword}});
    }
    static void TearDownTestSuite() {
        basic_.reset();
        digest_.reset();
    }

  protected:
    void SetUp() override { ASSERT_TRUE(basic_ && digest_) << "squid did not start"; }

    static std::unique_ptr<Squid> basic_;
    static std::unique_ptr<Squid> digest_;
};

std::unique_ptr<Squid> SquidProxy::basic_;
std::unique_ptr<Squid> SquidProxy::digest_;

TEST_P(SquidProxy, AsksWhoWeAre) {
    const SquidCase& c = GetParam();
    const Squid& squid = c.squid == Which::Basic ? *basic_ : *digest_;
    ScriptServer server(c.secure ? SecureAnswer() : Script::Answer(kOk));
    // The proxy serves every row: a port an earlier row's service had may come round again.
    const std::size_t logStart = squid.RequestLog().size();
    DailyFiles files;
    ProgramCopy program;
    TempDir secrets;
    const std::string address = std::string(c.secure ? "https" : "http") +
                                "://127.0.0.1:" + std::to_string(server.Port()) + "/upload";
    std::vector<std::string> args{"-a", address, "-u",    "demo", "-p",
                                  "pw", "-ps",   c.proxy, "-pp",  std::to_string(squid.Port())};
    const std::vector<std::string> fileArgs = files.Args();
    args.insert(args.end(), fileArgs.begin(), fileArgs.end());
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::vector<std::string> env = c.env(secrets);
    env.push_back("SSL_CERT_FILE=" + Certificates().File("ca.crt"));

    std::vector<std::string> argv{program.Exe()};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult run = c.journal ? RunInJournal(argv, env) : program.Run(args, env);

    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    // Squid's Digest speaks MD5 alone.
    const std::string scheme = c.squid == Which::Basic ? "Basic" : "Digest MD5";
    const std::string err =
        Filled(c.err, {{"{proxy}", std::to_string(squid.Port())}, {"{scheme}", scheme}});
    if (c.journal)
        EXPECT_TRUE(run.err.starts_with("<3>" + err)) << run.err;
    else
        EXPECT_EQ(run.err, err);
    for (const std::string& line : c.out) EXPECT_NE(run.out.find(line), std::string::npos) << line;
    // The summary gives the digests of what the service got, and the proxy passed on nothing
    // it refused, however much of the body it took in.
    if (std::find(c.options.begin(), c.options.end(), "--summary") != c.options.end()) {
        EXPECT_TRUE(SummarySays(run.out, files, c.exitCode == 0));
    }
    const bool checking = !c.options.empty() && c.options.front() == "--check";
    const std::string log = checking ? "" : ReadFile(program.Log());
    EXPECT_TRUE(
        ShowsNone(run, log, {kBasicPassword, kBasicEncoded, kDigestPassword, kWrongPassword}));

    // What reached the service: one whole request after the right answer, else none.
    const bool delivered = !c.user.empty() && !checking;
    EXPECT_EQ(server.Connections(),
              delivered || (checking && c.secure && !c.user.empty()) ? 1u : 0u);
    if (delivered) {
        EXPECT_TRUE(CarriesTheUpload(server.Received(), files));
        EXPECT_EQ(log, "OK");
    } else if (server.Connections() > 0) {
        EXPECT_EQ(server.Received().find("POST"), std::string::npos);
    }

    EXPECT_TRUE(SquidLogged(squid, server.Port(), logStart, c.challenges, c.user, c.secure));
}

const std::string kBasicUser = "bob:" + kBasicEncoded + "@127.0.0.1";
const std::string kDigestUser = "carol:" + kDigestPassword + "@127.0.0.1";
const std::string kRequiredBasic =
    "daily-upload: the proxy 127.0.0.1 port {proxy} asks for a user name and password (it offers "
    "Basic); nothing reached the service. Give them as -ps USER:PASSWORD@HOST, or as -ps "
    "USER@HOST with the password in DAILY_UPLOAD_PROXY_PASSWORD (see --help)\n";
const std::string kRequiredDigest =
    "daily-upload: the proxy 127.0.0.1 port {proxy} asks for a user name and password (it offers "
    "Digest MD5, Basic); nothing reached the service. Give them as -ps USER:PASSWORD@HOST, or as "
    "-ps USER@HOST with the password in DAILY_UPLOAD_PROXY_PASSWORD (see --help)\n";
const std::string kRefused =
    "daily-upload: the proxy 127.0.0.1 port {proxy} refused the user name and password given "
    "with -ps ({scheme}); nothing reached the service\n";
const std::vector<std::string> kRetry{"--retry", "2", "--retry-delay", "0", "--summary"};

INSTANTIATE_TEST_SUITE_P(
    Table, SquidProxy,
    testing::Values(
        // The right user name and password.
        SquidCase{
            "basic_http", Which::Basic, false, kBasicUser, {"--summary"}, NoEnv, 0, "", "bob", 1},
        SquidCase{"basic_https", Which::Basic, true, kBasicUser, {}, NoEnv, 0, "", "bob", 1},
        SquidCase{"digest_http", Which::Digest, false, kDigestUser, {}, NoEnv, 0, "", "carol", 1},
        SquidCase{"digest_https",
                  Which::Digest,
                  true,
                  kDigestUser,
                  {"--summary"},
                  NoEnv,
                  0,
                  "",
                  "carol",
                  1},
        SquidCase{"password_from_the_variable",
                  Which::Digest,
                  false,
                  "carol@127.0.0.1",
                  {},
                  [](const TempDir&) {
                      return std::vector<std::string>{"DAILY_UPLOAD_PROXY_PASSWORD=" +
                                                      kDigestPassword};
                  },
                  0,
                  "",
                  "carol",
                  1},
        SquidCase{"password_from_the_file",
                  Which::Basic,
                  true,
                  "bob@127.0.0.1",
                  {},
                  [](const TempDir& dir) {
                      return std::vector<std::string>{"DAILY_UPLOAD_PROXY_PASSWORD_FILE=" +
                                                      dir.Write("proxy", kBasicPassword + "\n")};
                  },
                  0,
                  "",
                  "bob",
                  1},
        SquidCase{"password_from_the_credential",
                  Which::Digest,
                  true,
                  "carol@127.0.0.1",
                  {},
                  [](const TempDir& dir) {
                      dir.Write("password", "the service's, not the proxy's\n");
                      dir.Write("proxy-password", kDigestPassword + "\r\n");
                      return std::vector<std::string>{"CREDENTIALS_DIRECTORY=" + dir.Path()};
                  },
                  0,
                  "",
                  "carol",
                  1},
        SquidCase{"ipv6_proxy_in_brackets",
                  Which::Digest,
                  false,
                  "carol:" + kDigestPassword + "@[::1]",
                  {},
                  NoEnv,
                  0,
                  "",
                  "carol",
                  1},
        // None, and wrong ones: neither is tried again.
        SquidCase{"none_http", Which::Basic, false, "127.0.0.1", kRetry, NoEnv, 1, kRequiredBasic,
                  "", 1},
        SquidCase{"none_https", Which::Digest, true, "127.0.0.1", kRetry, NoEnv, 1, kRequiredDigest,
                  "", 1},
        SquidCase{"wrong_http", Which::Digest, false, "carol:" + kWrongPassword + "@127.0.0.1",
                  kRetry, NoEnv, 1, kRefused, "", 2},
        SquidCase{"wrong_https", Which::Basic, true, "bob:" + kWrongPassword + "@127.0.0.1", kRetry,
                  NoEnv, 1, kRefused, "", 2},
        SquidCase{"wrong_from_the_variable_in_the_journal",
                  Which::Basic,
                  false,
                  "bob@127.0.0.1",
                  {"--summary"},
                  [](const TempDir&) {
                      return std::vector<std::string>{"DAILY_UPLOAD_PROXY_PASSWORD=" +
                                                      kWrongPassword};
                  },
                  1,
                  kRefused,
                  "",
                  2,
                  {},
                  true},
        // --check: the tunnel of https authenticated; over http the send alone can tell.
        SquidCase{"check_https",
                  Which::Digest,
                  true,
                  kDigestUser,
                  {"--check"},
                  NoEnv,
                  0,
                  "",
                  "carol",
                  1,
                  {"daily-upload: check: user name and password for the proxy 127.0.0.1 port ",
                   " (Digest MD5): ok\ndaily-upload: check: tunnel to 127.0.0.1 port "}},
        SquidCase{"check_https_without_user",
                  Which::Basic,
                  true,
                  "127.0.0.1",
                  {"--check"},
                  NoEnv,
                  1,
                  kRequiredBasic,
                  "",
                  1},
        SquidCase{"check_https_wrong_user",
                  Which::Basic,
                  true,
                  "bob:" + kWrongPassword + "@127.0.0.1",
                  {"--check"},
                  NoEnv,
                  1,
                  kRefused,
                  "",
                  2},
        SquidCase{"check_http",
                  Which::Basic,
                  false,
                  kBasicUser,
                  {"--check"},
                  NoEnv,
                  0,
                  "",
                  "",
                  0,
                  {"daily-upload: check: user name and password for the proxy 127.0.0.1 port ",
                   ": proved only by the send (over http the proxy asks for them with the upload "
                   "itself)\n"}}),
    rows::Named());

// A proxy that asks for schemes this program does not speak: one line naming them, and
// nothing reaches the service.
TEST(ProxyAuth, SchemesNotSpokenAreNamed) {
    ScriptServer proxy(Script().ReadHead().Send(
        "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Bearer\r\n"
        "Proxy-Authenticate: Mutual\r\nContent-Length: 0\r\n\r\n"));
    DailyFiles files;
    ProgramCopy program;

    const RunResult run =
        Upload(program, files, "http://upload.example/upload",
               {"-ps", "bob:" + kWrongPassword + "@127.0.0.1", "-pp", std::to_string(proxy.Port()),
                "--retry", "1", "--retry-delay", "0"});

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "daily-upload: the proxy 127.0.0.1 port " + std::to_string(proxy.Port()) +
                  " asks for Bearer, Mutual, which daily-upload does not speak (it "
                  "answers Negotiate (Kerberos), Digest (MD5, SHA-256), NTLMv2 and Basic); nothing "
                  "reached the service\n");
    EXPECT_EQ(proxy.Connections(), 1u);
    EXPECT_EQ(ReadFile(program.Log()), "");
}

}  // namespace
