/*
 * Turns the outcome of a send, and the failure that ended it, into the texts the window shows and
 * the field it sends the focus to. An error box's words are chosen first by the failure's kind,
 * then by its cause and stage, and the box's standard message is put above them. The status dialog
 * takes another path: it goes by whether a reply came, and sets its verdict under the status line.
 * Names of service and proxy come from the route, so every text tells which side failed. Nothing
 * here keeps state between calls: the tables and fixed texts are constants, and the rest is built
 * from the arguments.
 */
#include "window/WindowMessages.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include <QString>

#include "common/PrintableText.h"
#include "core/DailyFiles.h"
#include "core/FailureWords.h"
#include "core/Process.h"
#include "net/HttpClient.h"

namespace {

// Begins with a blank because it is appended to a finished sentence. The advice texts below do the
// same, and a new one without the blank would run into the full stop before it.
constexpr std::string_view kKeptForTheRun =
    " The password is kept until the program ends, and written nowhere.";

// Ties a failure of one daily file to the field where its path is typed: the caption goes into the
// text, the field gets the focus.
struct FileField {
    FailureKind kind;
    FaultField field;
    const char* caption;  // the label's caption, without its access key
};
// The captions must match the window's labels, since the advice names a field by them. The first
// entry is also what a lookup falls back to.
constexpr FileField kFileFields[] = {
    {FailureKind::StockFile, FaultField::Stock, "Stock"},
    {FailureKind::DeliveriesFile, FaultField::Deliveries, "Deliveries"},
    {FailureKind::OpenOrdersFile, FaultField::OpenOrders, "Open Order"},
};

// The reference stays valid for the whole run, as it points into the constant table.
const FileField& FileFieldOf(FailureKind kind) {
    for (const FileField& field : kFileFields)
        if (field.kind == kind) return field;
    // Reached only for a kind that is not in the table. ReasonWords asks for the three file kinds
    // alone, and each has its entry.
    return kFileFields[0];
}

// Qt's, not std::to_string: that one's digit table is a unique symbol, which the module would
// export beside its entry.
std::string Number(long long value) {
    return QString::number(value).toStdString();
}

// The cast cuts off fractions of a second: 30000 ms gives "30 s", and 1500 ms gives "1 s".
std::string Seconds(std::chrono::milliseconds time) {
    return Number(std::chrono::duration_cast<std::chrono::seconds>(time).count()) + " s";
}

// The status code of a status line ("HTTP/1.1 500 Internal Server Error"), 0 when it has none.
int StatusCode(std::string_view statusLine) {
    // Three characters must follow the first blank. In "HTTP/1.1 500" the blank is at 8, so the
    // line needs at least 12 characters; this one has just that many, while "HTTP/1.1 50" gives 0.
    const auto blank = statusLine.find(' ');
    if (blank == std::string_view::npos || statusLine.size() < blank + 4) return 0;
    int code = 0;
    // Builds the number digit by digit: "500" goes 5, 50, 500. One character that is no digit, as
    // in "5x0", makes the whole code 0, which ReplyWords takes for a reply that cannot be read.
    for (const char c : statusLine.substr(blank + 1, 3)) {
        if (c < '0' || c > '9') return 0;
        code = code * 10 + (c - '0');
    }
    return code;
}

// The failure is this send's HTTP status that was no success: its message is the status line.
bool IsHttpError(const SendOutcome& outcome, const UploadError& failure) {
    // The status line is made printable before it is compared, because the message holds it in
    // that form. A Reply failure with any other message, such as a reply that broke off, does not
    // match and gets other words.
    return outcome.replied && failure.Kind() == FailureKind::Reply && !outcome.statusLine.empty() &&
           failure.what() == PrintableText(outcome.statusLine);
}

// An empty part adds no line break, so a missing status line or message leaves no blank line in
// the dialog. The break is the CR LF pair.
std::string Joined(std::string first, const std::string& second) {
    if (first.empty()) return second;
    if (second.empty()) return first;
    return first + "\r\n" + second;
}

// Goes from the particular to the general: no path at all, a file still growing, a folder, then
// the causes with advice of their own, and last the plain hint to check the path. An empty path
// has to come first, since the later texts speak of a file that was named.
std::string FileWords(const DailyFile& file, const std::string& path, const UploadError& failure) {
    const std::string field = std::string("the ") + FileFieldOf(file.kind).caption + " field";
    const std::string choose = "choose the file with the \"...\" button beside it";
    if (path.empty())
        return Sentence(NoFileGivenWords(file) + ": type its path in " + field + ", or " + choose);
    const std::error_code cause = failure.Cause();
    if (cause == Cause::ShorterThanSize)
        return Sentence(TheFileWords(file) + " " + std::string(kShorterThanSizeWords)) +
               " Another program may still be writing it: send again once it is written whole.";
    // With an error code passed in, is_directory reports a failure by returning false instead of
    // throwing. A path that can no longer be looked at then simply gets the general words below.
    std::error_code ignored;
    if (cause == Cause::NotRegularFile && std::filesystem::is_directory(path, ignored))
        return Sentence(CannotReadWords(file) + ": it is a folder, not a file") +
               " Choose the file in it with the \"...\" button beside " + field + ".";
    // The shared wording of the cause is preferred; where there is none, the failure's own message
    // is used, made printable first.
    const std::string reason = Sentence(CannotReadWords(file) + ": " +
                                        Reason(cause).value_or(PrintableText(failure.what())));
    if (cause == std::errc::no_such_file_or_directory)
        return reason + " Check the path in " + field + ", or " + choose + ".";
    // The system has two codes for a refused right, and both call for the same advice.
    if (cause == std::errc::permission_denied || cause == std::errc::operation_not_permitted)
        return reason + " Ask for the right to read it, or copy it to a folder of yours.";
    if (cause == Cause::OpenForWriting)
        return reason + " Send again once that program has finished with it.";
    return reason + " Check the path in " + field + ".";
}

// A refusal means that something at the address answered, so the port is what to check.
// UnansweredAdvice, for silence, points to the address and the network instead.
std::string RefusedAdvice(bool atProxy) {
    return atProxy ? " Check the Proxy Port field, or whether the proxy is running."
                   : " Check the port in the Host field, or whether the service is running.";
}

std::string UnansweredAdvice(bool atProxy) {
    return atProxy ? " Check the Proxy Server and Proxy Port fields, and this computer's network."
                   : " Check the address in the Host field, and this computer's network.";
}

// A failure on the way to the service: who failed (the service, or the proxy on the way),
// what the system said, or what the time-out waited for.
ErrorWords ConnectionWords(const ShownRoute& route, const UploadError& failure) {
    // A failure that names no stage counts as one of the request, so it is put down to the service
    // and not to the proxy.
    const Stage stage = failure.Stage().value_or(Stage::Request);
    const bool viaProxy = !route.proxyHost.empty();
    // The proxy is blamed only up to the tunnel. From the TLS handshake on, the other side is
    // taken to be the service, even though the bytes still pass through the proxy.
    const bool atProxy =
        viaProxy && (stage == Stage::Resolve || stage == Stage::Connect || stage == Stage::Tunnel);
    const std::string service = "the service at " + ServiceName(route);
    const std::string proxy = "the proxy " + ProxyName(route);
    const std::string who = atProxy ? proxy : service;
    const FaultField field = atProxy ? FaultField::ProxyServer : FaultField::Host;
    const std::error_code cause = failure.Cause();
    // Default settings, made only to read the time limits quoted in the texts below.
    const net::PostSettings limits;
    if (cause == Cause::HostNotFound) {
        if (atProxy)
            return {Sentence("the proxy's host name " + PrintableText(route.proxyHost) +
                             " was not found") +
                        " Check the Proxy Server field.",
                    FaultField::ProxyServer};
        return {Sentence("the host name " + PrintableText(route.HostName()) + " was not found") +
                    " Check the address in the Host field.",
                FaultField::Host};
    }
    // WithAddressesTried goes inside Sentence, so that whatever it adds comes before the full
    // stop. The focus goes to the port field only for the proxy; the service's port is part of the
    // Host field.
    if (cause == std::errc::connection_refused)
        return {Sentence(WithAddressesTried(who + " refused the connection", failure)) +
                    RefusedAdvice(atProxy),
                atProxy ? FaultField::ProxyPort : FaultField::Host};
    // Must stand before the next test, which takes a time-out at any stage: here the connection
    // was made and the answer is what failed to come, so no field is at fault.
    if (cause == std::errc::timed_out && stage == Stage::Request)
        return {Sentence(service + " did not answer in time (it may stand still for " +
                         Seconds(limits.readTimeout) + ", and take " +
                         Seconds(limits.replyTimeout) + " for its whole reply)") +
                    " Send again later.",
                FaultField::None};
    if (cause == std::errc::timed_out)
        return {
            // What remains are time-outs before the request, so the limit quoted is the one for
            // connecting.
            Sentence(WithAddressesTried(
                "no connection to " + who + " within " + Seconds(limits.connectTimeout), failure)) +
                UnansweredAdvice(atProxy),
            field};
    // Only a tunnel failure without a known reason is read as the proxy's refusal. One with a
    // reason, such as a broken connection, goes on to the general words, which give that reason.
    if (stage == Stage::Tunnel && !Reason(cause))
        return {Sentence(proxy + " refused the tunnel to " + ServiceName(route)) +
                    " Check the Proxy Server field, or ask the proxy's administrators.",
                FaultField::ProxyServer};
    // Comes after the tests for refusals and time-outs, so a handshake that timed out is worded as
    // a time-out and not as a matter of certificates.
    if (stage == Stage::Tls)
        return {Sentence("the secure connection (TLS) to " + service + " failed") +
                    " Check the address in the Host field; a certificate this computer does not "
                    "trust needs its authority's certificate in SSL_CERT_FILE.",
                FaultField::Host};
    // The reason is optional here: without one the text ends at "failed", with no colon left
    // hanging.
    const std::optional<std::string> reason = Reason(cause);
    return {Sentence(WithAddressesTried(
                "the connection to " + who + " failed" + (reason ? ": " + *reason : ""), failure)) +
                " Send again.",
            FaultField::None};
}

// Sorts the reply by its status code. The code alone decides whether the address is doubted, with
// the focus on Host, or the service, with no field named.
ErrorWords ReplyWords(const SendOutcome& outcome, const UploadError& failure) {
    std::string service = "the service at " + ServiceName(outcome.route);
    if (!outcome.route.proxyHost.empty())
        service += " (through the proxy " + ProxyName(outcome.route) + ")";
    // The code counts only when the status itself was the failure. A reply that broke off after
    // "HTTP/1.1 200 OK" gives 0 here, and so is worded as unreadable rather than by its 200.
    const int code = IsHttpError(outcome, failure) ? StatusCode(outcome.statusLine) : 0;
    const std::string status = " (status " + Number(code) + ")";
    if (code == 0)
        return {Sentence(service + " sent a reply that cannot be read") +
                    " Send again later; if it goes on, tell the service's administrators.",
                FaultField::None};
    // Takes every code from 1 to 399 that was a failure, such as 302: the answer points to another
    // address, and the window does not go there.
    if (code < 400)
        return {
            Sentence(service + " sends the upload elsewhere" + status + ", which is not followed") +
                " Check the address in the Host field.",
            FaultField::Host};
    // Codes 400 to 499, such as 404, put the fault on what was asked for, hence the Host field.
    // From 500 on, as with 503, the service itself failed and only a later send can help.
    if (code < 500)
        return {Sentence(service + " did not take the request" + status) +
                    " Check the address in the Host field.",
                FaultField::Host};
    return {Sentence(service + " failed to take the upload" + status) +
                " Send again later; if it goes on, tell the service's administrators.",
            FaultField::None};
}

// The proxy's refusals as the window meets them: asked for in its dialog, so the box after a
// Cancel says how to give them next time.
std::string ProxyAuthWords(const ShownRoute& route, const UploadError& failure) {
    const std::string proxy = ProxyName(route);
    const std::string nothing(kNothingReachedWords);
    const std::string ask = " Send again and give them when the window asks.";
    // Needed before the cast below: a code of another category, such as a system error, is a
    // number with another meaning and could match an unrelated Cause.
    if (failure.Cause().category() != CauseCategory())
        return Sentence("the proxy " + proxy + " failed: " + PrintableText(failure.what()));
    // The switch has no default, so the compiler can point out a Cause that is not listed. Those
    // that are no answer of a proxy stand at the end and break out to the general words.
    switch (static_cast<Cause>(failure.Cause().value())) {
        case Cause::ProxyAuthRequired:
            return Sentence(ProxyAsksWords(proxy, failure) + nothing) + ask;
        case Cause::ProxyAuthRefused:
            return Sentence(ProxyRefusedWords(proxy, failure, "") + nothing) + ask;
        case Cause::ProxyPasswordMissing:
            // The user's name is put straight after the reason, so the reason's words have to read
            // on into a name.
            return Sentence(Reason(failure.Cause()).value_or("") + " " +
                            PrintableText(route.proxyUser) + "; nothing was sent") +
                   " Send again and give it when the window asks.";
        case Cause::ProxyAuthConnectionClosed:
            return Sentence(ProxyClosedHandshakeWords(proxy, failure) + nothing) +
                   " Send again; if it goes on, tell the proxy's administrators.";
        case Cause::ProxyForwardedHandshake:
            return Sentence(ProxyForwardedHandshakeWords(proxy, failure)) +
                   " Tell the proxy's administrators.";
        case Cause::ProxyAuthUnsupported:
            return Sentence(ProxyUnsupportedWords(proxy, failure) + nothing) +
                   " Ask the proxy's administrators for one it speaks.";
        case Cause::ProxyAuthBroken:
            return Sentence("the proxy " + proxy + " sent a challenge that cannot be read" +
                            nothing) +
                   " Tell the proxy's administrators.";
        case Cause::NoKerberosTicket:
            return Sentence(NoKerberosTicketWords(proxy) + nothing) + " " +
                   Sentence(std::string(kKinitWords));
        // Gives no advice of its own: the failure's message, made printable, is all there is to go
        // by.
        case Cause::KerberosFailed:
            return Sentence(KerberosFailedWords(proxy, PrintableText(failure.what())) + nothing);
        case Cause::NotRegularFile:
        case Cause::OpenForWriting:
        case Cause::HostNotFound:
        case Cause::UntrustedCertificate:
        case Cause::ShorterThanSize:
        case Cause::NoCertificate:
        case Cause::DamagedCertificate:
            break;
    }
    return Sentence("the proxy " + proxy + " failed: " + PrintableText(failure.what()));
}

// Here `failure` is the log's, while the outcome tells what became of the upload. The two must be
// kept apart, because the advice depends on whether the service already has the files.
std::string LogWords(const SendOutcome& outcome, const UploadError& failure) {
    const std::string reason = Reason(failure.Cause()).value_or("it cannot be created");
    const std::string advice = " Make its folder writable, or move away what stands in its place.";
    // The send itself ended with the log failure, so nothing went out, and sending again is
    // harmless once the log can be written.
    if (outcome.failure && outcome.failure->Kind() == FailureKind::Log)
        return Sentence("the reply log cannot be written (" + reason + "), so nothing was sent") +
               advice;
    // The upload got through and only its record is missing. The advice about the folder is left
    // out, as it would invite a second send of the same files.
    if (outcome.Accepted())
        return Sentence(std::string(kAcceptedWords) +
                        ", but its reply could not be logged: " + reason) +
               " Do not send it again.";
    return Sentence(NotAcceptedWords(outcome.emptyReply, outcome.firstLine) +
                    "; its reply could not be logged: " + reason) +
           advice;
}

// How far a send stopped by Esc had come: nothing of its request out, some of it, or the whole
// body acknowledged by the other side (which may have passed it on).
enum class StoppedAt { BeforeTheRequest, InTheBody, AfterTheBody };

// The delivered body is tested first, since it outweighs the stage. Without a route, or at a stage
// before Request, nothing of the upload went out. A route with no stage counts as Request, so the
// doubtful case is taken as partly sent.
StoppedAt StoppedAtOf(const UploadError& failure) {
    if (failure.Details().bodyDelivered) return StoppedAt::AfterTheBody;
    if (!failure.Route() || failure.Stage().value_or(Stage::Request) != Stage::Request)
        return StoppedAt::BeforeTheRequest;
    return StoppedAt::InTheBody;
}

// Used for the error box; StoppedVerdict words the same three points for the status dialog. Both
// go by StoppedAtOf, so the two cannot disagree on how far the send came.
std::string StoppedWords(const ShownRoute& route, const UploadError& failure) {
    constexpr std::string_view whenReady = " Send again when you are ready.";
    switch (StoppedAtOf(failure)) {
        case StoppedAt::BeforeTheRequest:
            return Sentence("the send was stopped before the upload went out" +
                            std::string(kNothingReachedWords)) +
                   std::string(whenReady);
        case StoppedAt::InTheBody:
            return Sentence(
                       "the send was stopped before the service had the whole upload, so it did "
                       "not get it") +
                   std::string(whenReady);
        // Leaves the switch for the text below, which needs the route to say who received the
        // upload.
        case StoppedAt::AfterTheBody:
            break;
    }
    // With a proxy, only the proxy is known to have the body, and whether it passed it on is open.
    // That is why the advice is to ask first and not to send again at once.
    const std::string received = " had received the whole upload, so ";
    const std::string after =
        route.proxyHost.empty()
            ? "the service at " + ServiceName(route) + received + "it may have it"
            : "the proxy " + ProxyName(route) + received + "the service may have it";
    return Sentence("the send was stopped after " + after) +
           " Find out from the service whether it has it before you send it again.";
}

// The words of the failures that say the same whatever the send.
const ErrorWords kFileChangedWords{
    "The service did not get it whole: send again once the program that writes it has finished.",
    FaultField::None};
// Shows both forms of address, with and without a port, so that the user can copy the pattern.
// HOST, PORT and PATH are to be replaced.
const ErrorWords kAddressWords{
    "The upload address in the Host field cannot be used: type the whole address, such as "
    "http://HOST:PORT/PATH or https://HOST/PATH.",
    FaultField::Host};
const ErrorWords kProxyPortWords{
    "The Proxy Port field must hold the proxy's port: a number from 1 to 65535, such as 8080.",
    FaultField::ProxyPort};
// The service answered, so it may keep what it got: sending again blindly could give it the
// day's files twice.
const ErrorWords kEarlySuccessWords{
    "The service did not get the upload whole, but may keep what it got: find out from the "
    "service before you send it again.",
    FaultField::None};
const ErrorWords kMemoryWords{"Memory ran out: close other programs, then send again.",
                              FaultField::None};
const ErrorWords kInternalWords{
    "The system refused what the send needed: close other programs, then send again.",
    FaultField::None};

// Why and what to do, by the failure's kind: every kind is worded here, so that a kind added
// to FailureKind fails the build (-Wswitch) until it is.
ErrorWords ReasonWords(const UploadValues& values, const SendOutcome& outcome,
                       const UploadError& failure) {
    switch (failure.Kind()) {
        case FailureKind::StockFile:
        case FailureKind::DeliveriesFile:
        case FailureKind::OpenOrdersFile: {
            // The table entry holds a pointer to a member, and `values.*file.path` reads that
            // member from the values of this send. The path quoted is thus the one the send was
            // given.
            const DailyFile& file = DailyFileOf(failure.Kind());
            return {FileWords(file, values.*file.path, failure), FileFieldOf(failure.Kind()).field};
        }
        case FailureKind::Input:
            return {Sentence("cannot read an input file: " +
                             Reason(failure.Cause()).value_or("it cannot be opened")) +
                        " Check the Stock, Deliveries and Open Order fields.",
                    FaultField::None};
        case FailureKind::FileChanged:
            return kFileChangedWords;
        case FailureKind::Address:
            return kAddressWords;
        case FailureKind::ProxyPort:
            return kProxyPortWords;
        case FailureKind::ProxyAuth:
            return {ProxyAuthWords(outcome.route, failure), FaultField::ProxyServer};
        case FailureKind::Connection:
            return ConnectionWords(outcome.route, failure);
        case FailureKind::Reply:
            return ReplyWords(outcome, failure);
        case FailureKind::EarlySuccess:
            return kEarlySuccessWords;
        case FailureKind::Log:
            return {LogWords(outcome, failure), FaultField::None};
        case FailureKind::Aborted:
            return {StoppedWords(outcome.route, failure), FaultField::None};
        case FailureKind::Memory:
            return kMemoryWords;
        case FailureKind::Internal:
            return kInternalWords;
        // The window reads no password file nor CA file, and a run's own failures never come
        // from a send; were one to, it is worded by what the system said.
        case FailureKind::Password:
        case FailureKind::CaFile:
        case FailureKind::Refused:
        case FailureKind::StaleFile:
        case FailureKind::Usage:
        case FailureKind::Metrics:
            // Without a known reason the text points to the line above it, which is the failure's
            // own message that ErrorBoxWords puts there.
            return {Sentence("the upload failed: " +
                             Reason(failure.Cause()).value_or("see the line above")),
                    FaultField::None};
    }
    // Reached only if the kind holds a value outside the enumeration. The empty text then leaves
    // the error box with its message alone.
    return {"", FaultField::None};
}

// What a send stopped by Esc came to: a reply may have begun to come, but none was read.
std::string StoppedVerdict(const SendOutcome& outcome, const UploadError& failure) {
    std::string words;
    switch (StoppedAtOf(failure)) {
        case StoppedAt::BeforeTheRequest:
            words = "the send was stopped before anything was sent, so no reply came";
            break;
        case StoppedAt::InTheBody:
            words =
                "the send was stopped before the service had the whole upload, so it did not "
                "get it";
            break;
        case StoppedAt::AfterTheBody:
            words =
                "the send was stopped after the whole upload had gone out, so the service "
                "may have it";
            break;
    }
    // The outcome can still hold the status line of an earlier send, and the dialog shows it above
    // this verdict. Without the remark it would look like the answer to the send just stopped.
    if (!outcome.replied && !outcome.statusLine.empty())
        words += "; the status line above is an earlier send's";
    return words;
}

// What a send that failed came to, by what came back.
std::string FailedVerdict(const SendOutcome& outcome, const UploadError& failure) {
    // A stopped send is sorted out first, because the texts below would call it a failure of the
    // service or the proxy, even if a reply had begun.
    if (failure.Kind() == FailureKind::Aborted) return StoppedVerdict(outcome, failure);
    if (outcome.replied) {
        // The status line takes the place of the reply's first line, which is what
        // StatusDialogWords passes when the send itself did not fail.
        if (IsHttpError(outcome, failure)) return NotAcceptedWords(false, outcome.statusLine);
        if (failure.Kind() == FailureKind::EarlySuccess)
            return "the service answered before it had the whole upload, so it did not get it";
        // The proxy's own answer: a 407, or a tunnel it refused.
        if (failure.Kind() == FailureKind::ProxyAuth || failure.Stage() == Stage::Tunnel)
            return "no reply from the service: the proxy " + ProxyName(outcome.route) +
                   " did not let the upload through";
        // A reply came but none of the cases above fits, so it counts as incomplete, and an
        // incomplete reply is no proof of acceptance.
        return "the service's reply broke off, so the upload was not accepted";
    }
    // A failure without a route happened before there was anywhere to send to, for example on a
    // file that cannot be read. With a route, something may have gone out, so only the missing
    // reply is stated.
    std::string words =
        failure.Route() ? "no reply came from the service" : "nothing was sent, so no reply came";
    if (!outcome.statusLine.empty()) words += "; the status line above is an earlier send's";
    return words;
}

}  // namespace

// Names the peer for steps that concern the connection itself, and the service for those that go
// through to it. With a proxy, "bytes have reached" therefore speaks of the proxy alone.
std::string ProgressWords(const ShownRoute& route, std::optional<net::Phase> phase,
                          std::uint64_t sent, std::uint64_t total) {
    if (!phase) return {};
    const std::string service = ServiceName(route);
    // The other side of the connection: the proxy when there is one.
    const std::string peer = route.proxyHost.empty() ? service : "the proxy " + ProxyName(route);
    switch (*phase) {
        case net::Phase::Resolve:
        case net::Phase::Connect:
            return "Connecting to " + peer + "...";
        case net::Phase::Tunnel:
            return "Asking " + peer + " for a tunnel to " + service + "...";
        case net::Phase::Tls:
            return "Opening a secure connection to " + service + "...";
        case net::Phase::Send:
            // A total of 0 means that the size is not counted yet, and "0 of 0 bytes" would tell
            // nothing. Once it is known, the text reads like "1024 of 4096 bytes have reached
            // ...".
            if (total == 0) return "Sending the upload to " + peer + "...";
            return Number(static_cast<long long>(sent)) + " of " +
                   Number(static_cast<long long>(total)) + " bytes have reached " + peer;
        case net::Phase::Reply:
            return "Waiting for the reply from " + service + "...";
    }
    return {};
}

// Changes only the letters a to z, without regard to the locale, so a digit or the first byte of a
// UTF-8 letter stays as it is. "no reply came" becomes "No reply came."; text that already ends in
// ".", "?" or "!" gets nothing added, and empty text stays empty.
std::string Sentence(std::string words) {
    if (!words.empty() && words[0] >= 'a' && words[0] <= 'z') words[0] += 'A' - 'a';
    if (!words.empty() && !words.ends_with('.') && !words.ends_with('?') && !words.ends_with('!'))
        words += '.';
    return words;
}

// A failure is looked at before acceptance, so a send that failed is never worded from its reply
// alone. The stop flag goes by Accepted() and not by which text was chosen.
StatusWords StatusDialogWords(const SendOutcome& outcome) {
    std::string verdict;
    if (outcome.failure)
        verdict = FailedVerdict(outcome, *outcome.failure);
    else if (outcome.Accepted())
        verdict = kAcceptedWords;
    else
        verdict = NotAcceptedWords(outcome.emptyReply, outcome.firstLine);
    // The status line came from outside, so it is made printable before it is shown. If there is
    // none, the verdict stands alone.
    return {Joined(PrintableText(outcome.statusLine), Sentence(verdict)), !outcome.Accepted()};
}

ErrorWords ErrorBoxWords(const UploadValues& values, const SendOutcome& outcome,
                         const UploadError& failure) {
    ErrorWords words = ReasonWords(values, outcome, failure);
    // A proxy's refusal has no message that the window has always shown, and its message names
    // the command line's ways to give a password: the window's own words take its place.
    if (failure.Kind() != FailureKind::ProxyAuth)
        words.text = Joined(ErrorBoxText(failure.what()), words.text);
    return words;
}

// Goes hand in hand with ProxyLoginQuestion, which has words for the same three causes. A cause
// added here needs a question there, or it gets the one for a proxy that simply asks.
bool AsksForProxyLogin(const UploadError& failure) {
    if (failure.Kind() != FailureKind::ProxyAuth) return false;
    const std::error_code cause = failure.Cause();
    // A refused Kerberos credential is no password to type again.
    if (cause == Cause::ProxyAuthRefused) return !failure.Details().scheme.starts_with("Negotiate");
    return cause == Cause::ProxyAuthRequired || cause == Cause::ProxyPasswordMissing;
}

// The words are for a failure that AsksForProxyLogin has answered with true. The two special
// causes are tested first, and what is left is a proxy asking for a login that was not given.
std::string ProxyLoginQuestion(const ShownRoute& route, const UploadError& failure) {
    const std::string proxy = ProxyName(route);
    if (failure.Cause() == Cause::ProxyAuthRefused)
        return Sentence(ProxyRefusedWords(proxy, failure, "")) + " Give them again." +
               std::string(kKeptForTheRun);
    if (failure.Cause() == Cause::ProxyPasswordMissing)
        return Sentence("the proxy " + proxy + " takes a password for its user") +
               std::string(kKeptForTheRun);
    return Sentence(ProxyAsksWords(proxy, failure)) + std::string(kKeptForTheRun);
}
