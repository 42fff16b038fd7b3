// Base64 as OpenSSL writes and reads it (EVP_EncodeBlock, EVP_DecodeBlock): the tests' own,
// apart from the program's, for the tokens of proxy schemes. Header-only, for the fuzz targets
// too.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base64 {

inline std::string Encode(std::span<const std::byte> bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

inline std::string Encode(std::string_view bytes) {
    return Encode(std::as_bytes(std::span(bytes)));
}

// None for text OpenSSL cannot read; the padding is no bytes.
inline std::optional<std::vector<std::byte>> Decode(std::string_view text) {
    std::vector<std::byte> bytes(text.size() / 4 * 3);
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0) return std::nullopt;
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    bytes.resize(static_cast<std::size_t>(length) - padding);
    return bytes;
}

inline std::optional<std::string> DecodeText(std::string_view text) {
    const std::optional<std::vector<std::byte>> bytes = Decode(text);
    if (!bytes) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

}  // namespace base64
