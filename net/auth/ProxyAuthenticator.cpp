#include "net/auth/ProxyAuthenticator.h"

#include <algorithm>
#include <array>

#include "common/AsciiText.h"
#include "common/PrintableText.h"
#include "common/UploadError.h"
#include "net/ReplyReader.h"
#include "net/auth/Basic.h"
#include "net/auth/Digest.h"
#include "net/auth/Negotiate.h"
#include "net/auth/Ntlm.h"

namespace net::auth {
namespace {

using Maker = std::unique_ptr<Scheme> (*)(const Identity&);

// Strongest first: the first that understands the proxy and has its credential answers.
constexpr std::array<Maker, 4> kSpoken{MakeNegotiate, MakeDigest, MakeNtlm, MakeBasic};

bool OffersQopAuth(const Challenge& challenge) {
    std::string_view rest = challenge.Param("qop").value_or("");
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        if (EqualsIgnoringCase(TrimBlanks(rest.substr(0, comma)), "auth")) return true;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return false;
}

// The challenges as a line names them: the scheme, for Digest with its algorithm (MD5 when it
// names none) and a word when it lacks qop=auth; each once.
std::vector<std::string> Offered(const std::vector<Challenge>& challenges) {
    constexpr std::size_t kShown = 8;
    std::vector<std::string> offered;
    for (const Challenge& challenge : challenges) {
        std::string name = PrintableText(challenge.scheme, 40);
        if (challenge.Is("Digest")) {
            name.append(" ").append(
                PrintableText(challenge.Param("algorithm").value_or("MD5"), 40));
            if (!OffersQopAuth(challenge)) name.append(" without qop=auth");
        }
        if (std::find(offered.begin(), offered.end(), name) == offered.end() &&
            offered.size() < kShown)
            offered.push_back(std::move(name));
    }
    return offered;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text.append(text.empty() ? "" : ", ").append(name);
    return text;
}

}  // namespace

std::string_view SpokenSchemes() {
    return "Negotiate (Kerberos), Digest (MD5, SHA-256), NTLMv2 and Basic";
}

ProxyAuthenticator::ProxyAuthenticator(Identity identity, std::string method, std::string uri)
    : identity_(std::move(identity)), method_(std::move(method)), uri_(std::move(uri)) {}

UploadError ProxyAuthenticator::Failure(std::string message, Cause cause) const {
    return UploadError(FailureKind::ProxyAuth, message, cause)
        .WithDetails({.offered = offered_, .scheme = chosen_ ? chosen_->Description() : ""});
}

std::unique_ptr<Scheme> ProxyAuthenticator::Choose(const std::vector<Challenge>& challenges) const {
    bool understood = false;
    // A scheme that takes no password and found no credential of its own says why.
    std::unique_ptr<Scheme> unready;
    for (const Maker make : kSpoken) {
        std::unique_ptr<Scheme> scheme = make(identity_);
        const std::vector<Challenge> ours = ChallengesOf(challenges, scheme->Name());
        if (ours.empty() || !scheme->Understands(ours)) continue;
        understood = true;
        if (scheme->HasCredential()) return scheme;
        if (!scheme->NeedsPassword() && !unready) unready = std::move(scheme);
    }
    if (unready) {
        try {
            unready->Answer(ChallengesOf(challenges, unready->Name()),
                            {.method = method_, .uri = uri_});
        } catch (const UploadError& failure) {
            throw failure.WithDetails({.offered = offered_, .scheme = unready->Description()});
        }
    }
    if (!understood) {
        throw Failure(offered_.empty() ? "The proxy asks who we are but names no way to answer"
                                       : "The proxy asks for " + Joined(offered_) +
                                             ", which this program does not speak (it answers " +
                                             std::string(SpokenSchemes()) + ")",
                      Cause::ProxyAuthUnsupported);
    }
    throw Failure("The proxy asks for a user name and password (it offers " + Joined(offered_) +
                      "): give them with the proxy server, as USER:PASSWORD@HOST",
                  Cause::ProxyAuthRequired);
}

void ProxyAuthenticator::Take(const ReplyHead& head) {
    const std::vector<std::string_view> values = head.Headers("Proxy-Authenticate");
    const std::vector<Challenge> challenges = ParseChallenges(values);
    offered_ = Offered(challenges);
    if (!chosen_) chosen_ = Choose(challenges);
    const std::vector<Challenge> ours = ChallengesOf(challenges, chosen_->Name());
    std::optional<std::string> next;
    if (!ours.empty()) next = chosen_->Answer(ours, {.method = method_, .uri = uri_});
    if (!next) {
        const std::string what =
            chosen_->NeedsPassword() ? "the user name and password" : "the Kerberos credential";
        throw Failure("The proxy refused " + what + " (" + chosen_->Description() + ")",
                      Cause::ProxyAuthRefused);
    }
    authorization_ = std::move(*next);
    ++legs_;
}

bool ProxyAuthenticator::LegCarriesBody() const {
    return !chosen_ || chosen_->LegCarriesBody();
}

bool ProxyAuthenticator::BoundToConnection() const {
    // The first leg answers the challenge to a request that named nobody: any connection
    // can carry it.
    return chosen_ && chosen_->BoundToConnection() && legs_ > 1;
}

std::string ProxyAuthenticator::SchemeName() const {
    return chosen_ ? chosen_->Description() : std::string();
}

}  // namespace net::auth
