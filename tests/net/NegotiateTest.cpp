// Negotiate against a real MIT KDC of the test's own (tests/support/KerberosRealm.h): the
// first leg's token is taken by a real acceptor (GSSAPI here with the service's keytab, and
// squid's negotiate_kerberos_auth), names the user and delegates nothing; the credential is a
// ticket from kinit or a client keytab, and none or an expired one is told as such; the
// proxy's later tokens end the conversation or fail it clearly; a service the realm does not
// know fails with Kerberos' own words. The squid that offers Negotiate is proved with curl.
#include "net/auth/Negotiate.h"

#include <gssapi/gssapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "common/UploadError.h"
#include "net/auth/Base64.h"
#include "tests/support/KerberosRealm.h"
#include "tests/support/Peers.h"
#include "tests/support/Rows.h"
#include "tests/support/ScopedEnv.h"

namespace {

using net::auth::Challenge;
using net::auth::MakeNegotiate;
using net::auth::Scheme;
using rows::PrintTo;

const std::vector<Challenge> kFirst{{"Negotiate", {}, ""}};
const net::auth::LegRequest kPost{"POST", "http://127.0.0.1:8081/uploadmanager/ricevifile.asp"};

// The token of "Negotiate <base64>".
std::string TokenOf(const std::string& authorization) {
    const std::string prefix = "Negotiate ";
    if (!authorization.starts_with(prefix)) return {};
    return net::auth::FromBase64(authorization.substr(prefix.size())).value_or("");
}

// What the service's side of GSSAPI made of a token: with the realm's service keytab, as a
// proxy has it.
struct Accepted {
    OM_uint32 major = 0;
    std::string initiator;  // the client's principal
    OM_uint32 flags = 0;
    std::string reply;  // the token the proxy sends back (mutual authentication)
};

Accepted Accept(const KerberosRealm& realm, const std::string& token) {
    const ScopedEnv env(realm.AcceptorEnv());
    Accepted accepted;
    OM_uint32 minor = 0;
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    gss_buffer_desc input{token.size(), const_cast<char*>(token.data())};
    gss_buffer_desc output{0, nullptr};
    gss_name_t source = GSS_C_NO_NAME;
    accepted.major = gss_accept_sec_context(&minor, &context, GSS_C_NO_CREDENTIAL, &input,
                                            GSS_C_NO_CHANNEL_BINDINGS, &source, nullptr, &output,
                                            &accepted.flags, nullptr, nullptr);
    accepted.reply.assign(static_cast<const char*>(output.value), output.length);
    gss_buffer_desc name{0, nullptr};
    if (source != GSS_C_NO_NAME && gss_display_name(&minor, source, &name, nullptr) == 0)
        accepted.initiator.assign(static_cast<const char*>(name.value), name.length);
    gss_release_buffer(&minor, &name);
    gss_release_buffer(&minor, &output);
    gss_release_name(&minor, &source);
    gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
    return accepted;
}

std::unique_ptr<Scheme> ForProxy(const std::string& host) {
    return MakeNegotiate({.user = "", .password = "", .proxyHost = host});
}

UploadError FailureOfAnswer(Scheme& scheme, const std::vector<Challenge>& offered) {
    try {
        scheme.Answer(offered, kPost);
    } catch (const UploadError& failure) {
        return failure;
    }
    return UploadError(FailureKind::Internal, "<no failure>");
}

class Negotiate : public testing::Test {
  protected:
    KerberosRealm realm_;
};

TEST_F(Negotiate, TheFirstTokenIsTakenByTheServiceAndNamesTheUser) {
    realm_.Kinit();
    const ScopedEnv env(realm_.ClientEnv());
    const std::unique_ptr<Scheme> scheme = ForProxy("localhost");
    EXPECT_EQ(scheme->Name(), "Negotiate");
    EXPECT_EQ(scheme->Rank(), 4);
    EXPECT_FALSE(scheme->NeedsPassword());
    ASSERT_TRUE(scheme->HasCredential());

    const std::optional<std::string> answer = scheme->Answer(kFirst, kPost);

    ASSERT_TRUE(answer);
    EXPECT_TRUE(scheme->LegCarriesBody());
    const Accepted accepted = Accept(realm_, TokenOf(*answer));
    EXPECT_EQ(accepted.major, static_cast<OM_uint32>(GSS_S_COMPLETE));
    EXPECT_EQ(accepted.initiator, realm_.UserPrincipal());
    EXPECT_NE(accepted.flags & GSS_C_MUTUAL_FLAG, 0u);
    EXPECT_EQ(accepted.flags & GSS_C_DELEG_FLAG, 0u);  // never delegate the user's ticket
    EXPECT_FALSE(accepted.reply.empty());
}

// Whether a credential is at hand, and when it is, that it makes a token the service takes;
// when it is not, Answer says so in words a user can act on.
struct CredentialCase {
    const char* label;
    std::function<void(const KerberosRealm&)> prepare;
    std::function<std::vector<std::string>(const KerberosRealm&)> env;
    bool has;
};

class NegotiateCredential : public Negotiate, public testing::WithParamInterface<CredentialCase> {};

TEST_P(NegotiateCredential, IsATicketOrAClientKeytab) {
    const CredentialCase& c = GetParam();
    c.prepare(realm_);
    const ScopedEnv env(c.env(realm_));
    const std::unique_ptr<Scheme> scheme = ForProxy("localhost");

    ASSERT_EQ(scheme->HasCredential(), c.has);

    if (c.has) {
        const std::optional<std::string> answer = scheme->Answer(kFirst, kPost);
        ASSERT_TRUE(answer);
        const Accepted accepted = Accept(realm_, TokenOf(*answer));
        EXPECT_EQ(accepted.major, static_cast<OM_uint32>(GSS_S_COMPLETE));
        EXPECT_EQ(accepted.initiator, realm_.UserPrincipal());
    } else {
        const UploadError failure = FailureOfAnswer(*scheme, kFirst);
        EXPECT_EQ(failure.Kind(), FailureKind::ProxyAuth) << failure.what();
        EXPECT_EQ(failure.Cause(), Cause::NoKerberosTicket) << failure.what();
        EXPECT_NE(std::string(failure.what()).find("kinit"), std::string::npos) << failure.what();
    }
}

void Nothing(const KerberosRealm&) {}

void Kinit(const KerberosRealm& realm) {
    realm.Kinit();
}

// A ticket of a second's life, waited out.
void KinitExpired(const KerberosRealm& realm) {
    realm.Kinit("1s");
    for (int i = 0; i < 100; ++i) {
        const RunResult valid = RunProgram({"/usr/bin/klist", "-s"}, realm.ClientEnv());
        if (valid.exitCode != 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("the ticket did not expire");
}

std::vector<std::string> CacheAlone(const KerberosRealm& realm) {
    return realm.ClientEnv();
}

std::vector<std::string> ClientKeytabAlone(const KerberosRealm& realm) {
    return realm.ClientEnv(true);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NegotiateCredential,
    testing::Values(CredentialCase{"no_ticket", Nothing, CacheAlone, false},
                    CredentialCase{"ticket_from_kinit", Kinit, CacheAlone, true},
                    CredentialCase{"client_keytab_alone", Nothing, ClientKeytabAlone, true},
                    CredentialCase{"expired_ticket", KinitExpired, CacheAlone, false}),
    rows::Named());

TEST_F(Negotiate, AcquiresTheCredentialOncePerConversation) {
    const ScopedEnv env(realm_.ClientEnv());
    const std::unique_ptr<Scheme> before = ForProxy("localhost");
    ASSERT_FALSE(before->HasCredential());

    realm_.Kinit();

    EXPECT_FALSE(before->HasCredential());
    EXPECT_TRUE(ForProxy("localhost")->HasCredential());
}

TEST_F(Negotiate, AServiceTheRealmDoesNotKnowFailsInKerberosWords) {
    realm_.Kinit();
    const ScopedEnv env(realm_.ClientEnv());
    const std::unique_ptr<Scheme> scheme = ForProxy("nohost");
    ASSERT_TRUE(scheme->HasCredential());

    const UploadError failure = FailureOfAnswer(*scheme, kFirst);

    EXPECT_EQ(failure.Kind(), FailureKind::ProxyAuth);
    EXPECT_EQ(failure.Cause(), Cause::KerberosFailed);
    const std::string message = failure.what();
    EXPECT_NE(message.find("HTTP@nohost"), std::string::npos) << message;
    EXPECT_NE(message.find("HTTP/nohost@" + realm_.Name() + " not found in Kerberos database"),
              std::string::npos)
        << message;
    EXPECT_FALSE(scheme->Answer(kFirst, kPost));  // the conversation is over
}

// The proxy's 407 after the first leg: its mutual-authentication token completes the context
// and so refuses what was given; no token refuses it too; a token that is none fails.
struct LaterCase {
    const char* label;
    std::function<std::string(const std::string& reply)> token;
    std::optional<Cause> fails;  // none: refused
};

class NegotiateLater : public Negotiate, public testing::WithParamInterface<LaterCase> {};

TEST_P(NegotiateLater, EndsTheConversation) {
    const LaterCase& c = GetParam();
    realm_.Kinit();
    const ScopedEnv env(realm_.ClientEnv());
    const std::unique_ptr<Scheme> scheme = ForProxy("localhost");
    const std::optional<std::string> first = scheme->Answer(kFirst, kPost);
    ASSERT_TRUE(first);
    EXPECT_TRUE(scheme->BoundToConnection());  // waiting for the proxy's token
    const Accepted accepted = Accept(realm_, TokenOf(*first));
    const std::vector<Challenge> later{{"Negotiate", {}, c.token(accepted.reply)}};

    if (c.fails) {
        const UploadError failure = FailureOfAnswer(*scheme, later);
        EXPECT_EQ(failure.Kind(), FailureKind::ProxyAuth) << failure.what();
        EXPECT_EQ(failure.Cause(), *c.fails) << failure.what();
    } else {
        EXPECT_EQ(scheme->Answer(later, kPost), std::nullopt);
    }
    EXPECT_FALSE(scheme->BoundToConnection());
    EXPECT_EQ(scheme->Answer(later, kPost), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NegotiateLater,
    testing::Values(LaterCase{"the_proxys_mutual_token",
                              [](const std::string& r) { return net::auth::Base64(r); }},
                    LaterCase{"no_token", [](const std::string&) { return ""; }},
                    LaterCase{"no_base64", [](const std::string&) { return "abc"; },
                              Cause::KerberosFailed},
                    LaterCase{"not_a_token", [](const std::string&) { return "AAAAAA=="; },
                              Cause::KerberosFailed}),
    rows::Named());

// Squid with negotiate_kerberos_auth, proved with curl: what it offers, and uploads to the
// reference receiver by a ticket (curl's, or the scheme's token) and by Basic beside it.
class KerberosSquid : public Negotiate {
  protected:
    void SetUp() override {
        realm_.Kinit();
        files_.Write("sto.txt", "stock\n");
        files_.Write("del.txt", "deliveries\n");
        files_.Write("ope.txt", "orders\n");
    }

    // curl's POST of the three parts through `squid` (named "localhost", as the service
    // principal has it) to the receiver, with `auth` its options for the proxy.
    RunResult Post(const Squid& squid, const std::vector<std::string>& auth) const {
        std::vector<std::string> argv{"/usr/bin/curl",
                                      "-sS",
                                      "--max-time",
                                      "30",
                                      "-x",
                                      "http://localhost:" + std::to_string(squid.Port())};
        argv.insert(argv.end(), auth.begin(), auth.end());
        for (const std::string& part : std::vector<std::string>{
                 "coduser=demo", "password=pw", "stock=@" + files_.Path() + "/sto.txt",
                 "delivery=@" + files_.Path() + "/del.txt",
                 "openorder=@" + files_.Path() + "/ope.txt"})
            argv.insert(argv.end(), {"-F", part});
        argv.push_back(receiver_.Url());
        return RunProgram(argv, realm_.ClientEnv());
    }

    // The schemes of squid's Proxy-Authenticate headers for a request without credentials.
    std::vector<std::string> Offered(const Squid& squid) const {
        const RunResult run =
            RunProgram({"/usr/bin/curl", "-sS", "--max-time", "30", "-o", "/dev/null", "-D", "-",
                        "-x", "http://localhost:" + std::to_string(squid.Port()), receiver_.Url()});
        std::vector<std::string> schemes;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string header, scheme;
            words >> header >> scheme;
            if (header == "Proxy-Authenticate:") schemes.push_back(scheme);
        }
        return schemes;
    }

    TempDir files_;
    Receiver receiver_;
};

// Whether squid's log has a POST to the receiver at `port` that went on for `user`.
bool LoggedPost(const Squid& squid, int port, const std::string& user) {
    const auto posted = [&](const Squid::Lines& lines) {
        return std::ranges::any_of(lines, [&](const Squid::LogLine& line) {
            return line.method == "POST" && line.user == user && line.result.ends_with("/200");
        });
    };
    return posted(squid.AwaitLines(port, 0, posted));
}

TEST_F(KerberosSquid, OffersNegotiateAloneAndTakesCurlsTicket) {
    const Squid squid(realm_);
    EXPECT_EQ(Offered(squid), std::vector<std::string>{"Negotiate"});

    const RunResult run = Post(squid, {"--proxy-negotiate", "-U", ":"});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("OK\r\n")) << run.out;
    EXPECT_TRUE(LoggedPost(squid, receiver_.Port(), realm_.UserPrincipal())) << squid.RequestLog();
}

TEST_F(KerberosSquid, OffersNegotiateBeforeBasicAndTakesEither) {
    const Squid squid(realm_, Squid::Schemes::Basic, {{"bob", "Basic-pw"}});
    EXPECT_EQ(Offered(squid), (std::vector<std::string>{"Negotiate", "Basic"}));

    const RunResult negotiate = Post(squid, {"--proxy-negotiate", "-U", ":"});
    const RunResult basic = Post(squid, {"--proxy-basic", "-U", "bob:Basic-pw"});

    EXPECT_TRUE(negotiate.out.starts_with("OK\r\n")) << negotiate.out << negotiate.err;
    EXPECT_TRUE(basic.out.starts_with("OK\r\n")) << basic.out << basic.err;
    EXPECT_TRUE(LoggedPost(squid, receiver_.Port(), realm_.UserPrincipal())) << squid.RequestLog();
    EXPECT_TRUE(LoggedPost(squid, receiver_.Port(), "bob")) << squid.RequestLog();
}

TEST_F(KerberosSquid, TakesTheSchemesToken) {
    const Squid squid(realm_);
    const ScopedEnv env(realm_.ClientEnv());
    const std::optional<std::string> answer = ForProxy("localhost")->Answer(kFirst, kPost);
    ASSERT_TRUE(answer);

    const RunResult run = Post(squid, {"-H", "Proxy-Authorization: " + *answer});

    EXPECT_TRUE(run.out.starts_with("OK\r\n")) << run.out << run.err;
    EXPECT_TRUE(LoggedPost(squid, receiver_.Port(), realm_.UserPrincipal())) << squid.RequestLog();
}

}  // namespace
