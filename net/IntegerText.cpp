/*
 * Reads a port text into an int in one pass, gathering the magnitude in 64 bits, and throws the
 * same UploadError, with the text in it, for whatever is malformed or does not fit.
 */
#include "net/IntegerText.h"

#include <cstdint>
#include <string>

#include "common/PrintableText.h"
#include "common/UploadError.h"

namespace net {

int StrToInt(std::string_view text) {
    const auto invalid = [&] {
        std::string message = "'";
        message.append(PrintableText(text)).append("' is not a valid integer value");
        return UploadError(FailureKind::Address, message);
    };
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // No digits follow: the empty text, "-", "$" and "0x" all end here.
    if (i == text.size()) throw invalid();
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            throw invalid();
        value = value * base + digit;
        // Hex may spell the full 32-bit pattern; decimal must fit a signed int.
        if (value > (base == 16 ? 0xFFFFFFFFLL : 0x80000000LL)) throw invalid();
    }
    if (negative) value = -value;
    // Hex without a minus is read as a 32-bit two's complement pattern: $FFFFFFFF gives 4294967295
    // - 4294967296 = -1.
    if (base == 16 && !negative && value > INT32_MAX) value -= 0x100000000LL;
    // The loop lets decimal 2147483648 through so that "-2147483648" can be read; without the
    // minus it fails here.
    if (value > INT32_MAX || value < INT32_MIN) throw invalid();
    return static_cast<int>(value);
}

}  // namespace net
