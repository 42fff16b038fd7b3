#include "net/auth/Base64.h"

#include <openssl/evp.h>

namespace net::auth {

std::string Base64(std::string_view bytes) {
    std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    encoded.resize(static_cast<std::size_t>(length));
    return encoded;
}

std::optional<std::string> FromBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    if (text.find('=') < text.size() - padding) return std::nullopt;
    std::string decoded(text.size() / 4 * 3, '\0');
    const int length =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), text.size());
    if (length < 0) return std::nullopt;
    // EVP_DecodeBlock counts what the padding stands for as zero bytes.
    decoded.resize(static_cast<std::size_t>(length) - padding);
    return decoded;
}

}  // namespace net::auth
