/*
 * Builds the proxy's side of an NTLM handshake for scripted servers, and reads a message's type
 * out of a token.
 */
#include "tests/support/NtlmMessages.h"

#include <optional>

#include "tests/support/Base64.h"
#include "tests/support/TempDir.h"

std::string RecordedNtlmType2() {
    return base64::Encode(
        ReadFile(DAILY_UPLOAD_SOURCE_DIR "/tests/fuzz/corpus/ntlm/seed-squid-type2-1"));
}

std::string NtlmChallenge(const std::string& token, const std::string& connection) {
    return "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM" +
           (token.empty() ? "" : " " + token) + "\r\nConnection: " + connection +
           "\r\nContent-Length: 0\r\n\r\n";
}

Script NtlmHandshakeBrokenOff(bool secure, const std::string& answer) {
    Script script;
    if (secure)
        script.ReadHead().Send(NtlmChallenge("", "keep-alive")).ReadHead();
    else
        script.ReadRequest().Send(NtlmChallenge("", "keep-alive")).ReadRequest();
    return script.Send(answer).Close();
}

int NtlmMessageType(std::string_view token) {
    const std::optional<std::string> message = base64::DecodeText(token);
    // The signature fills bytes 0 to 7 with its closing zero, hence the explicit length 8. The
    // type is a little-endian number in bytes 8 to 11, so the low byte is enough for 1, 2 or 3.
    if (!message || message->size() < 12 || !message->starts_with(std::string("NTLMSSP\0", 8)))
        return 0;
    return static_cast<unsigned char>((*message)[8]);
}
