// Conversion of a port text to an integer, with the rules users of the program know:
// leading blanks, an optional sign, decimal digits or hex after "$" or "0x", nothing after.
#pragma once

#include <string_view>

namespace net {

// Throws UploadError "'<text>' is not a valid integer value".
int StrToInt(std::string_view text);

}  // namespace net
