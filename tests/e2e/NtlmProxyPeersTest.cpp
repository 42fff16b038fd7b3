// The peers a proxy that asks for NTLM is tested with, proven with curl: Debian's squid whose
// ntlm_auth checks NTLMv2 against a winbindd of the test's own (tests/support/Winbind.h).
// The right user and password deliver over plain http and through the CONNECT tunnel of
// https, with squid's access log naming the user; a wrong password, an unknown user or an
// NTLMv1 answer (from Samba's own client) get 407 and reach nothing. Squid offers its schemes in
// the order asked for, and squids side by side, on one winbindd or on two, each serve their own
// users.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/e2e/Fixtures.h"
#include "tests/support/Base64.h"
#include "tests/support/Replies.h"
#include "tests/support/Rows.h"
#include "tests/support/ScriptServer.h"
#include "tests/support/TestCertificates.h"

namespace {

using rows::PrintTo;
using Scheme = Squid::Scheme;

const std::string kUser = "dave";
const std::string kPassword = "Ntlm-r1ght";
const std::string kWrongPassword = "Ntlm-wr0ng";
// Basic's user beside NTLM, from squid's own file.
const std::string kBasicUser = "erin";
const std::string kBasicPassword = "Basic-pw1";

std::string NtlmCredentials(const std::string& user, const std::string& password) {
    return Winbind::Domain() + "\\" + user + ":" + password;
}

// The user squid's access log names for an NTLM user: the backslash written twice.
std::string LoggedNtlmUser(const std::string& user) {
    return Winbind::Domain() + "\\\\" + user;
}

struct CurlRun {
    int exitCode = -1;
    std::string out;     // what curl wrote besides the codes
    std::string status;  // of the request ("000" when it was never answered)
    std::string tunnel;  // of the CONNECT ("000" when there was none)
    std::string err;
};

// curl through `squid`, whatever the environment says of proxies.
CurlRun Curl(const Squid& squid, std::vector<std::string> args) {
    std::vector<std::string> argv{"/usr/bin/curl",
                                  "-sS",
                                  "--noproxy",
                                  "",
                                  "-x",
                                  "http://127.0.0.1:" + std::to_string(squid.Port()),
                                  "-w",
                                  "\n%{http_code} %{http_connect}"};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult run = RunProgram(argv);
    CurlRun curl{run.exitCode, run.out, "", "", run.err};
    const std::size_t last = curl.out.rfind('\n');
    if (last != std::string::npos) {
        std::istringstream codes(curl.out.substr(last + 1));
        codes >> curl.status >> curl.tunnel;
        curl.out.erase(last);
    }
    return curl;
}

// The values of the Proxy-Authenticate lines of a reply head, in their order.
std::vector<std::string> ProxyAuthenticate(const std::string& head) {
    std::vector<std::string> values;
    std::istringstream in(head);
    const std::string name = "Proxy-Authenticate: ";
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with(name)) values.push_back(line.substr(name.size()));
    }
    return values;
}

// A winbindd with NTLM's user; each test starts its own, which takes a tenth of a second.
class NtlmPeers : public testing::Test {
  protected:
    void SetUp() override {
        if (!Winbind::Unavailable().empty()) GTEST_SKIP() << Winbind::Unavailable();
        winbind_ = std::make_unique<Winbind>(Winbind::Users{{kUser, kPassword}});
    }
    Squid::Auth Offering(std::vector<Scheme> schemes) const {
        return {std::move(schemes), {{kBasicUser, kBasicPassword}}, winbind_.get()};
    }

    std::unique_ptr<Winbind> winbind_;
};

struct DeliveryCase {
    const char* label;
    std::vector<Scheme> schemes;
    bool secure;
    std::vector<std::string> auth;  // curl's options for the proxy
    std::string user;               // the user squid names for the request; empty when refused
};

class NtlmDelivery : public NtlmPeers, public testing::WithParamInterface<DeliveryCase> {};

// Over http, the reference receiver gets the three files; through the tunnel, a TLS server of
// the test CA gets the request.
TEST_P(NtlmDelivery, DeliversForTheRightPasswordAlone) {
    const DeliveryCase& c = GetParam();
    const Squid squid(Offering(c.schemes));
    Receiver receiver;
    ScriptServer tls(SecureAnswer());
    DailyFiles files;
    const int port = c.secure ? tls.Port() : receiver.Port();
    const std::string address =
        c.secure ? "https://127.0.0.1:" + std::to_string(port) + "/upload" : receiver.Url();
    std::vector<std::string> args = c.auth;
    args.insert(args.end(),
                {"--cacert", Certificates().File("ca.crt"), "-H", "Expect:", "-F", "coduser=demo",
                 "-F", "password=pw", "-F", "stock=@" + files.stock, "-F",
                 "delivery=@" + files.delivery, "-F", "openorder=@" + files.openOrders, address});

    const CurlRun run = Curl(squid, args);

    const bool delivered = !c.user.empty();
    // Until the line that ends the exchange: the one squid let on, or any refusal.
    const Squid::Lines logged = squid.AwaitLines(port, 0, [&](const Squid::Lines& lines) {
        return !lines.empty() && (!delivered || lines.back().result.ends_with("/200"));
    });
    ASSERT_FALSE(logged.empty()) << squid.RequestLog();
    if (delivered) {
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.status, "200");
        EXPECT_TRUE(run.out.starts_with("OK")) << run.out;
        EXPECT_EQ(logged.back().result, c.secure ? "TCP_TUNNEL/200" : "TCP_MISS/200");
        EXPECT_EQ(logged.back().user, c.user);
    } else {
        EXPECT_EQ(c.secure ? run.tunnel : run.status, "407") << run.err;
        // Squid names the user it refused when Basic gave one.
        for (const Squid::LogLine& line : logged) EXPECT_EQ(line.result, "TCP_DENIED/407");
    }
    if (c.secure) {
        EXPECT_EQ(tls.Connections(), delivered ? 1u : 0u);
        if (delivered) {
            EXPECT_TRUE(tls.Received().starts_with("POST /upload HTTP/1.1\r\n"));
        }
    } else {
        EXPECT_EQ(ReadFile(receiver.Saved().Path() + "/delivery"),
                  delivered ? files.deliveryBytes : "");
    }
}

const std::vector<std::string> kRightNtlm{"--proxy-ntlm", "-U", NtlmCredentials(kUser, kPassword)};
const std::vector<std::string> kWrongNtlm{"--proxy-ntlm", "-U",
                                          NtlmCredentials(kUser, kWrongPassword)};

INSTANTIATE_TEST_SUITE_P(
    Table, NtlmDelivery,
    testing::Values(
        DeliveryCase{"http", {Scheme::Ntlm}, false, kRightNtlm, LoggedNtlmUser(kUser)},
        DeliveryCase{"https", {Scheme::Ntlm}, true, kRightNtlm, LoggedNtlmUser(kUser)},
        DeliveryCase{"http_wrong_password", {Scheme::Ntlm}, false, kWrongNtlm, ""},
        DeliveryCase{"https_wrong_password", {Scheme::Ntlm}, true, kWrongNtlm, ""},
        DeliveryCase{"unknown_user",
                     {Scheme::Ntlm},
                     false,
                     {"--proxy-ntlm", "-U", NtlmCredentials("mallory", kPassword)},
                     ""},
        // The domain NTLM's user is known in is the server's own: another one is refused.
        DeliveryCase{"other_domain",
                     {Scheme::Ntlm},
                     false,
                     {"--proxy-ntlm", "-U", "UPLOADGROUP\\" + kUser + ":" + kPassword},
                     ""},
        DeliveryCase{"ntlm_beside_basic",
                     {Scheme::Ntlm, Scheme::Basic},
                     true,
                     kRightNtlm,
                     LoggedNtlmUser(kUser)},
        DeliveryCase{"basic_beside_ntlm",
                     {Scheme::Ntlm, Scheme::Basic},
                     false,
                     {"--proxy-basic", "-U", kBasicUser + ":" + kBasicPassword},
                     kBasicUser},
        // Basic's users are squid's own, not winbindd's.
        DeliveryCase{"basic_with_ntlms_password",
                     {Scheme::Ntlm, Scheme::Basic},
                     false,
                     {"--proxy-basic", "-U", kUser + ":" + kPassword},
                     ""}),
    rows::Named());

struct OfferCase {
    const char* label;
    std::vector<Scheme> schemes;
    std::vector<std::string> offered;  // the first word of each Proxy-Authenticate value
};

class NtlmOffer : public NtlmPeers, public testing::WithParamInterface<OfferCase> {};

TEST_P(NtlmOffer, OffersTheSchemesInTheirOrder) {
    const OfferCase& c = GetParam();
    const Squid squid(Offering(c.schemes));

    const CurlRun run = Curl(squid, {"-D", "-", "-o", "/dev/null", "http://127.0.0.1:9/"});

    EXPECT_EQ(run.status, "407") << run.err;
    std::vector<std::string> offered;
    for (const std::string& value : ProxyAuthenticate(run.out))
        offered.push_back(value.substr(0, value.find(' ')));
    EXPECT_EQ(offered, c.offered) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, NtlmOffer,
    testing::Values(OfferCase{"ntlm", {Scheme::Ntlm}, {"NTLM"}},
                    OfferCase{"ntlm_then_basic", {Scheme::Ntlm, Scheme::Basic}, {"NTLM", "Basic"}},
                    OfferCase{"basic_then_ntlm", {Scheme::Basic, Scheme::Ntlm}, {"Basic", "NTLM"}},
                    OfferCase{"digest_ntlm_basic",
                              {Scheme::Digest, Scheme::Ntlm, Scheme::Basic},
                              {"Digest", "NTLM", "Basic"}}),
    rows::Named());

// The challenge is a real NTLM Type 2 message that names the domain the user is known in.
TEST_F(NtlmPeers, ChallengeIsAType2OfTheDomain) {
    const Squid squid(Offering({Scheme::Ntlm}));
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/";

    const CurlRun run = Curl(squid, {"-v", "-o", "/dev/null", "--proxy-ntlm", "-U",
                                     NtlmCredentials(kUser, kPassword), nowhere});

    EXPECT_EQ(run.status, "503") << run.err;  // let through, to a port that refuses
    const std::string mark = "< Proxy-Authenticate: NTLM ";
    const std::size_t at = run.err.find(mark);
    ASSERT_NE(at, std::string::npos) << run.err;
    const std::size_t end = run.err.find_first_of("\r\n", at);
    const std::string message =
        base64::DecodeText(run.err.substr(at + mark.size(), end - at - mark.size())).value_or("");
    ASSERT_GE(message.size(), 48u) << run.err;
    EXPECT_EQ(message.substr(0, 12), std::string("NTLMSSP\0\2\0\0\0", 12));
    std::string domain;  // UTF-16LE in the message
    for (const char c : Winbind::Domain()) domain += std::string{c, '\0'};
    EXPECT_NE(message.find(domain), std::string::npos);
}

struct ClientCase {
    const char* label;
    std::string client;  // the smb.conf lines of Samba's client
    std::string status;  // squid's answer to its second message
};

class NtlmVersion : public NtlmPeers, public testing::WithParamInterface<ClientCase> {};

// The check is winbindd's own: its smb.conf takes NTLMv2 alone, and an NTLMv1 answer with the
// right password is refused where an NTLMv2 one from the same client goes through.
TEST_P(NtlmVersion, TakesNtlmv2Alone) {
    const ClientCase& c = GetParam();
    const Squid squid(Offering({Scheme::Ntlm}));
    Receiver receiver;
    TempDir dir;
    // Samba's client keeps its files in winbindd's folders, as that smb.conf names them.
    const std::string conf =
        dir.Write("client.conf", "[global]\ninclude = " + winbind_->ConfigFile() + "\n" + c.client);

    const RunResult run = RunProgram(winbind_->Inside(
        {"/usr/bin/env", "python3", DAILY_UPLOAD_SOURCE_DIR "/tests/support/samba_ntlm_client.py",
         std::to_string(squid.Port()), receiver.Url(), conf, Winbind::Domain(), kUser, kPassword}));

    EXPECT_EQ(run.out, c.status + "\n") << run.err;
    const RunResult setting = RunProgram(winbind_->Inside(
        {"/usr/bin/testparm", "-s", "--parameter-name=ntlm auth", winbind_->ConfigFile()}));
    EXPECT_EQ(setting.out, "ntlmv2-only\n") << setting.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, NtlmVersion,
    testing::Values(ClientCase{"ntlmv1",
                               "client ntlmv2 auth = no\nclient lanman auth = no\n"
                               "client use spnego = no\n",
                               "407"},
                    // The receiver takes POST alone: its answer shows that squid let GET on.
                    ClientCase{"ntlmv2", "client ntlmv2 auth = yes\nclient use spnego = no\n",
                               "501"}),
    rows::Named());

// Two squids on one winbindd and a third on a winbindd of other users: each serves the users
// of its own winbindd, at once.
TEST_F(NtlmPeers, SideBySide) {
    const Winbind other(Winbind::Users{{"frank", "Fr4nk-pw"}});
    const Squid first(Offering({Scheme::Ntlm}));
    const Squid second(Offering({Scheme::Ntlm, Scheme::Basic}));
    const Squid third({{Scheme::Ntlm}, {}, &other});
    Receiver receiver;
    DailyFiles files;
    const auto send = [&](const Squid& squid, const std::string& credentials) {
        return Curl(squid,
                    {"--proxy-ntlm", "-U", credentials, "-F", "coduser=demo", "-F", "password=pw",
                     "-F", "stock=@" + files.stock, "-F", "delivery=@" + files.delivery, "-F",
                     "openorder=@" + files.openOrders, receiver.Url()})
            .status;
    };

    EXPECT_EQ(send(first, NtlmCredentials(kUser, kPassword)), "200");
    EXPECT_EQ(send(second, NtlmCredentials(kUser, kPassword)), "200");
    EXPECT_EQ(send(third, NtlmCredentials("frank", "Fr4nk-pw")), "200");
    EXPECT_EQ(send(third, NtlmCredentials(kUser, kPassword)), "407");
    EXPECT_EQ(send(first, NtlmCredentials("frank", "Fr4nk-pw")), "407");
    // Until frank's lines follow the 200 of the first send.
    const Squid::Lines logged = first.AwaitLines(receiver.Port(), 0, [](const Squid::Lines& lines) {
        return !lines.empty() && !lines.back().result.ends_with("/200");
    });
    ASSERT_FALSE(logged.empty()) << first.RequestLog();
    EXPECT_EQ(logged.back().result, "TCP_DENIED/407");
    EXPECT_EQ(logged.back().user, "-");
}

}  // namespace
