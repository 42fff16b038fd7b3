// The networks small sites have, by the real program: host names whose first address never
// answers, for the service and for the proxy, and services on a private certificate
// authority. The names exist only in a mount namespace of the run's own, whose /etc/hosts is
// a file of the test's folder: nothing on the machine changes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

#include "tests/e2e/Fixtures.h"
#include "tests/support/Replies.h"
#include "tests/support/Rows.h"
#include "tests/support/ScriptServer.h"
#include "tests/support/TestCertificates.h"

namespace {

using rows::PrintTo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs the program where the names of `hosts` (lines of a hosts file) are known: in a mount
// namespace of its own, private to it, where files of the test's folder lie over /etc/hosts
// and, so that only that file answers for names, over /etc/nsswitch.conf; with `gai`, over
// /etc/gai.conf too, the system's rules for the order of a name's addresses.
class PrivateHosts {
  public:
    explicit PrivateHosts(const std::string& hosts, const std::string& gai = "")
        : hosts_(dir_.Write("hosts", "127.0.0.1 localhost\n" + hosts)),
          nsswitch_(dir_.Write("nsswitch.conf", "passwd: files\ngroup: files\nhosts: files\n")),
          gai_(gai.empty() ? "" : dir_.Write("gai.conf", gai)) {}

    // Why this machine gives the test no such namespace; empty when it does.
    static const std::string& Unavailable() {
        static const std::string why = [] {
            const PrivateHosts probe("", "precedence ::/0 40\n");
            std::vector<std::string> argv = probe.Wrapper();
            argv.push_back("/bin/true");
            const RunResult run = RunProgram(argv);
            return run.exitCode == 0 ? std::string()
                                     : "no private mount namespace here: " + run.err;
        }();
        return why;
    }

    RunResult Run(const ProgramCopy& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& env = {}) const {
        return program.RunThrough(Wrapper(), args, env);
    }

  private:
    std::vector<std::string> Wrapper() const {
        std::vector<std::string> wrapper{"/usr/bin/unshare", "--mount", "--propagation", "private"};
        // Without root, a user namespace of its own lets it mount there.
        if (::geteuid() != 0) wrapper.push_back("--map-root-user");
        wrapper.insert(wrapper.end(), {"/bin/sh", "-c",
                                       "mount --bind \"$1\" /etc/hosts && "
                                       "mount --bind \"$2\" /etc/nsswitch.conf && "
                                       "{ [ -z \"$3\" ] || mount --bind \"$3\" /etc/gai.conf; } && "
                                       "shift 3 && exec \"$@\"",
                                       "sh", hosts_, nsswitch_, gai_});
        return wrapper;
    }

    TempDir dir_;
    std::string hosts_;
    std::string nsswitch_;
    std::string gai_;
};

// What stands at an address of a name.
enum class Peer { Silent, Refusing, Serving };

// The way the upload goes: to the service's name, or through the proxy's name.
enum class Way { Http, Https, HttpThroughTheProxy, HttpsThroughTheProxy };

struct RaceCase {
    const char* label;
    Way way;
    Peer first;   // at the name's first address: IPv6's loopback, or 127.0.0.2 without it
    Peer second;  // at its second, 127.0.0.1, on the same port
    int exitCode;
    // Standard error: "{port}" for the port of the name, "{service}" for the service's.
    std::string err;
    std::vector<std::string> extra = {};
    bool fastClocks = false;  // the program's clocks run ten times faster
    bool ipv6Only = false;    // the hosts file lists IPv4's loopback first: the system's order
};

// A run against a name with two addresses; the service (or the proxy) serves on the second.
class Race {
  public:
    explicit Race(const RaceCase& c) : c_(c) {
        const bool ipv6 = Ipv6LoopbackUsable();
        const std::string first = ipv6 ? "::1" : "127.0.0.2";
        const bool proxied =
            c.way == Way::HttpThroughTheProxy || c.way == Way::HttpsThroughTheProxy;
        const bool secure = c.way == Way::Https || c.way == Way::HttpsThroughTheProxy;
        const auto serve = [&] {
            server_ = std::make_unique<ScriptServer>(secure ? SecureAnswer() : Script::Answer(kOk));
        };
        // What stands at 127.0.0.1 fixes the port of both addresses.
        if (proxied) {
            serve();
            if (c.second == Peer::Serving) {
                proxy_ = std::make_unique<Tinyproxy>();
                port_ = proxy_->Port();
            }
        } else if (c.second == Peer::Serving) {
            serve();
            port_ = server_->Port();
        }
        if (c.second == Peer::Silent) {
            silent_.push_back(std::make_unique<SilentListener>("127.0.0.1"));
            port_ = silent_.back()->Port();
        }
        if (port_ == 0) port_ = FreeLoopbackPort();
        if (c.first == Peer::Silent)
            silent_.push_back(std::make_unique<SilentListener>(first, port_));

        // Without IPv6 the system puts 127.0.0.1 before any other address of IPv4's loopback
        // (it shares the most leading bits with the source address): a rule of the test's own
        // puts the silent one first, as the system would put IPv6's.
        if (!ipv6) gai_ = "precedence ::ffff:127.0.0.2/128 100\nprecedence ::ffff:0:0/96 10\n";
        const std::string name = proxied ? "proxy.example" : "upload.example";
        hosts_ = c.ipv6Only ? "127.0.0.1 " + name + "\n" + first + " " + name + "\n"
                            : first + " " + name + "\n127.0.0.1 " + name + "\n";
        const std::string port = std::to_string(port_);
        if (proxied) {
            service_ = server_->Port();
            address_ = (secure ? "https://localhost:" : "http://127.0.0.1:") +
                       std::to_string(service_) + "/upload";
            args_ = {"-ps", name, "-pp", port};
        } else {
            service_ = port_;
            address_ = (secure ? "https://" : "http://") + name + ":" + port + "/upload";
        }
        if (secure) args_.insert(args_.end(), {"--ca-file", Certificates().File("ca.crt")});
        args_.insert(args_.end(), c.extra.begin(), c.extra.end());
    }

    RunResult Run(const ProgramCopy& program, const DailyFiles& files) const {
        std::vector<std::string> args{"-a", address_, "-u", "demo", "-p", "pw"};
        for (const std::vector<std::string>& more : {files.Args(), args_})
            args.insert(args.end(), more.begin(), more.end());
        std::vector<std::string> env;
        if (c_.fastClocks) {
            const char* asan = std::getenv("ASAN_OPTIONS");
            env = {"LD_PRELOAD=" DAILY_UPLOAD_FAKETIME, "FAKETIME=+0 x10",
                   // Under AddressSanitizer the preloaded library comes before the sanitizer's.
                   std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
        }
        return PrivateHosts(hosts_, gai_).Run(program, args, env);
    }

    std::string Expected(const std::string& text) const {
        return Filled(text,
                      {{"{port}", std::to_string(port_)}, {"{service}", std::to_string(service_)}});
    }
    const ScriptServer* Server() const { return server_.get(); }

  private:
    const RaceCase& c_;
    std::unique_ptr<ScriptServer> server_;
    std::unique_ptr<Tinyproxy> proxy_;
    std::vector<std::unique_ptr<SilentListener>> silent_;
    int port_ = 0;
    int service_ = 0;
    std::string hosts_;
    std::string gai_;
    std::string address_;
    std::vector<std::string> args_;
};

class DualStack : public testing::TestWithParam<RaceCase> {};

TEST_P(DualStack, TriesTheNextAddressBesideASilentOne) {
    const RaceCase& c = GetParam();
    if (!PrivateHosts::Unavailable().empty()) GTEST_SKIP() << PrivateHosts::Unavailable();
    if (c.ipv6Only && !Ipv6LoopbackUsable())
        GTEST_SKIP() << "IPv6's loopback address ::1 is missing here; the other rows race two of "
                        "IPv4's instead";
    const Race race(c);
    DailyFiles files;
    ProgramCopy program;

    const auto start = Clock::now();
    const RunResult run = race.Run(program, files);
    const auto took = Clock::now() - start;

    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.err, race.Expected(c.err));
    if (c.exitCode == 0) {
        EXPECT_NE(race.Server()->Received().find(files.openOrdersBytes), std::string::npos);
        EXPECT_EQ(ReadFile(program.Log()), "OK");
        // The silent address was tried first, as the system orders the addresses, and had its
        // 250 ms; then the second one, far below the connect's limit of 30 s, which a silent
        // first address used to take whole. The race is measured in bench/.
        EXPECT_GE(took, 250ms);
        EXPECT_LT(took, 5s);
    } else if (race.Server()) {
        EXPECT_EQ(race.Server()->Connections(), 0u);
    }
    // The limit covers the whole race: 30 s by the program's clocks, 3 s by the test's.
    if (c.fastClocks) {
        EXPECT_GE(took, 2500ms);
    }
}

const std::string kRefused =
    "daily-upload: upload to upload.example port {port} failed: connection refused (2 addresses "
    "tried)\n";

INSTANTIATE_TEST_SUITE_P(
    Table, DualStack,
    testing::Values(
        RaceCase{"http", Way::Http, Peer::Silent, Peer::Serving, 0, ""},
        RaceCase{"https", Way::Https, Peer::Silent, Peer::Serving, 0, ""},
        RaceCase{"http_through_the_proxy", Way::HttpThroughTheProxy, Peer::Silent, Peer::Serving, 0,
                 ""},
        RaceCase{"https_through_the_proxys_tunnel", Way::HttpsThroughTheProxy, Peer::Silent,
                 Peer::Serving, 0, ""},
        RaceCase{"ipv6_first_as_the_system_orders_it",
                 Way::Http,
                 Peer::Silent,
                 Peer::Serving,
                 0,
                 "",
                 {},
                 false,
                 true},
        RaceCase{"every_address_refused", Way::Http, Peer::Refusing, Peer::Refusing, 1, kRefused},
        RaceCase{"every_address_of_the_proxy_refused", Way::HttpThroughTheProxy, Peer::Refusing,
                 Peer::Refusing, 1,
                 "daily-upload: upload to 127.0.0.1 port {service} through the proxy "
                 "proxy.example port {port} failed: connection refused (2 addresses tried)\n"},
        RaceCase{"every_address_refused_is_tried_again",
                 Way::Http,
                 Peer::Refusing,
                 Peer::Refusing,
                 1,
                 "daily-upload: connect to upload.example port {port} failed: connection refused "
                 "(2 addresses tried); trying again in 0 s (1 of 1)\n" +
                     kRefused,
                 {"--retry", "1", "--retry-delay", "0"}},
        RaceCase{"every_address_silent",
                 Way::Http,
                 Peer::Silent,
                 Peer::Silent,
                 1,
                 "daily-upload: upload to upload.example port {port} failed: Connect timed out (2 "
                 "addresses tried)\n",
                 {},
                 true}),
    rows::Named());

TEST(DualStack, TheCheckConnectsThroughTheSecondAddress) {
    if (!PrivateHosts::Unavailable().empty()) GTEST_SKIP() << PrivateHosts::Unavailable();
    const RaceCase c{"check", Way::Https, Peer::Silent, Peer::Serving, 0, "", {"--check"}};
    const Race race(c);
    DailyFiles files;
    ProgramCopy program;

    const RunResult run = race.Run(program, files);

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(
                  race.Expected("daily-upload: check: CA file " + Certificates().File("ca.crt") +
                                " (--ca-file), 1 certificate: ok\n"
                                "daily-upload: check: resolve upload.example: ok\n"
                                "daily-upload: check: connect to upload.example port {port}: ok\n"
                                "daily-upload: check: certificate for upload.example: ok\n")),
              std::string::npos)
        << run.out;
    EXPECT_EQ(race.Server()->Received(), "");
}

// --ca-file: what https trusts instead of the system's store, which SSL_CERT_FILE and
// SSL_CERT_DIR name for runs without it.
struct TrustCase {
    const char* label;
    std::string caFile;       // the test CA's file given to --ca-file; empty: none
    std::string systemStore;  // SSL_CERT_FILE; "dir" for an SSL_CERT_DIR with the test CA
    std::string certificate;  // the server's
    std::string reason;       // why it is not trusted; empty: it is
};

class Trust : public testing::TestWithParam<TrustCase> {};

const std::string kUntrusted =
    "daily-upload: upload to localhost port {port} failed: The certificate of \"localhost\" is "
    "not trusted: ";

TEST_P(Trust, IsTheFilesOrElseTheSystemsStore) {
    const TrustCase& c = GetParam();
    ScriptServer server(SecureAnswer(c.certificate));
    DailyFiles files;
    ProgramCopy program;
    TempDir store;
    std::vector<std::string> env;
    if (c.systemStore == "dir") {
        // A folder of certificates named by their subject's hash, as c_rehash makes it.
        const RunResult hash = RunProgram(
            {"/usr/bin/openssl", "x509", "-hash", "-noout", "-in", Certificates().File("ca.crt")});
        store.Write(hash.out.substr(0, hash.out.find('\n')) + ".0",
                    ReadFile(Certificates().File("ca.crt")));
        env = {"SSL_CERT_FILE=" + store.Path() + "/none.pem", "SSL_CERT_DIR=" + store.Path()};
    } else {
        env = {"SSL_CERT_FILE=" + Certificates().File(c.systemStore), "SSL_CERT_DIR=/nonexistent"};
    }
    std::vector<std::string> extra;
    if (!c.caFile.empty()) extra = {"--ca-file", Certificates().File(c.caFile)};
    const std::string address = "https://localhost:" + std::to_string(server.Port()) + "/upload";

    const RunResult run = Upload(program, files, address, extra, env);

    EXPECT_EQ(run.exitCode, c.reason.empty() ? 0 : 1);
    EXPECT_EQ(run.err, c.reason.empty() ? "" : ErrorLine(kUntrusted + c.reason, address));
    if (c.reason.empty()) {
        EXPECT_NE(server.Received().find(files.stockBytes), std::string::npos);
    } else {
        EXPECT_EQ(server.Received().find("POST"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Trust,
    testing::Values(TrustCase{"ca_file_trusted_where_the_system_is_not", "ca.crt", "other-ca.crt",
                              "good", ""},
                    TrustCase{"ca_file_instead_of_the_system_store", "other-ca.crt", "ca.crt",
                              "good", "unable to get local issuer certificate."},
                    TrustCase{"ca_file_keeps_the_host_name_check", "ca.crt", "ca.crt", "wrong",
                              "hostname mismatch."},
                    TrustCase{"ssl_cert_file_without_a_ca_file", "", "ca.crt", "good", ""},
                    TrustCase{"ssl_cert_dir_without_a_ca_file", "", "dir", "good", ""}),
    rows::Named());

// A CA file that cannot be used stops the run before anything connects, the check as well.
struct BadCaFileCase {
    const char* label;
    std::function<std::string(const TempDir&)> make;  // makes the file, returns its path
    std::string reason;
};

class BadCaFile : public testing::TestWithParam<BadCaFileCase> {};

TEST_P(BadCaFile, StopsTheRunBeforeAnythingConnects) {
    ScriptServer server(Script::Answer(kOk));
    DailyFiles files;
    ProgramCopy program;
    TempDir dir;
    const std::string file = GetParam().make(dir);
    const std::string line = "daily-upload: cannot use the CA file " + file +
                             " (--ca-file), so nothing was sent: " + GetParam().reason + "\n";

    for (const bool check : {false, true}) {
        std::vector<std::string> extra{"--ca-file", file};
        if (check) extra.push_back("--check");
        const RunResult run = Upload(program, files, server.Address("/upload"), extra);
        EXPECT_EQ(run.exitCode, 1) << "check: " << check;
        EXPECT_EQ(run.err, line) << "check: " << check;
        EXPECT_EQ(run.out.find("resolve"), std::string::npos) << run.out;
    }
    EXPECT_EQ(server.Connections(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadCaFile,
    testing::Values(
        BadCaFileCase{"missing", [](const TempDir& d) { return d.Path() + "/none.pem"; },
                      "no such file"},
        BadCaFileCase{"empty", [](const TempDir& d) { return d.Write("ca.pem", ""); },
                      "it holds no certificate in PEM form (-----BEGIN CERTIFICATE-----)"},
        BadCaFileCase{
            "not_pem",
            [](const TempDir& d) { return d.Write("ca.pem", "ca = /etc/ssl/certs/company.crt\n"); },
            "it holds no certificate in PEM form (-----BEGIN CERTIFICATE-----)"},
        BadCaFileCase{"damaged",
                      [](const TempDir& d) {
                          return d.Write("ca.pem",
                                         "-----BEGIN CERTIFICATE-----\n!!!!\n"
                                         "-----END CERTIFICATE-----\n");
                      },
                      "a certificate in it is damaged"}),
    rows::Named());

}  // namespace
