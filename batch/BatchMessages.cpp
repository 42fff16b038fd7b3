/*
 * Words the outcome of a send as single lines of text for batch mode; it builds strings and writes
 * nothing itself. The failure's kind picks the wording in SendLine, which passes input files,
 * proxy sign-in, the log and the exchange to helpers. Most of these prefer the reason that Reason
 * finds for the cause and fall back on the failure's own message, flattened to one line.
 * FailureLines assembles the lines of a finished send, while RetryLine and StoppedLine speak for
 * the waits between tries. No state is kept between calls.
 */
#include "batch/BatchMessages.h"

#include <string.h>

#include <utility>
#include <vector>

#include "common/PrintableText.h"
#include "common/UploadError.h"
#include "core/Process.h"

namespace {

// A failure's message as the window's error box words it, on one line.
std::string MessageText(std::string_view message) {
    const std::string shown = ErrorBoxText(message);
    std::string text;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // A CR LF pair becomes one space and the extra step skips its LF, so a message of two
        // lines reads on as one. At the last byte compare sees a single character and cannot
        // match. A lone CR or LF is copied and left to PrintableText.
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

// Tells from the form of the path what went wrong: empty means that no file was given, a trailing
// "/" marks a folder that -d searched, and anything else is a file that could not be used.
// Whatever fills in the paths must keep that slash, or a file that was not found is worded as one
// that cannot be read.
std::string FileLine(const DailyFile& file, const UploadValues& values,
                     const UploadError& failure) {
    const std::string& path = values.*file.path;
    const std::string kind = file.words;
    const std::optional<std::string> reason = Reason(failure.Cause());
    if (path.empty()) return NoFileGivenWords(file) + " (" + file.option + " FILE, or -d FOLDER)";
    if (path.ends_with('/')) {
        // What -d found: the folder alone when it holds no such file. An empty folder is
        // the root folder, which was searched.
        const std::string folder =
            path == "/" ? path : PrintableText(path.substr(0, path.size() - 1));
        // The path looks the same for a missing folder and for one without a matching file; only
        // the cause tells them apart. For "/data/in/" both lines name the folder as /data/in.
        if (failure.Cause() == std::errc::no_such_file_or_directory)
            return "no " + kind + " file: the folder " + folder + " (-d) does not exist";
        return "no " + kind + " file (" + file.mask + ") in the folder " + folder + " (-d)";
    }
    if (failure.Cause() == Cause::ShorterThanSize) {
        return TheFileWords(file) + " " + PrintableText(path) + " " +
               std::string(kShorterThanSizeWords) + " (" + file.option + " or -d)";
    }
    return CannotReadWords(file) + " " + PrintableText(path) + " (" + file.option +
           " or -d): " + reason.value_or(MessageText(failure.what()));
}

std::string ProxyAuthLine(const ShownRoute& route, const UploadError& failure) {
    const std::string proxy = failure.Route() ? ProxyName(route) : PrintableText(route.proxyServer);
    const std::string nothing(kNothingReachedWords);
    const std::string unknown = "the proxy " + proxy + " failed: " + MessageText(failure.what());
    // The numbers of Cause have their meaning in their own category only. Without this test a
    // system error that happened to have the same number would be cast to one of the cases below
    // and get its wording.
    if (failure.Cause().category() != CauseCategory()) return unknown;
    switch (static_cast<Cause>(failure.Cause().value())) {
        case Cause::ProxyAuthRequired:
            return ProxyAsksWords(proxy, failure) + nothing +
                   ". Give them as -ps USER:PASSWORD@HOST, or as -ps USER@HOST with the password "
                   "in DAILY_UPLOAD_PROXY_PASSWORD (see --help)";
        case Cause::ProxyAuthRefused:
            return ProxyRefusedWords(proxy, failure, " with -ps") + nothing;
        case Cause::ProxyAuthConnectionClosed:
            return ProxyClosedHandshakeWords(proxy, failure) + nothing;
        case Cause::ProxyForwardedHandshake:
            return ProxyForwardedHandshakeWords(proxy, failure);
        case Cause::ProxyAuthUnsupported:
            return ProxyUnsupportedWords(proxy, failure) + nothing;
        case Cause::ProxyPasswordMissing:
            return "no password for the proxy user of -ps USER@HOST: give it in "
                   "DAILY_UPLOAD_PROXY_PASSWORD, DAILY_UPLOAD_PROXY_PASSWORD_FILE or the "
                   "credential proxy-password, or as -ps USER:PASSWORD@HOST";
        case Cause::ProxyAuthBroken:
            return "the proxy " + proxy + " sent a challenge that cannot be read" + nothing + ". " +
                   MessageText(failure.what());
        case Cause::NoKerberosTicket:
            return NoKerberosTicketWords(proxy) + nothing + ". " + std::string(kKinitWords);
        case Cause::KerberosFailed:
            return KerberosFailedWords(proxy, MessageText(failure.what())) + nothing;
        // Causes without a wording for proxy sign-in take the general line. They are listed rather
        // than covered by a default, so that -Wswitch points here when a cause is added.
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

// The line for a failure on the way to the service or back, or before the exchange began
// when the failure has no route.
std::string ExchangeLine(const Route& route, const UploadError& failure) {
    const std::string message = MessageText(failure.what());
    if (!failure.Route()) return "the upload failed: " + message;
    std::string line = "upload to " + ServiceName(route);
    if (!route.proxyHost.empty()) line += " through the proxy " + ProxyName(route);
    // Only the kind Connection gives its cause as the reason; any other kind keeps its own message
    // even when it has a cause. EarlySuccessLine depends on this.
    const std::optional<std::string> reason =
        failure.Kind() == FailureKind::Connection ? Reason(failure.Cause()) : std::nullopt;
    return line + " failed: " + WithAddressesTried(reason.value_or(message), failure);
}

// The log's own message, which names its path, and the system's reason after it.
std::string LogText(const UploadError& failure) {
    const std::optional<std::string> reason = Reason(failure.Cause());
    if (!reason) return MessageText(failure.what());
    // The reason still follows, so the message is taken without the error box's wording, which may
    // close it with a full stop.
    return PrintableText(failure.what()) + ": " + *reason;
}

// A success that came before the whole body went out: the reason the rest did not, and how
// far it had come. Without a reason in Linux words the message says both.
std::string EarlySuccessLine(const Route& route, const UploadError& failure) {
    const std::optional<std::string> reason = Reason(failure.Cause());
    if (!reason || !failure.Route()) return ExchangeLine(route, failure);
    // Passed on as a Connection failure because ExchangeLine would otherwise show the message in
    // place of the reason. With 4096 of 10000 bytes sent, the line ends in "(4096 of 10000 bytes
    // went out)".
    return ExchangeLine(route, failure.WithKind(FailureKind::Connection)) +
           "; the service answered before it had the whole upload (" +
           std::to_string(failure.Details().bodySent) + " of " +
           std::to_string(failure.Details().bodySize) + " bytes went out)";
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

// Needs outcome.logFailure to be set, which FailureLines checks first. When the send failed too,
// that has a line of its own and this one speaks of the log alone; otherwise it also has to carry
// the service's verdict.
std::string LogLine(const SendOutcome& outcome) {
    const std::string text = LogText(*outcome.logFailure);
    if (outcome.failure) return "the reply log cannot be written: " + text;
    if (outcome.Accepted())
        return std::string(kAcceptedWords) + ", but its reply could not be logged: " + text;
    return "the service did not accept the upload (it answered " + QuotedAnswer(outcome.firstLine) +
           "), and its reply could not be logged: " + text;
}

std::string RejectionLine(const SendOutcome& outcome) {
    return NotAcceptedWords(outcome.emptyReply, outcome.firstLine);
}

}  // namespace

// Needs outcome.failure to be set, as it is read without a test. `attempt` counts the tries after
// the first send: with three retries and a delay of 30 seconds, the first failure gives a line
// that ends in "trying again in 30 s (1 of 3)".
std::string RetryLine(const SendOutcome& outcome, std::chrono::seconds delay, int attempt,
                      int attempts) {
    const UploadError& failure = *outcome.failure;
    std::string what = "the upload";
    if (failure.Route()) {
        const std::string host = ServiceName(outcome.route);
        const std::string proxy = ProxyName(outcome.route);
        const bool viaProxy = !outcome.route.proxyHost.empty();
        // A failure that has a route but no stage is worded as one of the upload itself.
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

// The values and the route do not exist yet, so default ones stand in for them. That suits a
// password failure, whose line is its message alone; a kind whose line quotes a path or a proxy
// would have none of the run's to name.
std::string FailureLine(const UploadError& failure) {
    return SendLine(UploadValues(), ShownRoute(), failure);
}

std::vector<BatchLine> FailureLines(const UploadValues& values, const SendOutcome& outcome) {
    std::vector<BatchLine> lines;
    // A refused upload whose reply could not be logged gets one line, not two: LogLine quotes the
    // service's answer itself, so the rejection line is left out. A failed send with a failed log
    // gets both lines, the send's first.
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
    // The name comes without its prefix: SIGTERM gives "TERM". For a number it does not know the
    // function returns null, from which no std::string may be built, so the line then says "SIG?".
    const char* name = ::sigabbrev_np(signal);
    return "stopped by SIG" + std::string(name ? name : "?") + " while waiting to try again";
}
