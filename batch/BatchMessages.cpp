#include "batch/BatchMessages.h"

#include <string.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "common/PrintableText.h"
#include "common/UploadError.h"
#include "core/Process.h"
#include "core/ProxyServer.h"

namespace {

constexpr std::size_t kAnswerLimit = 200;

// A failure's message as the window's error box words it, on one line.
std::string MessageText(std::string_view message) {
    const std::string shown = ErrorBoxText(message);
    std::string text;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown.compare(i, 2, "\r\n") == 0) {
            text += ' ';
            ++i;
        } else {
            text += shown[i];
        }
    }
    while (text.ends_with(' ')) text.pop_back();
    return PrintableText(text);
}

std::string HostAndPort(const std::string& host, std::uint16_t port) {
    if (port == 0) return PrintableText(host);
    return PrintableText(host) + " port " + std::to_string(port);
}

}  // namespace

std::optional<std::string> Reason(const std::error_code& cause) {
    if (!cause) return std::nullopt;
    // The verifier's own words say what is wrong with a certificate.
    if (cause == Cause::UntrustedCertificate) return std::nullopt;
    if (cause.category() == CauseCategory()) return cause.message();
    if (cause.category() != std::system_category()) return std::nullopt;
    switch (cause.value()) {
        case ENOENT:
            return "no such file";
        case EACCES:
        case EPERM:
            return "permission denied";
        case ECONNREFUSED:
            return "connection refused";
        case ECONNRESET:
        case EPIPE:
            return "connection reset";
        case ENETUNREACH:
            return "network unreachable";
        case EHOSTUNREACH:
            return "host unreachable";
        case ETIMEDOUT:
            return std::nullopt;  // our own time-outs say which wait ran out
        default: {
            std::string text = std::strerror(cause.value());
            if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] += 'a' - 'A';
            return text;
        }
    }
}

namespace {

std::string FileLine(const DailyFile& file, const UploadValues& values,
                     const UploadError& failure) {
    const std::string& path = values.*file.path;
    const std::string kind = file.words;
    const std::optional<std::string> reason = Reason(failure.Cause());
    if (path.empty()) return "no " + kind + " file given (" + file.option + " FILE, or -d FOLDER)";
    if (path.ends_with('/')) {
        // What -d found: the folder alone when it holds no such file. An empty folder is
        // the root folder, which was searched.
        const std::string folder =
            path == "/" ? path : PrintableText(path.substr(0, path.size() - 1));
        if (failure.Cause() == std::errc::no_such_file_or_directory)
            return "no " + kind + " file: the folder " + folder + " (-d) does not exist";
        return "no " + kind + " file (" + file.mask + ") in the folder " + folder + " (-d)";
    }
    if (failure.Cause() == Cause::ShorterThanSize) {
        return "the " + kind + " file " + PrintableText(path) + " is shorter than its size (" +
               file.option + " or -d)";
    }
    return "cannot read the " + kind + " file " + PrintableText(path) + " (" + file.option +
           " or -d): " + reason.value_or(MessageText(failure.what()));
}

std::string Listed(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text.append(text.empty() ? "" : ", ").append(name);
    return text;
}

// Negotiate answers with the Kerberos ticket at hand, never with what -ps gave.
bool AnswersWithTicket(std::string_view scheme) {
    return scheme == "Negotiate";
}

std::string ProxyAuthLine(const ShownRoute& route, const UploadError& failure) {
    const std::string proxy = failure.Route() ? ProxyName(route) : PrintableText(route.proxyServer);
    const std::string nothing = "; nothing reached the service";
    const std::string unknown = "the proxy " + proxy + " failed: " + MessageText(failure.what());
    if (failure.Cause().category() != CauseCategory()) return unknown;
    switch (static_cast<Cause>(failure.Cause().value())) {
        case Cause::ProxyAuthRequired:
            return "the proxy " + proxy + " asks for a user name and password (it offers " +
                   Listed(failure.Offered()) + ")" + nothing +
                   ". Give them as -ps USER:PASSWORD@HOST, or as -ps USER@HOST with the password "
                   "in DAILY_UPLOAD_PROXY_PASSWORD (see --help)";
        case Cause::ProxyAuthRefused:
            if (AnswersWithTicket(failure.Details().scheme))
                return "the proxy " + proxy + " refused our Kerberos ticket (" +
                       failure.Details().scheme + ")" + nothing;
            return "the proxy " + proxy + " refused the user name and password given with -ps (" +
                   failure.Details().scheme + ")" + nothing;
        case Cause::ProxyAuthConnectionClosed:
            return "the proxy " + proxy + " closed the connection during the " +
                   failure.Details().scheme + " handshake, which must stay on one connection" +
                   nothing;
        case Cause::ProxyForwardedHandshake:
            return "the proxy " + proxy + " forwarded the empty request that opens the " +
                   failure.Details().scheme +
                   " handshake to the service instead of answering it; the day's files were not "
                   "sent";
        case Cause::ProxyAuthUnsupported:
            if (failure.Offered().empty())
                return "the proxy " + proxy + " asks who we are but names no scheme to answer" +
                       nothing;
            return "the proxy " + proxy + " asks for " + Listed(failure.Offered()) +
                   ", which daily-upload does not speak (it answers " +
                   std::string(ProxySchemesSpoken()) + ")" + nothing;
        case Cause::ProxyPasswordMissing:
            return "no password for the proxy user of -ps USER@HOST: give it in "
                   "DAILY_UPLOAD_PROXY_PASSWORD, DAILY_UPLOAD_PROXY_PASSWORD_FILE or the "
                   "credential proxy-password, or as -ps USER:PASSWORD@HOST";
        case Cause::ProxyAuthBroken:
            return "the proxy " + proxy + " sent a challenge that cannot be read" + nothing + ". " +
                   MessageText(failure.what());
        case Cause::NoKerberosTicket:
            return "the proxy " + proxy +
                   " asks for Negotiate (Kerberos), and no valid Kerberos ticket was found" +
                   nothing + ". Get one with kinit, or give a client keytab in KRB5_CLIENT_KTNAME";
        case Cause::KerberosFailed:
            return "the proxy " + proxy + " asks for Negotiate: " + MessageText(failure.what()) +
                   nothing;
        case Cause::NotRegularFile:
        case Cause::OpenForWriting:
        case Cause::HostNotFound:
        case Cause::UntrustedCertificate:
        case Cause::ShorterThanSize:
        case Cause::NoCertificate:
        case Cause::DamagedCertificate:
            break;
    }
    return unknown;
}

// What the last of several addresses gave, and how many there were.
std::string WithAddressesTried(std::string reason, const UploadError& failure) {
    if (failure.AddressesTried() < 2) return reason;
    if (reason.ends_with('.')) reason.pop_back();
    return reason + " (" + std::to_string(failure.AddressesTried()) + " addresses tried)";
}

// The line for a failure on the way to the service or back, or before the exchange began
// when the failure has no route.
std::string ExchangeLine(const Route& route, const UploadError& failure) {
    const std::string message = MessageText(failure.what());
    if (!failure.Route()) return "the upload failed: " + message;
    std::string line = "upload to " + ServiceName(route);
    if (!route.proxyHost.empty()) line += " through the proxy " + ProxyName(route);
    const std::optional<std::string> reason =
        failure.Kind() == FailureKind::Connection ? Reason(failure.Cause()) : std::nullopt;
    return line + " failed: " + WithAddressesTried(reason.value_or(message), failure);
}

// The log's own message, which names its path, and the system's reason after it.
std::string LogText(const UploadError& failure) {
    const std::optional<std::string> reason = Reason(failure.Cause());
    if (!reason) return MessageText(failure.what());
    return PrintableText(failure.what()) + ": " + *reason;
}

// A success that came before the whole body went out: the reason the rest did not, and how
// far it had come. Without a reason in Linux words the message says both.
std::string EarlySuccessLine(const Route& route, const UploadError& failure) {
    const std::optional<std::string> reason = Reason(failure.Cause());
    if (!reason || !failure.Route()) return ExchangeLine(route, failure);
    return ExchangeLine(route, failure.WithKind(FailureKind::Connection)) +
           "; the service answered before it had the whole upload (" +
           std::to_string(failure.Details().bodySent) + " of " +
           std::to_string(failure.Details().bodySize) + " bytes went out)";
}

const DailyFile& DailyFileOf(FailureKind kind) {
    for (const DailyFile& file : kDailyFiles)
        if (file.kind == kind) return file;
    return kDailyFiles[0];
}

// Every kind is worded here: a kind added to FailureKind fails the build (-Wswitch) until it
// is.
std::string SendLine(const UploadValues& values, const ShownRoute& route,
                     const UploadError& failure) {
    switch (failure.Kind()) {
        case FailureKind::StockFile:
        case FailureKind::DeliveriesFile:
        case FailureKind::OpenOrdersFile:
            return FileLine(DailyFileOf(failure.Kind()), values, failure);
        case FailureKind::Input:
            return "cannot read an input file (-sf, -df, -of or -d): " +
                   MessageText(failure.what());
        case FailureKind::ProxyPort:
            // The proxy server as written, its credentials masked.
            return "bad proxy port (-pp) for the proxy " + PrintableText(route.proxyServer) + ": " +
                   MessageText(failure.what());
        case FailureKind::Address:
            return "the upload address (-a) cannot be used: " + MessageText(failure.what());
        case FailureKind::Log:
            return "the reply log cannot be written, so nothing was sent: " + LogText(failure);
        case FailureKind::Password:
            // Its message names the file or credential and says why, as it stands.
            return failure.what();
        case FailureKind::ProxyAuth:
            return ProxyAuthLine(route, failure);
        case FailureKind::EarlySuccess:
            return EarlySuccessLine(route, failure);
        case FailureKind::CaFile:
            return "cannot use the CA file " + PrintableText(values.caFile) +
                   " (--ca-file), so nothing was sent: " +
                   Reason(failure.Cause()).value_or(MessageText(failure.what()));
        case FailureKind::FileChanged:
        case FailureKind::Connection:
        case FailureKind::Reply:
        case FailureKind::Aborted:
        case FailureKind::Memory:
        case FailureKind::Internal:
        // A run's own failures never come from a send; were one to, its route says where.
        case FailureKind::Refused:
        case FailureKind::StaleFile:
        case FailureKind::Usage:
        case FailureKind::Metrics:
            return ExchangeLine(route, failure);
    }
    return ExchangeLine(route, failure);
}

std::string LogLine(const SendOutcome& outcome) {
    const std::string text = LogText(*outcome.logFailure);
    if (outcome.failure) return "the reply log cannot be written: " + text;
    if (outcome.Accepted()) {
        return "the upload was delivered and accepted (the service answered \"OK\"), but its "
               "reply could not be logged: " +
               text;
    }
    return "the service did not accept the upload (it answered " + QuotedAnswer(outcome.firstLine) +
           "), and its reply could not be logged: " + text;
}

std::string RejectionLine(const SendOutcome& outcome) {
    std::string line = "the service did not accept the upload: ";
    if (outcome.emptyReply) return line + "(an empty reply)";
    if (outcome.firstLine.empty()) return line + "(an empty first line)";
    return line + PrintableText(outcome.firstLine, kAnswerLimit);
}

}  // namespace

std::string ServiceName(const Route& route) {
    return HostAndPort(route.host, route.port);
}

std::string ProxyName(const Route& route) {
    return HostAndPort(route.proxyHost, route.proxyPort);
}

std::string ProxyCredentialWords(std::string_view scheme) {
    return AnswersWithTicket(scheme) ? "Kerberos ticket" : "user name and password";
}

std::string QuotedAnswer(std::string_view answer) {
    std::string quoted(1, '"');
    quoted += PrintableText(answer, kAnswerLimit);
    quoted += '"';
    return quoted;
}

std::string RetryLine(const SendOutcome& outcome, std::chrono::seconds delay, int attempt,
                      int attempts) {
    const UploadError& failure = *outcome.failure;
    std::string what = "the upload";
    if (failure.Route()) {
        const std::string host = ServiceName(outcome.route);
        const std::string proxy = ProxyName(outcome.route);
        const bool viaProxy = !outcome.route.proxyHost.empty();
        switch (failure.Stage().value_or(Stage::Request)) {
            case Stage::Resolve:
            case Stage::Connect:
                what = viaProxy ? "connect to the proxy " + proxy : "connect to " + host;
                break;
            case Stage::Tunnel:
                what = "tunnel to " + host + " through the proxy " + proxy;
                break;
            case Stage::Tls:
                what = "TLS handshake with " + host;
                if (viaProxy) what += " through the proxy " + proxy;
                break;
            case Stage::Request:
                what = "upload to " + host;
                break;
        }
    }
    std::string reason =
        WithAddressesTried(Reason(failure.Cause()).value_or(MessageText(failure.what())), failure);
    if (reason.ends_with('.')) reason.pop_back();  // the line goes on after it
    return what + " failed: " + reason + "; trying again in " + std::to_string(delay.count()) +
           " s (" + std::to_string(attempt) + " of " + std::to_string(attempts) + ")";
}

std::string FailureLine(const UploadValues& values, const ShownRoute& route,
                        const UploadError& failure) {
    return SendLine(values, route, failure);
}

std::string FailureLine(const UploadError& failure) {
    return SendLine(UploadValues(), ShownRoute(), failure);
}

std::vector<BatchLine> FailureLines(const UploadValues& values, const SendOutcome& outcome) {
    std::vector<BatchLine> lines;
    if (outcome.failure)
        lines.push_back({Severity::Error, SendLine(values, outcome.route, *outcome.failure)});
    else if (!outcome.Accepted() && !outcome.logFailure)
        lines.push_back({Severity::Error, RejectionLine(outcome)});
    if (outcome.logFailure) {
        // After an accepted upload the log alone failed: the data must not be sent again.
        const Severity severity = outcome.Accepted() ? Severity::Warning : Severity::Error;
        lines.push_back({severity, LogLine(outcome)});
    }
    return lines;
}

std::string StoppedLine(int signal) {
    const char* name = ::sigabbrev_np(signal);
    return "stopped by SIG" + std::string(name ? name : "?") + " while waiting to try again";
}
