// Negotiate (RFC 4559): SPNEGO with Kerberos through MIT's GSSAPI, for the service
// principal HTTP@<proxy host>. The credential is the user's ticket cache (kinit, KRB5CCNAME)
// or a client keytab (KRB5_CLIENT_KTNAME), never a password; nothing is delegated.
#pragma once

#include <memory>

#include "net/auth/Scheme.h"

namespace net::auth {

// A conversation of its own: it acquires the credential once and keeps the security context
// for the legs that follow.
std::unique_ptr<Scheme> MakeNegotiate(const Identity& identity);

// Whether the ticket cache or a client keytab holds a credential Negotiate can answer with.
bool KerberosCredentialAtHand();

}  // namespace net::auth
