#include "batch/BatchMessages.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "common/Credentials.h"
#include "common/PrintableText.h"
#include "common/UploadError.h"
#include "core/Process.h"

namespace {

constexpr std::string_view kPrefix = "daily-upload: ";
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

std::string Where(const std::string& host, int port) {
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
    const std::string kind = file.name;
    const std::optional<std::string> reason = Reason(failure.Cause());
    if (path.empty()) return "no " + kind + " file given (" + file.option + " FILE, or -d FOLDER)";
    if (path.ends_with('/')) {
        // What -d found: the folder alone when it holds no such file.
        const std::string folder = PrintableText(path.substr(0, path.size() - 1));
        if (failure.Cause() == std::errc::no_such_file_or_directory)
            return "no " + kind + " file: the folder " + folder + " (-d) does not exist";
        return "no " + kind + " file (" + file.mask + ") in the folder " + folder + " (-d)";
    }
    return "cannot read the " + kind + " file " + PrintableText(path) + " (" + file.option +
           " or -d): " + reason.value_or(MessageText(failure.what()));
}

std::string Listed(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text.append(text.empty() ? "" : ", ").append(name);
    return text;
}

std::string ProxyAuthLine(const UploadValues& values, const UploadError& failure) {
    const std::string proxy =
        failure.Where() ? ProxyName(failure.Where()->proxyHost, failure.Where()->proxyPort)
                        : PrintableText(MaskCredentials(values.proxyServer));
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
            return "the proxy " + proxy + " refused the user name and password given with -ps" +
                   nothing;
        case Cause::ProxyAuthUnsupported:
            if (failure.Offered().empty())
                return "the proxy " + proxy + " asks who we are but names no scheme to answer" +
                       nothing;
            return "the proxy " + proxy + " asks for " + Listed(failure.Offered()) +
                   ", which daily-upload does not speak (it answers Basic, and Digest MD5 or "
                   "SHA-256 with qop=auth)" +
                   nothing;
        case Cause::ProxyPasswordMissing:
            return "no password for the proxy user of -ps USER@HOST: give it in "
                   "DAILY_UPLOAD_PROXY_PASSWORD, DAILY_UPLOAD_PROXY_PASSWORD_FILE or the "
                   "credential proxy-password, or as -ps USER:PASSWORD@HOST";
        case Cause::NotRegularFile:
        case Cause::OpenForWriting:
        case Cause::HostNotFound:
        case Cause::UntrustedCertificate:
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

std::string SendLine(const UploadValues& values, const UploadError& failure) {
    for (const DailyFile& file : kDailyFiles)
        if (failure.Kind() == file.kind) return FileLine(file, values, failure);
    const std::string message = MessageText(failure.what());
    switch (failure.Kind()) {
        case FailureKind::Input:
            return "cannot read an input file (-sf, -df, -of or -d): " + message;
        case FailureKind::ProxyPort:
            return "bad proxy port (-pp) for the proxy " +
                   PrintableText(MaskCredentials(values.proxyServer)) + ": " + message;
        case FailureKind::Address:
            return "the upload address (-a) cannot be used: " + message;
        case FailureKind::Log:
            return "the reply log cannot be written, so nothing was sent: " + message;
        case FailureKind::ProxyAuth:
            return ProxyAuthLine(values, failure);
        case FailureKind::CaFile:
            return "cannot use the CA file " + PrintableText(values.caFile) +
                   " (--ca-file), so nothing was sent: " +
                   Reason(failure.Cause()).value_or(message);
        case FailureKind::StockFile:
        case FailureKind::DeliveriesFile:
        case FailureKind::OpenOrdersFile:
        case FailureKind::FileChanged:
        case FailureKind::Connection:
        case FailureKind::Reply:
        case FailureKind::Password:
        case FailureKind::Aborted:
        case FailureKind::Memory:
        case FailureKind::Refused:
        case FailureKind::StaleFile:
        case FailureKind::Usage:
        case FailureKind::Metrics:
            break;
    }
    if (!failure.Where()) return "the upload failed: " + message;
    const Route& where = *failure.Where();
    std::string line = "upload to " + ServiceName(values, where.host, where.port);
    if (!where.proxyHost.empty())
        line += " through the proxy " + ProxyName(where.proxyHost, where.proxyPort);
    const std::optional<std::string> reason =
        failure.Kind() == FailureKind::Connection ? Reason(failure.Cause()) : std::nullopt;
    return line + " failed: " + WithAddressesTried(reason.value_or(message), failure);
}

std::string LogLine(const SendOutcome& outcome) {
    const std::string text = MessageText(outcome.logFailure->what());
    if (outcome.failure) return "the reply log cannot be written: " + text;
    if (outcome.Accepted()) {
        return "the upload was delivered and accepted (the service answered \"OK\"), but its "
               "reply could not be logged: " +
               text;
    }
    return "the service did not accept the upload (it answered " + Quoted(outcome.firstLine) +
           "), and its reply could not be logged: " + text;
}

std::string RejectionLine(const SendOutcome& outcome) {
    std::string line = "the service did not accept the upload: ";
    if (outcome.emptyReply) return line + "(an empty reply)";
    if (outcome.firstLine.empty()) return line + "(an empty first line)";
    return line + PrintableText(outcome.firstLine, kAnswerLimit);
}

}  // namespace

std::string ServiceName(const UploadValues& values, const std::string& host, int port) {
    // The host and port the parse found may be pieces of the password.
    if (CredentialsSpillOver(values.address)) return PrintableText(MaskCredentials(values.address));
    return Where(host, port);
}

std::string Quoted(std::string_view answer) {
    std::string quoted(1, '"');
    quoted += PrintableText(answer, kAnswerLimit);
    quoted += '"';
    return quoted;
}

std::string ProxyName(const std::string& host, int port) {
    return Where(MaskCredentials(host), port);
}

const std::array<DailyFile, 3> kDailyFiles{{
    {FailureKind::StockFile, "stock", "-sf", "sto*.txt", &UploadValues::stock},
    {FailureKind::DeliveriesFile, "deliveries", "-df", "del*.txt", &UploadValues::delivery},
    {FailureKind::OpenOrdersFile, "open orders", "-of", "ope*.txt", &UploadValues::openOrders},
}};

std::string RetryLine(const UploadValues& values, const UploadError& failure,
                      std::chrono::seconds delay, int attempt, int attempts) {
    std::string what = "the upload";
    if (failure.Where()) {
        const Route& where = *failure.Where();
        const std::string host = ServiceName(values, where.host, where.port);
        const std::string proxy = ProxyName(where.proxyHost, where.proxyPort);
        const bool viaProxy = !where.proxyHost.empty();
        switch (failure.FailedAt().value_or(Stage::Request)) {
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
    return std::string(kPrefix) + what + " failed: " + reason + "; trying again in " +
           std::to_string(delay.count()) + " s (" + std::to_string(attempt) + " of " +
           std::to_string(attempts) + ")";
}

std::vector<BatchLine> FailureLines(const UploadValues& values, const SendOutcome& outcome) {
    std::vector<BatchLine> lines;
    const std::string prefix(kPrefix);
    if (outcome.failure)
        lines.push_back({Severity::Error, prefix + SendLine(values, *outcome.failure)});
    else if (!outcome.Accepted() && !outcome.logFailure)
        lines.push_back({Severity::Error, prefix + RejectionLine(outcome)});
    if (outcome.logFailure) {
        // After an accepted upload the log alone failed: the data must not be sent again.
        const Severity severity = outcome.Accepted() ? Severity::Warning : Severity::Error;
        lines.push_back({severity, prefix + LogLine(outcome)});
    }
    return lines;
}
