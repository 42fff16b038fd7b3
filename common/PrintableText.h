// Text from outside (a server's status line or headers, an address) as a message may show it:
// one line that cannot drive the terminal or window it is shown in.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// Length of the valid UTF-8 sequence starting at `bytes[0]`, or 0 when there is none.
inline std::size_t Utf8SequenceLength(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (bytes.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

// Printable ASCII and valid UTF-8 pass unchanged; every other byte, and the bytes of the
// control characters (C0, DEL and the C1 range U+0080-U+009F), are spelled \xNN. When the
// result would be longer than `limit` characters (an escape counting as its four, a UTF-8
// sequence as one), it is cut before a whole character and ends with "...".
inline std::string PrintableText(std::string_view text,
                                 std::size_t limit = std::string_view::npos) {
    std::string printable;
    printable.reserve(std::min(text.size(), limit));
    std::size_t characters = 0;
    std::size_t cutAt = 0;  // where to cut should the limit be passed
    const auto escape = [&](std::string_view bytes) {
        for (const char c : bytes) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
            printable += hex;
            characters += 4;
        }
    };
    while (!text.empty()) {
        const std::size_t length = Utf8SequenceLength(text);
        const std::string_view piece = text.substr(0, length == 0 ? 1 : length);
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(piece[i]); };
        const bool c0 = length == 1 && (byte(0) < 0x20 || byte(0) == 0x7F);
        const bool c1 = length == 2 && byte(0) == 0xC2 && byte(1) < 0xA0;
        if (length == 0 || c0 || c1) {
            escape(piece);
        } else {
            printable.append(piece);
            characters += 1;
        }
        text.remove_prefix(piece.size());
        if (characters > limit) {
            printable.resize(cutAt);
            return printable + "...";
        }
        if (limit >= 3 && characters <= limit - 3) cutAt = printable.size();
    }
    return printable;
}
