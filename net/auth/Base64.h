// Base64 (RFC 4648, section 4) of the tokens that schemes carry in their headers, through
// OpenSSL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace net::auth {

std::string Base64(std::string_view bytes);
// None for text that is no base64: a length that is no multiple of four, a letter outside the
// alphabet, padding anywhere but at the end.
std::optional<std::string> FromBase64(std::string_view text);

}  // namespace net::auth
