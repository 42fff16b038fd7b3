// What batch mode says on standard error: one line per failure, each starting with the
// program's name and naming what failed, so that schedulers and mail can pass it on.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/UploadProcedure.h"
#include "core/UploadValues.h"

// Control bytes as escapes (\r, \n, \t, \xHH), every other byte as it is; when the result
// would be longer than `limit` characters (an escape counting as its characters, a UTF-8
// sequence as one), it is cut before a whole character and ends with "...".
std::string EscapedText(std::string_view text, std::size_t limit = std::string_view::npos);

// The line for a send's outcome, without its line break; none when the upload was accepted.
std::optional<std::string> FailureLine(const UploadValues& values, const SendResult& result);
