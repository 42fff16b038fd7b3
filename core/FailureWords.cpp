/*
 * Builds the phrases that tell what a send came to, from error codes, routes and the details an
 * UploadError carries; nothing here keeps state. Host names and the service's answers go through
 * PrintableText here, while the proxy's name, its schemes and Kerberos's message are put in as
 * they come, so they must arrive ready to show. One test of the scheme chooses between ticket and
 * password words, so ProxyCredentialWords and ProxyRefusedWords agree.
 */
#include "core/FailureWords.h"

#include <cerrno>
#include <cstring>

#include "common/PrintableText.h"
#include "core/ProxyServer.h"

namespace {

constexpr std::size_t kAnswerLimit = 200;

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
    // The switch below reads the value as an errno; the same number in another category can mean
    // something else, so a 2 from there must not become "no such file".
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
            // Copied at once, since a later strerror may reuse its buffer. To match the reasons
            // above, a first ASCII capital is lowered: "No space left on device" becomes "no space
            // left on device".
            std::string text = std::strerror(cause.value());
            if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] += 'a' - 'A';
            return text;
        }
    }
}

std::string ServiceName(const Route& route) {
    return HostAndPort(route.host, route.port);
}

std::string ProxyName(const Route& route) {
    return HostAndPort(route.proxyHost, route.proxyPort);
}

std::string QuotedAnswer(std::string_view answer) {
    std::string quoted(1, '"');
    quoted += PrintableText(answer, kAnswerLimit);
    quoted += '"';
    return quoted;
}

std::string Listed(const std::vector<std::string>& names) {
    std::string text;
    // The comma depends on text already being there, so an empty list gives an empty string and
    // the first name gets no comma before it.
    for (const std::string& name : names) text.append(text.empty() ? "" : ", ").append(name);
    return text;
}

std::string WithAddressesTried(std::string reason, const UploadError& failure) {
    if (failure.AddressesTried() < 2) return reason;
    // The full stop would otherwise stand before the bracket: "no answer." with 3 addresses
    // becomes "no answer (3 addresses tried)", with no full stop at the end.
    if (reason.ends_with('.')) reason.pop_back();
    return reason + " (" + std::to_string(failure.AddressesTried()) + " addresses tried)";
}

const DailyFile& DailyFileOf(FailureKind kind) {
    for (const DailyFile& file : kDailyFiles)
        if (file.kind == kind) return file;
    // Reached only for a kind that is none of the three file kinds. Callers must rule those out
    // first, or the words would name the stock file.
    return kDailyFiles[0];
}

std::string NoFileGivenWords(const DailyFile& file) {
    return "no " + std::string(file.words) + " file given";
}

std::string CannotReadWords(const DailyFile& file) {
    return "cannot read " + TheFileWords(file);
}

std::string TheFileWords(const DailyFile& file) {
    return "the " + std::string(file.words) + " file";
}

std::string NotAcceptedWords(bool emptyReply, std::string_view firstLine) {
    std::string words = "the service did not accept the upload: ";
    // Tested first, since with an empty reply `firstLine` may be empty too and would be told as an
    // empty first line.
    if (emptyReply) return words + "(an empty reply)";
    if (firstLine.empty()) return words + "(an empty first line)";
    return words + PrintableText(firstLine, kAnswerLimit);
}

std::string ProxyAsksWords(std::string_view proxy, const UploadError& failure) {
    return "the proxy " + std::string(proxy) + " asks for a user name and password (it offers " +
           Listed(failure.Offered()) + ")";
}

namespace {

bool AnswersWithTicket(std::string_view scheme) {
    return scheme == "Negotiate";
}

}  // namespace

std::string ProxyCredentialWords(std::string_view scheme) {
    return AnswersWithTicket(scheme) ? "Kerberos ticket" : "user name and password";
}

// `givenWith` follows "given" directly, so it must bring its own leading space or be empty; for a
// ticket it is not used.
std::string ProxyRefusedWords(std::string_view proxy, const UploadError& failure,
                              std::string_view givenWith) {
    const std::string& scheme = failure.Details().scheme;
    if (AnswersWithTicket(scheme))
        return "the proxy " + std::string(proxy) + " refused our Kerberos ticket (" + scheme + ")";
    return "the proxy " + std::string(proxy) + " refused the user name and password given" +
           std::string(givenWith) + " (" + scheme + ")";
}

std::string ProxyClosedHandshakeWords(std::string_view proxy, const UploadError& failure) {
    return "the proxy " + std::string(proxy) + " closed the connection during the " +
           failure.Details().scheme + " handshake, which must stay on one connection";
}

std::string ProxyForwardedHandshakeWords(std::string_view proxy, const UploadError& failure) {
    return "the proxy " + std::string(proxy) + " forwarded the empty request that opens the " +
           failure.Details().scheme +
           " handshake to the service instead of answering it; the day's files were not sent";
}

std::string ProxyUnsupportedWords(std::string_view proxy, const UploadError& failure) {
    // Without this case an empty list would leave a gap in the sentence below: "asks for , which".
    if (failure.Offered().empty())
        return "the proxy " + std::string(proxy) + " asks who we are but names no scheme to answer";
    return "the proxy " + std::string(proxy) + " asks for " + Listed(failure.Offered()) +
           ", which daily-upload does not speak (it answers " + std::string(ProxySchemesSpoken()) +
           ")";
}

std::string KerberosFailedWords(std::string_view proxy, std::string_view said) {
    return "the proxy " + std::string(proxy) + " asks for Negotiate: " + std::string(said);
}

std::string NoKerberosTicketWords(std::string_view proxy) {
    return "the proxy " + std::string(proxy) +
           " asks for Negotiate (Kerberos), and no valid Kerberos ticket was found";
}
