// One conversation with a proxy that asks who we are: takes each 407, picks at the first the
// strongest scheme it can answer with what it was given, lets that scheme answer every later
// one, and says "refused" only for a 407 after the scheme's last leg. The schemes spoken are
// listed here once.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/UploadError.h"
#include "net/auth/Scheme.h"

namespace net {
struct ReplyHead;
}

namespace net::auth {

// The schemes this program answers, strongest first, as help texts and failure lines name
// them.
std::string_view SpokenSchemes();

class ProxyAuthenticator {
  public:
    // `request` is what every leg goes out as: the POST a proxy forwards, or the CONNECT.
    ProxyAuthenticator(Identity identity, std::string method, std::string uri);
    ProxyAuthenticator(const ProxyAuthenticator&) = delete;
    ProxyAuthenticator& operator=(const ProxyAuthenticator&) = delete;

    // The Proxy-Authorization value of the next leg; empty before the first 407.
    const std::string& Authorization() const { return authorization_; }
    // Takes a 407's challenges and prepares the next leg. Throws UploadError
    // (FailureKind::ProxyAuth) when nothing offered can be answered with what was given,
    // or when the chosen scheme has no leg left: the proxy refused.
    void Take(const ReplyHead& head);
    // Whether the next leg carries the body; false for one that only opens the conversation.
    bool LegCarriesBody() const;
    // Whether the next leg answers what the proxy said on the connection under way, in a
    // scheme bound to its connection: on a new one the proxy would not know the conversation.
    bool BoundToConnection() const;
    // The scheme answered, as "NTLM" or "Digest SHA-256"; empty while none was asked for.
    std::string SchemeName() const;

  private:
    UploadError Failure(std::string message, Cause cause) const;
    // The scheme to answer `challenges` with at the first 407.
    std::unique_ptr<Scheme> Choose(const std::vector<Challenge>& challenges) const;

    const Identity identity_;
    const std::string method_;
    const std::string uri_;
    std::unique_ptr<Scheme> chosen_;
    std::string authorization_;
    int legs_ = 0;                      // answers given
    std::vector<std::string> offered_;  // as the last 407 named them
};

}  // namespace net::auth
