// Uploads by the real program through Debian's squid when it asks for Negotiate, against an
// MIT KDC of the suite's own (tests/support/KerberosRealm.h): a ticket from kinit, a client
// keytab alone, or one handed over as systemd's credential deliver every part intact, over
// plain http and through the CONNECT tunnel of https, with exactly one request reaching the
// service and squid's access log naming the user's principal; no credential fails with its
// own line, reaches nothing and is not tried again. A squid that offers Negotiate, NTLM and
// Basic gets Negotiate with a ticket, NTLM without one but with NTLM's user and password, and
// never Basic. No password shows anywhere.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include "tests/e2e/Fixtures.h"
#include "tests/e2e/UploadChecks.h"
#include "tests/support/KerberosRealm.h"
#include "tests/support/Replies.h"
#include "tests/support/Rows.h"
#include "tests/support/ScriptServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/Winbind.h"

namespace {

using rows::PrintTo;
using namespace std::chrono_literals;
using Scheme = Squid::Scheme;

const std::string kNtlmUser = "dave";
const std::string kNtlmPassword = "Ntlm-d4ve-pw";
const std::string kBasicUser = "erin";
const std::string kBasicPassword = "Basic-3rin-pw";

// The proxies of the table: Negotiate alone; Negotiate alone with the service key of another
// realm of the same name, which cannot read our tickets; and Negotiate, NTLM and Basic in that
// order.
enum class Which { Negotiate, OtherKey, Three };

// What Kerberos finds in the program's environment.
enum class Credential {
    Ticket,             // the realm's ticket cache, after kinit
    ClientKeytab,       // KRB5_CLIENT_KTNAME and an empty cache of the row's own
    SystemdCredential,  // the keytab in CREDENTIALS_DIRECTORY, KRB5_CLIENT_KTNAME into it
    Expired,            // a cache of the row's own whose ticket has expired, and no keytab
    None,               // an empty cache of the row's own and no keytab
};

struct NegotiateCase {
    const char* label;
    Which squid;
    bool secure;
    Credential credential;
    std::string proxyUser;             // before "@localhost" in -ps; empty for none
    std::vector<std::string> options;  // besides the address, user, password and files
    int exitCode;
    std::string err;         // standard error, "{proxy}" for squid's port
    std::string user;        // the user squid names for the request that went on; empty for none
    std::size_t challenges;  // squid's 407s about the service
    std::vector<std::string> out = {};     // lines standard output holds, "{proxy}" for the port
    std::vector<std::string> notOut = {};  // texts it does not hold
    // Fields of --json's last record and their values as ASCII JSON.
    std::vector<std::pair<std::string, std::string>> json = {};
};

class NegotiateProxy : public testing::TestWithParam<NegotiateCase> {
  public:
    // One realm, one winbindd and two squids serve every row: each takes a second to start.
    static void SetUpTestSuite() {
        realm_ = std::make_unique<KerberosRealm>();
        realm_->Kinit();
        negotiate_ = std::make_unique<Squid>(*realm_);
        other_ = std::make_unique<KerberosRealm>();
        otherKey_ = std::make_unique<Squid>(*other_);
        if (!Winbind::Unavailable().empty()) return;
        winbind_ = std::make_unique<Winbind>(Winbind::Users{{kNtlmUser, kNtlmPassword}});
        three_ = std::make_unique<Squid>(
            Squid::Auth{.schemes = {Scheme::Negotiate, Scheme::Ntlm, Scheme::Basic},
                        .users = {{kBasicUser, kBasicPassword}},
                        .winbind = winbind_.get(),
                        .kerberos = realm_.get()});
    }
    static void TearDownTestSuite() {
        three_.reset();
        winbind_.reset();
        otherKey_.reset();
        other_.reset();
        negotiate_.reset();
        realm_.reset();
    }

  protected:
    void SetUp() override {
        ASSERT_TRUE(realm_ && negotiate_ && otherKey_) << "a realm or squid did not start";
        if (GetParam().squid == Which::Three && !three_) GTEST_SKIP() << Winbind::Unavailable();
    }

    static std::unique_ptr<KerberosRealm> realm_;
    static std::unique_ptr<Winbind> winbind_;
    static std::unique_ptr<KerberosRealm> other_;
    static std::unique_ptr<Squid> negotiate_;
    static std::unique_ptr<Squid> otherKey_;
    static std::unique_ptr<Squid> three_;
};

std::unique_ptr<KerberosRealm> NegotiateProxy::realm_;
std::unique_ptr<Winbind> NegotiateProxy::winbind_;
std::unique_ptr<KerberosRealm> NegotiateProxy::other_;
std::unique_ptr<Squid> NegotiateProxy::negotiate_;
std::unique_ptr<Squid> NegotiateProxy::otherKey_;
std::unique_ptr<Squid> NegotiateProxy::three_;

// Kerberos' environment for `credential`; `dir` is a folder of the row's own. A cache of the
// row's own holds no ticket, so that the keytab alone can answer.
std::vector<std::string> KerberosEnv(const KerberosRealm& realm, Credential credential,
                                     const TempDir& dir) {
    std::vector<std::string> env = realm.ClientEnv(credential == Credential::ClientKeytab);
    if (credential == Credential::Ticket) return env;
    env[1] = "KRB5CCNAME=FILE:" + dir.Path() + "/ccache";
    if (credential == Credential::Expired) {
        const RunResult kinit = RunProgram(
            {"/usr/bin/kinit", "-l", "1s", "-k", "-t", realm.ClientKeytab(), realm.UserPrincipal()},
            env);
        if (kinit.exitCode != 0) throw std::runtime_error("kinit failed: " + kinit.err);
        for (int i = 0; RunProgram({"/usr/bin/klist", "-s"}, env).exitCode == 0; ++i) {
            if (i == 100) throw std::runtime_error("the ticket did not expire");
            std::this_thread::sleep_for(50ms);
        }
    }
    if (credential == Credential::SystemdCredential) {
        // As LoadCredential=krb5.keytab:... and Environment=KRB5_CLIENT_KTNAME=%d/krb5.keytab
        // give it, beside the service's password.
        const std::string keytab = dir.Path() + "/krb5.keytab";
        std::filesystem::copy_file(realm.ClientKeytab(), keytab);
        dir.Write("password", "pw\n");
        env[2] = "KRB5_CLIENT_KTNAME=" + keytab;
        env.push_back("CREDENTIALS_DIRECTORY=" + dir.Path());
    }
    return env;
}

bool Has(const std::vector<std::string>& options, const std::string& option) {
    return std::find(options.begin(), options.end(), option) != options.end();
}

TEST_P(NegotiateProxy, AnswersWithKerberos) {
    const NegotiateCase& c = GetParam();
    const Squid& squid = c.squid == Which::Negotiate  ? *negotiate_
                         : c.squid == Which::OtherKey ? *otherKey_
                                                      : *three_;
    ScriptServer server(c.secure ? SecureAnswer() : Script::Answer(kOk));
    // The proxy serves every row: a port an earlier row's service had may come round again.
    const std::size_t logStart = squid.RequestLog().size();
    DailyFiles files;
    ProgramCopy program;
    TempDir own;
    const std::string address = std::string(c.secure ? "https" : "http") +
                                "://127.0.0.1:" + std::to_string(server.Port()) + "/upload";
    // The proxy is named as Kerberos names its service: HTTP/localhost.
    const std::string proxy = c.proxyUser.empty() ? "localhost" : c.proxyUser + "@localhost";
    std::vector<std::string> args{"-ps", proxy, "-pp", std::to_string(squid.Port())};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::vector<std::string> env = KerberosEnv(*realm_, c.credential, own);
    env.push_back("SSL_CERT_FILE=" + Certificates().File("ca.crt"));

    const RunResult run = Upload(program, files, address, args, env);

    const std::string port = std::to_string(squid.Port());
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(run.err, Filled(c.err, {{"{proxy}", port}}));
    for (const std::string& line : c.out) {
        const std::string filled = Filled(line, {{"{proxy}", port}});
        EXPECT_NE(run.out.find(filled), std::string::npos) << filled << " in\n" << run.out;
    }
    for (const std::string& text : c.notOut)
        EXPECT_EQ(run.out.find(text), std::string::npos) << text << " in\n" << run.out;
    for (const auto& [path, value] : c.json) EXPECT_EQ(Field(run.out, path), value) << path;
    const bool checking = Has(c.options, "--check");
    const bool delivered = !c.user.empty() && !checking;
    if (Has(c.options, "--json")) {
        EXPECT_TRUE(RecordSays(run.out, files, delivered));
    }
    if (Has(c.options, "--summary")) {
        EXPECT_TRUE(SummarySays(run.out, files, delivered));
    }
    const std::string log = checking ? "" : ReadFile(program.Log());
    EXPECT_TRUE(ShowsNone(run, log, {kNtlmPassword, kBasicPassword, realm_->Password()}));

    // What reached the service: the whole request once, after the leg squid let on; the
    // check's tunnel alone, without a request; else nothing. The leg that answered squid's
    // challenge is the one squid forwarded, so it carried the whole body, not an empty probe.
    EXPECT_EQ(server.Connections(), delivered || (checking && c.secure && !c.user.empty()));
    if (delivered) {
        const std::string got = server.Received();
        EXPECT_TRUE(got.starts_with("POST /upload HTTP/1.")) << got.substr(0, got.find("\r\n"));
        EXPECT_TRUE(CarriesTheUpload(got, files));
        EXPECT_EQ(log, "OK");
    } else if (server.Connections() > 0) {
        EXPECT_EQ(server.Received().find("POST"), std::string::npos);
    }

    EXPECT_TRUE(SquidLogged(squid, server.Port(), logStart, c.challenges, c.user, c.secure));
}

const std::string kPrincipal = "uploader@DAILY.TEST";
const std::string kNtlm = Winbind::Domain() + "\\" + kNtlmUser + ":" + kNtlmPassword;
// NTLM's user in squid's log: the backslash written twice.
const std::string kLoggedNtlm = Winbind::Domain() + "\\\\" + kNtlmUser;
const std::string kNoTicket =
    "daily-upload: the proxy localhost port {proxy} asks for Negotiate (Kerberos), and no valid "
    "Kerberos ticket was found; nothing reached the service. Get one with kinit, or give a client "
    "keytab in KRB5_CLIENT_KTNAME\n";
const std::string kRefused =
    "daily-upload: the proxy localhost port {proxy} refused our Kerberos ticket (Negotiate); "
    "nothing reached the service\n";
const std::vector<std::pair<std::string, std::string>> kRefusedRecord{
    {"failure.kind", "\"proxy_auth\""},
    {"failure.cause", "\"proxy_auth_refused\""},
    {"tries", "1"}};
const std::vector<std::string> kRetry{"--retry", "2", "--retry-delay", "0", "--json"};
const std::vector<std::pair<std::string, std::string>> kNoTicketRecord{
    {"failure.kind", "\"proxy_auth\""},
    {"failure.cause", "\"no_kerberos_ticket\""},
    {"tries", "1"},
    {"accepted", "false"},
    {"parts.0.sent", "false"}};

// Rows of runs that fail once, whatever --retry says: without a valid ticket at the first 407,
// and with a ticket the proxy cannot read at its second.
NegotiateCase NoTicket(const char* label, Which squid, bool secure, Credential credential) {
    return {label,     squid, secure, credential, "", kRetry,         1,
            kNoTicket, "",    1,      {},         {}, kNoTicketRecord};
}
NegotiateCase Refused(const char* label, bool secure, Credential credential) {
    return {label, Which::OtherKey, secure, credential, "", kRetry, 1, kRefused, "", 2, {},
            {},    kRefusedRecord};
}

INSTANTIATE_TEST_SUITE_P(
    Table, NegotiateProxy,
    testing::Values(
        // A credential: one challenge, then the token leg goes on for the principal.
        NegotiateCase{"ticket_http",
                      Which::Negotiate,
                      false,
                      Credential::Ticket,
                      "",
                      {"--json"},
                      0,
                      "",
                      kPrincipal,
                      1},
        NegotiateCase{"ticket_https",
                      Which::Negotiate,
                      true,
                      Credential::Ticket,
                      "",
                      {},
                      0,
                      "",
                      kPrincipal,
                      1},
        NegotiateCase{"client_keytab_http",
                      Which::Negotiate,
                      false,
                      Credential::ClientKeytab,
                      "",
                      {},
                      0,
                      "",
                      kPrincipal,
                      1},
        NegotiateCase{"client_keytab_https",
                      Which::Negotiate,
                      true,
                      Credential::ClientKeytab,
                      "",
                      {"--json"},
                      0,
                      "",
                      kPrincipal,
                      1},
        NegotiateCase{"systemd_credential_https",
                      Which::Negotiate,
                      true,
                      Credential::SystemdCredential,
                      "",
                      {},
                      0,
                      "",
                      kPrincipal,
                      1},
        // None: one line, nothing reaches the service, and no second try.
        NoTicket("none_http", Which::Negotiate, false, Credential::None),
        NoTicket("none_https", Which::Negotiate, true, Credential::None),
        NoTicket("expired_ticket_http", Which::Negotiate, false, Credential::Expired),
        // A ticket the proxy cannot read: refused at its second 407, and not tried again.
        Refused("refused_http", false, Credential::Ticket),
        Refused("refused_https", true, Credential::ClientKeytab),
        // Negotiate, NTLM and Basic offered: the strongest that has its credential.
        NegotiateCase{"three_ticket_http",
                      Which::Three,
                      false,
                      Credential::Ticket,
                      "",
                      {},
                      0,
                      "",
                      kPrincipal,
                      1},
        NegotiateCase{"three_ticket_before_ntlm_https",
                      Which::Three,
                      true,
                      Credential::Ticket,
                      kNtlm,
                      {},
                      0,
                      "",
                      kPrincipal,
                      1},
        // NTLM's Type 1 gets the second 407, its Type 3 goes on.
        NegotiateCase{"three_ntlm_without_ticket_http",
                      Which::Three,
                      false,
                      Credential::None,
                      kNtlm,
                      {"--summary"},
                      0,
                      "",
                      kLoggedNtlm,
                      2},
        NegotiateCase{"three_ntlm_without_ticket_https",
                      Which::Three,
                      true,
                      Credential::None,
                      kNtlm,
                      {},
                      0,
                      "",
                      kLoggedNtlm,
                      2},
        NoTicket("three_none", Which::Three, false, Credential::None),
        // --check: the tunnel authenticated by the scheme it names; over http the send alone
        // can tell.
        NegotiateCase{"check_https",
                      Which::Negotiate,
                      true,
                      Credential::Ticket,
                      "",
                      {"--check"},
                      0,
                      "",
                      kPrincipal,
                      1,
                      {"daily-upload: check: Kerberos ticket for the proxy localhost port {proxy} "
                       "(Negotiate): ok\n"
                       "daily-upload: check: tunnel to 127.0.0.1 port "}},
        NegotiateCase{"check_https_ntlm_without_ticket",
                      Which::Three,
                      true,
                      Credential::None,
                      kNtlm,
                      {"--check"},
                      0,
                      "",
                      kLoggedNtlm,
                      2,
                      {"daily-upload: check: user name and password for the proxy localhost port "
                       "{proxy} (NTLM): ok\n"}},
        NegotiateCase{"check_https_none",
                      Which::Negotiate,
                      true,
                      Credential::None,
                      "",
                      {"--check"},
                      1,
                      kNoTicket,
                      "",
                      1},
        NegotiateCase{"check_http",
                      Which::Negotiate,
                      false,
                      Credential::Ticket,
                      "",
                      {"--check"},
                      0,
                      "",
                      "",
                      0,
                      {"daily-upload: check: Kerberos ticket for the proxy localhost port {proxy}: "
                       "proved only by the send (over http the proxy asks for it with the upload "
                       "itself)\n"}},
        // Without a ticket the check cannot tell whether the proxy asks at all.
        NegotiateCase{"check_http_none",
                      Which::Negotiate,
                      false,
                      Credential::None,
                      "",
                      {"--check"},
                      0,
                      "",
                      "",
                      0,
                      {"daily-upload: check: connect to the proxy localhost port {proxy}: ok\n"},
                      {"for the proxy localhost port"}},
        NegotiateCase{"check_http_ntlm_without_ticket",
                      Which::Three,
                      false,
                      Credential::None,
                      kNtlm,
                      {"--check"},
                      0,
                      "",
                      "",
                      0,
                      {"daily-upload: check: user name and password for the proxy localhost port "
                       "{proxy}: proved only by the send (over http the proxy asks for them with "
                       "the upload itself)\n"}},
        NegotiateCase{"check_https_refused",
                      Which::OtherKey,
                      true,
                      Credential::Ticket,
                      "",
                      {"--check"},
                      1,
                      kRefused,
                      "",
                      2}),
    rows::Named());

}  // namespace
