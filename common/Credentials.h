// A user name and password written into an address ("http://user:password@host/") or a
// proxy ("user:password@proxy") never show in a message: they show as "****".
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// The words that give `address`'s credentials away in a message: the credential text and,
// when it spills over, each of its pieces between ":", "@", "/", "\", "?", "#", "[" and "]"
// (what the parse may have made a host or a port text of). None when it has no credentials.
std::vector<std::string_view> CredentialWords(std::string_view address);

// `message` with each place where one of `secrets` stands as a word of its own replaced by
// "****". The places of all the secrets are found in `message` as it is before anything is
// written, and places that overlap or touch become one "****": a secret holding "*", or a
// part of the mask, never finds the masks again, and the result is at most four times as
// long as `message`. Empty secrets are ignored.
std::string HideSecrets(std::string_view message, std::span<const std::string_view> secrets);

// `message` with every trace of `address`'s credentials (its CredentialWords) hidden.
std::string HideCredentials(std::string_view message, std::string_view address);
