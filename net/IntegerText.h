// Conversion of a port text to an integer: leading blanks, an optional sign, then decimal
// digits or a hex number after "$" or "0x", and nothing after the number.
#pragma once

#include <string_view>

namespace net {

// Throws UploadError "'<text>' is not a valid integer value".
int StrToInt(std::string_view text);

}  // namespace net
