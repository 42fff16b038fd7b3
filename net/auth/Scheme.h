// One way of telling a proxy who we are, knowing nothing of HTTP: it reads the challenges of
// its name from a 407 and gives the Proxy-Authorization value of the next leg. The
// authenticator (ProxyAuthenticator.h) picks one and drives it; the HTTP client carries the
// legs.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/auth/Challenge.h"

namespace net::auth {

// Who the program is to a proxy: what the proxy server text and the proxy password's routes
// gave.
struct Identity {
    std::string user;       // as given; NTLM reads a "DOMAIN\" before the name as the domain
    std::string password;   // empty when none was given
    std::string proxyHost;  // the proxy's host name as given (Negotiate's service principal)
};

// The request a leg goes out as (Digest signs it).
struct LegRequest {
    std::string_view method;  // "POST" or "CONNECT"
    std::string_view uri;     // the target as the request line has it
};

class Scheme {
  public:
    virtual ~Scheme() = default;

    // The name as Proxy-Authenticate spells it ("NTLM"): the challenges of that name are ours.
    virtual std::string_view Name() const = 0;
    // What lines and records call it ("Digest SHA-256"); by default the name.
    virtual std::string Description() const { return std::string(Name()); }
    // Higher is stronger: Negotiate, Digest, NTLM, Basic.
    virtual int Rank() const = 0;
    // Whether it answers with a user's password (Negotiate takes a Kerberos credential).
    virtual bool NeedsPassword() const = 0;
    // Whether its legs must share one connection (NTLM): a proxy that closes the connection
    // in the middle ends the conversation.
    virtual bool BoundToConnection() const = 0;
    // Whether it can answer `offered` (this scheme's challenges of a 407) at all: Digest
    // needs an algorithm and qop it speaks.
    virtual bool Understands(std::span<const Challenge> offered) const = 0;
    // Whether what it answers with is at hand: a user and password, or a Kerberos credential.
    virtual bool HasCredential() const = 0;
    // The Proxy-Authorization value of the next leg, answering `offered` (this scheme's
    // challenges of the last 407); none when the conversation is over, so that this 407
    // refused what was given. Throws UploadError (FailureKind::ProxyAuth) for a challenge that
    // cannot be answered.
    virtual std::optional<std::string> Answer(std::span<const Challenge> offered,
                                              const LegRequest& request) = 0;
    // Whether the leg Answer last gave authenticates, and so carries the body; false for a
    // leg that only opens the conversation (NTLM's Type 1).
    virtual bool LegCarriesBody() const { return true; }
};

}  // namespace net::auth
