// A user name and password written into an address ("http://user:password@host/") or a
// proxy ("user:password@proxy") never show in a message: they show as "****".
#pragma once

#include <string>
#include <string_view>

// Where credentials may stand in `address`: from after its scheme's "//" (a backslash counts
// as a slash; from its start when it has no scheme) up to its last "@". The last "@" of the
// whole text, because a password may hold "/", "?", "#" or "@" itself. Empty when there is
// no "@".
std::string_view CredentialText(std::string_view address);

// Whether an address parse takes part of the credential text for the host, port or path:
// the text holds "/", "\", "?" or "#", where the parse ends the address's host.
bool CredentialsSpillOver(std::string_view address);

// `address` with its credential text replaced by "****".
std::string MaskCredentials(std::string_view address);

// `message` with every trace of `address`'s credentials replaced by "****": the credential
// text and, when it spills over, each of its pieces between ":", "@", "/", "\", "?", "#", "["
// and "]" (what the parse may have made a host or a port text of), wherever one stands as a
// word of its own.
std::string HideCredentials(std::string_view message, std::string_view address);

// `message` with `secret` replaced by "****" wherever it stands as a word of its own (a
// password given apart from any address, say); unchanged when `secret` is empty.
std::string HideSecret(std::string_view message, std::string_view secret);
