// NTLM's messages as scripted proxies and the checks of the legs carry them: a Type 2 that
// squid's winbindd sent (kept in the fuzz corpus), the 407 that carries a challenge, the
// proxy that breaks the handshake off, and the type of the message in a token.
#pragma once

#include <string>
#include <string_view>

#include "tests/support/ScriptServer.h"

// The recorded Type 2, in base64 as a Proxy-Authenticate line carries it.
std::string RecordedNtlmType2();

// A proxy's 407 that asks for NTLM: with the Type 2 `token`, or without one to open the
// handshake; `connection` is its Connection header's value.
std::string NtlmChallenge(const std::string& token, const std::string& connection);

// A proxy that breaks the handshake off after the Type 1 leg: it answers the opening leg with
// a 407 for NTLM that keeps the connection, the Type 1 leg on it with `answer`, and closes.
// For the CONNECT of https (`secure`) it reads the heads alone.
Script NtlmHandshakeBrokenOff(bool secure, const std::string& answer);

// The type of the NTLM message (1, 2 or 3) that the base64 `token` holds; 0 for none.
int NtlmMessageType(std::string_view token);
