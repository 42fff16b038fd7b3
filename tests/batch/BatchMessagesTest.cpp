/*
 * Checks the wording of what a batch run reports: FailureLines for a send that is over and
 * RetryLine for a try that will be repeated. Each table row changes a prepared set of values and
 * an outcome, the test body then derives the route from those values, and the result is compared
 * as a whole. Failures are put together by small helpers that wrap one another, each adding one
 * fact such as the addresses tried or the stage reached. Many rows carry a message like "reworded"
 * that must not show up, which proves that the line comes from the failure's kind and cause.
 */
#include "batch/BatchMessages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include "core/ProxyServer.h"
#include "tests/support/Rows.h"

namespace {

using rows::PrintTo;

// The defaults stand for facts a failure may lack. Without a cause there is no reason to put into
// words, so the line falls back on the message; without a route the failure is one that came
// before any connection, such as a file that cannot be read.
UploadError Failed(FailureKind kind, std::string message, std::error_code cause = {},
                   std::optional<Route> where = std::nullopt) {
    UploadError failure(kind, message, cause);
    if (where) failure.SetRoute(*where);
    return failure;
}

// Takes the failure by value and gives it back, so that it can be wrapped around Failed inside a
// table row.
UploadError Tried(int addresses, UploadError failure) {
    failure.SetAddressesTried(addresses);
    return failure;
}

// Only the two body counts are named; the other details keep their defaults, so no proxy scheme is
// mentioned.
UploadError AnsweredEarly(std::uint64_t sent, std::uint64_t size, UploadError failure) {
    return failure.WithDetails({.bodySent = sent, .bodySize = size});
}

// The expected lines include their severity and their order. An empty list means that nothing is
// to be reported.
struct LineCase {
    const char* label;
    // Gets the values and the outcome after the defaults are set, so a row states just what
    // differs from an accepted upload.
    std::function<void(UploadValues&, SendOutcome&)> prepare;
    std::vector<BatchLine> lines;
};

class Lines : public testing::TestWithParam<LineCase> {};

TEST_P(Lines, SayWhatFailedByItsKind) {
    UploadValues values = InitialUploadValues();
    // The address carries a user and a password on purpose: the expected lines name the host and
    // port alone, so a line that copied the address would fail the comparison.
    values.address = "http://name:secret@[::1]:8081/upload";
    values.stock = "/data/sto1.txt";
    SendOutcome outcome;
    // Together with the absence of any failure this is an accepted upload, the state the
    // "accepted" row leaves untouched and for which no line is expected.
    outcome.firstLine = "OK";
    outcome.emptyReply = false;
    GetParam().prepare(values, outcome);
    // Must come after prepare, which may have switched the values to the proxy. Taken earlier, the
    // route would still be [::1] port 8081 and the proxied rows would name the wrong target.
    outcome.route = SendTarget(values).Route();
    EXPECT_EQ(FailureLines(values, outcome), GetParam().lines);
}

// What the net layer tells of a failure on the way; the lines name the route the send made of
// the values.
const Route kDirect{.host = "[::1]", .port = 8081};
// Has to agree with what Proxied sets below: the same host, and the port 80 that follows from an
// http address without a port.
const Route kProxied{
    .host = "uploads.example.com", .port = 80, .proxyHost = "proxy.lan", .proxyPort = 3128};

// Sets the values as the options would give them, the proxy port as text. It replaces the whole
// address, so the [::1] of the defaults is gone from the expected lines.
void Proxied(UploadValues& values) {
    values.address = "http://uploads.example.com/upload";
    values.proxyServer = "proxy.lan";
    values.proxyPort = "3128";
}
constexpr Severity kError = Severity::Error;

INSTANTIATE_TEST_SUITE_P(
    Table, Lines,
    testing::Values(
        LineCase{"accepted", [](UploadValues&, SendOutcome&) {}, {}},
        LineCase{"refused_in_linux_words",
                 [](UploadValues&, SendOutcome& o) {
                     // The message has a socket number and a second line, yet neither is expected:
                     // ECONNREFUSED has words of its own, "connection refused", and they take the
                     // message's place.
                     o.failure = Failed(FailureKind::Connection, "Socket Error # 10061\r\nx",
                                        SystemCause(ECONNREFUSED), kDirect);
                 },
                 {{kError, "upload to [::1] port 8081 failed: connection refused"}}},
        LineCase{"reset_through_the_proxy",
                 [](UploadValues& v, SendOutcome& o) {
                     Proxied(v);
                     // With a proxy the line names both ends, first the service the upload was
                     // meant for and then the proxy it went through.
                     o.failure = Failed(FailureKind::Connection, "Socket Error # 10054\r\nx",
                                        SystemCause(ECONNRESET), kProxied);
                 },
                 {{kError,
                   "upload to uploads.example.com port 80 through the proxy "
                   "proxy.lan port 3128 failed: connection reset"}}},
        LineCase{"early_success_then_reset_through_the_proxy",
                 [](UploadValues& v, SendOutcome& o) {
                     Proxied(v);
                     // EPIPE reads "connection reset", just as ECONNRESET does in the row above.
                     // The message says nothing of the body, so the counts in the details supply
                     // the closing remark: 2097152 of 16777216 bytes.
                     o.failure = AnsweredEarly(
                         2097152, 16777216,
                         Failed(FailureKind::EarlySuccess, "Socket Error # 10054\r\nx",
                                SystemCause(EPIPE), kProxied));
                 },
                 {{kError,
                   "upload to uploads.example.com port 80 through the proxy proxy.lan port 3128 "
                   "failed: connection reset; the service answered before it had the whole "
                   "upload (2097152 of 16777216 bytes went out)"}}},
        // Without a reason in Linux words the message says it all, how far the body came too.
        LineCase{"early_success_without_linux_words_keeps_its_message",
                 [](UploadValues&, SendOutcome& o) {
                     // A time-out has no words of its own here, so the message is shown, its line
                     // breaks turned into blanks. It already tells that 10 of 20 bytes went out,
                     // and the counts in the details must not add the same remark a second time.
                     o.failure = AnsweredEarly(
                         10, 20,
                         Failed(FailureKind::EarlySuccess,
                                "Socket Error # 10060\r\nConnection timed out.\r\nThe service "
                                "answered before it had the whole upload: 10 of 20 bytes went "
                                "out.",
                                std::make_error_code(std::errc::timed_out), kDirect));
                 },
                 {{kError,
                   "upload to [::1] port 8081 failed: Socket Error # 10060 Connection timed out. "
                   "The service answered before it had the whole upload: 10 of 20 bytes went "
                   "out."}}},
        LineCase{"host_not_found",
                 [](UploadValues&, SendOutcome& o) {
                     // A name that was not found has no errno value, so the reason is one of the
                     // program's own Cause codes, which converts to std::error_code like a system
                     // one.
                     o.failure = Failed(FailureKind::Connection, "Socket Error # 11001\r\nx",
                                        Cause::HostNotFound, kDirect);
                 },
                 {{kError, "upload to [::1] port 8081 failed: host not found"}}},
        LineCase{"every_address_refused_says_how_many_were_tried",
                 [](UploadValues&, SendOutcome& o) {
                     // The number of addresses is added in brackets after the reason. The row
                     // "refused_in_linux_words" sets no number and so has no brackets.
                     o.failure =
                         Tried(2, Failed(FailureKind::Connection, "Socket Error # 10061\r\nx",
                                         SystemCause(ECONNREFUSED), kDirect));
                 },
                 {{kError,
                   "upload to [::1] port 8081 failed: connection refused (2 "
                   "addresses tried)"}}},
        LineCase{"every_address_timed_out_through_the_proxy",
                 [](UploadValues& v, SendOutcome& o) {
                     Proxied(v);
                     // The message's closing full stop has to go, because the brackets follow it:
                     // "Connect timed out." becomes "Connect timed out (3 addresses tried)".
                     o.failure =
                         Tried(3, Failed(FailureKind::Connection, "Connect timed out.",
                                         std::make_error_code(std::errc::timed_out), kProxied));
                 },
                 {{kError,
                   "upload to uploads.example.com port 80 through the proxy "
                   "proxy.lan port 3128 failed: Connect timed out (3 addresses tried)"}}},
        LineCase{"ca_file_missing",
                 [](UploadValues& v, SendOutcome& o) {
                     // The path holds a blank and is still shown as given, without quotes. It
                     // comes from the values, since the failure's message is not used.
                     v.caFile = "/etc/private ca.pem";
                     o.failure = Failed(FailureKind::CaFile, "reworded", SystemCause(ENOENT));
                 },
                 {{kError,
                   "cannot use the CA file /etc/private ca.pem (--ca-file), so "
                   "nothing was sent: no such file"}}},
        LineCase{"ca_file_without_a_certificate",
                 [](UploadValues& v, SendOutcome& o) {
                     v.caFile = "ca.der";
                     // The file could be read but is of no use, which errno cannot express; the
                     // Cause code selects the explanation, and the option to correct is named
                     // beside the path.
                     o.failure = Failed(FailureKind::CaFile, "reworded", Cause::NoCertificate);
                 },
                 {{kError,
                   "cannot use the CA file ca.der (--ca-file), so nothing was "
                   "sent: it holds no certificate in PEM form (-----BEGIN CERTIFICATE-----)"}}},
        LineCase{"ca_file_with_a_damaged_certificate",
                 [](UploadValues& v, SendOutcome& o) {
                     v.caFile = "ca.pem";
                     o.failure = Failed(FailureKind::CaFile, "reworded", Cause::DamagedCertificate);
                 },
                 {{kError,
                   "cannot use the CA file ca.pem (--ca-file), so nothing was "
                   "sent: a certificate in it is damaged"}}},
        LineCase{"a_time_out_keeps_its_message",
                 [](UploadValues&, SendOutcome& o) {
                     // Nothing follows the message here, so its own full stop ends the line and no
                     // second one is added.
                     o.failure = Failed(FailureKind::Connection, "Read timed out.",
                                        std::make_error_code(std::errc::timed_out), kDirect);
                 },
                 {{kError, "upload to [::1] port 8081 failed: Read timed out."}}},
        LineCase{"an_http_error_shows_its_status_line",
                 [](UploadValues&, SendOutcome& o) {
                     // There is no cause, so the status line is the whole reason. It lacks a full
                     // stop and is given one.
                     o.failure = Failed(FailureKind::Reply, "HTTP/1.1 503 Busy", {}, kDirect);
                 },
                 {{kError, "upload to [::1] port 8081 failed: HTTP/1.1 503 Busy."}}},
        LineCase{"proxy_asks_for_a_user_and_none_was_given",
                 [](UploadValues& v, SendOutcome& o) {
                     Proxied(v);
                     // The schemes are listed in the order in which the proxy offered them, joined
                     // by a comma and a blank. The cause says that no user was given, so the line
                     // goes on to explain how to give one.
                     o.failure = Failed(FailureKind::ProxyAuth, "reworded",
                                        Cause::ProxyAuthRequired, kProxied)
                                     .WithDetails({.offered = {"Digest MD5", "Basic"}});
                 },
                 {{kError,
                   "the proxy proxy.lan port 3128 asks for a user name and password "
                   "(it offers Digest MD5, Basic); nothing reached the service. Give them as -ps "
                   "USER:PASSWORD@HOST, or as -ps USER@HOST with the password in "
                   "DAILY_UPLOAD_PROXY_PASSWORD (see --help)"}}},
        LineCase{"proxy_refuses_the_user",
                 [](UploadValues& v, SendOutcome& o) {
                     Proxied(v);
                     // Two schemes may be offered but one was answered with, so the brackets show
                     // the details' scheme and not the list of those offered.
                     o.failure = Failed(FailureKind::ProxyAuth, "reworded", Cause::ProxyAuthRefused,
                                        kProxied)
                                     .WithDetails({.offered = {"Basic"}, .scheme = "Basic"});
                 },
                 {{kError,
                   "the proxy proxy.lan port 3128 refused the user name and "
                   "password given with -ps (Basic); nothing reached the service"}}},
        // Negotiate answers with a ticket, not with anything -ps gave.
        LineCase{"proxy_refuses_the_kerberos_ticket",
                 [](UploadValues& v, SendOutcome& o) {
                     Proxied(v);
                     // Same cause as in the row before; the scheme alone changes the wording from
                     // the user name and password to the Kerberos ticket.
                     o.failure =
                         Failed(FailureKind::ProxyAuth, "reworded", Cause::ProxyAuthRefused,
                                kProxied)
                             .WithDetails({.offered = {"Negotiate"}, .scheme = "Negotiate"});
                 },
                 {{kError,
                   "the proxy proxy.lan port 3128 refused our Kerberos ticket (Negotiate); "
                   "nothing reached the service"}}},
        LineCase{"proxy_asks_for_schemes_not_spoken",
                 [](UploadValues& v, SendOutcome& o) {
                     Proxied(v);
                     // The schemes that are answered come from ProxySchemesSpoken() rather than
                     // from fixed text, so the row holds whatever that function lists.
                     o.failure = Failed(FailureKind::ProxyAuth, "reworded",
                                        Cause::ProxyAuthUnsupported, kProxied)
                                     .WithDetails({.offered = {"NTLM", "Negotiate"}});
                 },
                 {{kError,
                   "the proxy proxy.lan port 3128 asks for NTLM, Negotiate, which "
                   "daily-upload does not speak (it answers " +
                       std::string(ProxySchemesSpoken()) + "); nothing reached the service"}}},
        LineCase{"proxy_asks_and_names_no_scheme",
                 [](UploadValues& v, SendOutcome& o) {
                     Proxied(v);
                     // Same cause as above, but with no details the list of offered schemes is
                     // empty. The line then needs a wording of its own, or it would read "asks for
                     // , which".
                     o.failure = Failed(FailureKind::ProxyAuth, "reworded",
                                        Cause::ProxyAuthUnsupported, kProxied);
                 },
                 {{kError,
                   "the proxy proxy.lan port 3128 asks who we are but names no "
                   "scheme to answer; nothing reached the service"}}},
        LineCase{"proxy_challenge_that_cannot_be_read",
                 [](UploadValues& v, SendOutcome& o) {
                     Proxied(v);
                     // Here the message is kept, since it alone tells what was wrong with the
                     // challenge. It comes last as a sentence of its own and is closed with a full
                     // stop.
                     o.failure =
                         Failed(FailureKind::ProxyAuth, "The proxy's NTLM challenge is not base64",
                                Cause::ProxyAuthBroken, kProxied)
                             .WithDetails({.offered = {"NTLM"}});
                 },
                 {{kError,
                   "the proxy proxy.lan port 3128 sent a challenge that cannot be read; nothing "
                   "reached the service. The proxy's NTLM challenge is not base64."}}},
        LineCase{"proxy_asks_for_negotiate_and_no_ticket_is_at_hand",
                 [](UploadValues& v, SendOutcome& o) {
                     Proxied(v);
                     // Though the cause is a lack of credentials, the advice differs from that for
                     // a missing user: -ps cannot help with Negotiate, so the line points to kinit
                     // and a client keytab.
                     o.failure = Failed(FailureKind::ProxyAuth, "reworded", Cause::NoKerberosTicket,
                                        kProxied)
                                     .WithDetails({.offered = {"Negotiate"}});
                 },
                 {{kError,
                   "the proxy proxy.lan port 3128 asks for Negotiate (Kerberos), and no valid "
                   "Kerberos ticket was found; nothing reached the service. Get one with kinit, "
                   "or give a client keytab in KRB5_CLIENT_KTNAME"}}},
        LineCase{"kerberos_fails_with_its_own_words",
                 [](UploadValues& v, SendOutcome& o) {
                     Proxied(v);
                     // Kerberos explains itself, so its message is shown in full. It stands in the
                     // middle of the line, between the scheme asked for and the remark that
                     // nothing reached the service, and so gets no full stop.
                     o.failure = Failed(FailureKind::ProxyAuth,
                                        "Kerberos cannot authenticate us to the proxy's service "
                                        "HTTP@proxy.lan: Server HTTP/proxy.lan@EXAMPLE.ORG not "
                                        "found in Kerberos database (Unspecified GSS failure)",
                                        Cause::KerberosFailed, kProxied)
                                     .WithDetails({.offered = {"Negotiate"}});
                 },
                 {{kError,
                   "the proxy proxy.lan port 3128 asks for Negotiate: Kerberos cannot "
                   "authenticate us to the proxy's service HTTP@proxy.lan: Server "
                   "HTTP/proxy.lan@EXAMPLE.ORG not found in Kerberos database (Unspecified GSS "
                   "failure); nothing reached the service"}}},
        LineCase{"proxy_user_without_a_password",
                 [](UploadValues& v, SendOutcome& o) {
                     // The user is there and the password is not. The failure has no route because
                     // it precedes any connection, and the line names the places where a password
                     // can be given instead of the proxy.
                     v.proxyServer = "bob@proxy.lan";
                     o.failure =
                         Failed(FailureKind::ProxyAuth, "reworded", Cause::ProxyPasswordMissing);
                 },
                 {{kError,
                   "no password for the proxy user of -ps USER@HOST: give it in "
                   "DAILY_UPLOAD_PROXY_PASSWORD, DAILY_UPLOAD_PROXY_PASSWORD_FILE or the "
                   "credential proxy-password, or as -ps USER:PASSWORD@HOST"}}},
        LineCase{"missing_file_by_kind_whatever_the_message",
                 [](UploadValues&, SendOutcome& o) {
                     // The path is taken from values.stock and the reason from ENOENT, so the
                     // message may change without changing the line.
                     o.failure = Failed(FailureKind::StockFile, "reworded", SystemCause(ENOENT));
                 },
                 {{kError,
                   "cannot read the stock file /data/sto1.txt (-sf or -d): no such "
                   "file"}}},
        LineCase{"file_open_for_writing",
                 [](UploadValues&, SendOutcome& o) {
                     // This message does name the path, but it does not say why the file cannot be
                     // read; the Cause code does, and so it decides the wording.
                     o.failure = Failed(FailureKind::StockFile, "Cannot open file /data/sto1.txt",
                                        Cause::OpenForWriting);
                 },
                 {{kError,
                   "cannot read the stock file /data/sto1.txt (-sf or -d): another "
                   "program has it open for writing"}}},
        LineCase{"no_file_given",
                 [](UploadValues& v, SendOutcome& o) {
                     // With an empty path ENOENT would lead to "no such file" for a file without a
                     // name. The empty value is looked at first, and the line asks for the option
                     // instead.
                     v.delivery = "";
                     o.failure = Failed(FailureKind::DeliveriesFile, "Cannot open file ",
                                        SystemCause(ENOENT));
                 },
                 {{kError, "no deliveries file given (-df FILE, or -d FOLDER)"}}},
        LineCase{"folder_without_such_a_file",
                 [](UploadValues& v, SendOutcome& o) {
                     // A path that ends in a slash is a folder in which no matching file was
                     // found. The line therefore names the mask and the folder, written without
                     // its last slash, rather than a file that cannot be read.
                     v.openOrders = "/data/";
                     o.failure = Failed(FailureKind::OpenOrdersFile, "Cannot open file /data/",
                                        Cause::NotRegularFile);
                 },
                 {{kError, "no open orders file (ope*.txt) in the folder /data (-d)"}}},
        LineCase{"folder_that_does_not_exist",
                 [](UploadValues& v, SendOutcome& o) {
                     // Also a path ending in a slash, but the cause ENOENT says that the folder
                     // itself is missing, which calls for another correction than a folder without
                     // a matching file.
                     v.openOrders = "/nowhere/";
                     o.failure = Failed(FailureKind::OpenOrdersFile, "Cannot open file /nowhere/",
                                        SystemCause(ENOENT));
                 },
                 {{kError, "no open orders file: the folder /nowhere (-d) does not exist"}}},
        LineCase{"rejection",
                 [](UploadValues&, SendOutcome& o) { o.firstLine = "ERROR wrong password"; },
                 {{kError, "the service did not accept the upload: ERROR wrong password"}}},
        LineCase{"accepted_but_not_logged_is_a_warning",
                 [](UploadValues&, SendOutcome& o) {
                     // Only the log has failed and firstLine is still "OK", so the upload stands.
                     // That makes this a warning, and the line says first that the upload was
                     // delivered, lest someone send it again.
                     o.logFailure = Failed(FailureKind::Log, "Cannot create file /l");
                 },
                 {{Severity::Warning,
                   "the upload was delivered and accepted (the service answered "
                   "\"OK\"), but its reply could not be logged: Cannot create file /l."}}},
        LineCase{"rejected_and_not_logged",
                 [](UploadValues&, SendOutcome& o) {
                     // The answer is not an acceptance, so the severity is an error again. Both
                     // troubles share one line, with the answer quoted in brackets.
                     o.firstLine = "NO";
                     o.logFailure = Failed(FailureKind::Log, "Cannot create file /l");
                 },
                 {{kError,
                   "the service did not accept the upload (it answered \"NO\"), "
                   "and its reply could not be logged: Cannot create file /l."}}},
        LineCase{"a_failed_send_and_its_log_one_line_each",
                 [](UploadValues&, SendOutcome& o) {
                     // Without an answer there is nothing to join the two failures, so each has
                     // its line, the send's before the log's.
                     o.firstLine = "";
                     o.failure =
                         Failed(FailureKind::Connection, "x", SystemCause(ECONNREFUSED), kDirect);
                     // The same log failure as in the two rows above, worded differently because
                     // no reply from the service can be mentioned.
                     o.logFailure = Failed(FailureKind::Log, "Cannot create file /l");
                 },
                 {{kError, "upload to [::1] port 8081 failed: connection refused"},
                  {kError,
                   "the reply log cannot be written: Cannot create file "
                   "/l."}}}),
    rows::Named());

// One failure and the one line expected for it. The last member has a default, so rows for a
// direct connection can leave it out.
struct RetryCase {
    const char* label;
    UploadError failure;
    std::string line;
    bool proxied = false;
};

// Adds how far the try came. RetryLine needs it for its first words, whereas the rows for
// FailureLines set no stage.
UploadError At(Stage stage, UploadError failure) {
    failure.SetStage(stage);
    return failure;
}

class Retries : public testing::TestWithParam<RetryCase> {};

TEST_P(Retries, SayWhatFailedHowFarItCameAndWhenTheNextTryComes) {
    UploadValues values = InitialUploadValues();
    values.address = "http://name:secret@[::1]:8081/upload";
    // Must precede the route below, which is made from these values; the flag has to match the
    // kDirect or kProxied of the row's failure.
    if (GetParam().proxied) Proxied(values);
    SendOutcome outcome;
    outcome.failure = GetParam().failure;
    outcome.route = SendTarget(values).Route();
    // The arguments are the wait, the number of the coming try and the number of tries in all,
    // which end each line as "trying again in 60 s (2 of 3)".
    EXPECT_EQ(RetryLine(outcome, std::chrono::seconds(60), 2, 3), GetParam().line);
}

// The stage chooses the opening: Resolve and Connect both give "connect to", Tunnel gives "tunnel
// to" and Tls gives "TLS handshake with". A failed connect names the proxy alone, since that is
// the end being connected to, while a failed tunnel names the service as well. A message's closing
// full stop is dropped, because the wait always follows: "Connect timed out." becomes "Connect
// timed out; trying again".
INSTANTIATE_TEST_SUITE_P(
    Table, Retries,
    testing::Values(
        RetryCase{"refused",
                  At(Stage::Connect, Failed(FailureKind::Connection, "Socket Error # 10061",
                                            SystemCause(ECONNREFUSED), kDirect)),
                  "connect to [::1] port 8081 failed: connection refused; trying "
                  "again in 60 s (2 of 3)"},
        RetryCase{
            "every_address_refused",
            At(Stage::Connect, Tried(2, Failed(FailureKind::Connection, "Socket Error # 10061",
                                               SystemCause(ECONNREFUSED), kDirect))),
            "connect to [::1] port 8081 failed: connection refused (2 "
            "addresses tried); trying again in 60 s (2 of 3)"},
        RetryCase{"name_not_found",
                  At(Stage::Resolve, Failed(FailureKind::Connection, "Socket Error # 11001",
                                            Cause::HostNotFound, kDirect)),
                  "connect to [::1] port 8081 failed: host not found; trying again "
                  "in 60 s (2 of 3)"},
        RetryCase{"proxy_timed_out",
                  At(Stage::Connect, Failed(FailureKind::Connection, "Connect timed out.",
                                            std::make_error_code(std::errc::timed_out), kProxied)),
                  "connect to the proxy proxy.lan port 3128 failed: Connect timed "
                  "out; trying again in 60 s (2 of 3)",
                  true},
        RetryCase{"tunnel_refused",
                  At(Stage::Tunnel,
                     Failed(FailureKind::Connection, "HTTP/1.1 403 Forbidden", {}, kProxied)),
                  "tunnel to uploads.example.com port 80 through the proxy "
                  "proxy.lan port 3128 failed: HTTP/1.1 403 Forbidden; trying again in 60 s (2 "
                  "of 3)",
                  true},
        RetryCase{"handshake_broken_off",
                  At(Stage::Tls, Failed(FailureKind::Connection,
                                        "The secure connection to \"[::1]\" failed: the server "
                                        "closed the connection",
                                        {}, kDirect)),
                  "TLS handshake with [::1] port 8081 failed: The secure connection "
                  "to \"[::1]\" failed: the server closed the connection; trying again in 60 s (2 "
                  "of 3)"}),
    rows::Named());

}  // namespace
