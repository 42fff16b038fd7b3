#include "common/PrintableText.h"

#include <gtest/gtest.h>

#include <string>
#include "tests/support/Rows.h"

namespace {

using rows::PrintTo;

struct EscapeCase {
    const char* label;
    std::string text;
    std::size_t limit;
    std::string shown;
};

class Escaped : public testing::TestWithParam<EscapeCase> {};

TEST_P(Escaped, KeepsALineOneLineAndWithinItsLimit) {
    const EscapeCase& c = GetParam();
    const std::string shown = PrintableText(c.text, c.limit);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(shown.find_first_of("\r\n"), std::string::npos);
}

const std::string kE = "\xC3\xA9";  // é in UTF-8: two bytes, one character

INSTANTIATE_TEST_SUITE_P(
    Table, Escaped,
    testing::Values(
        EscapeCase{"plain", "ERROR wrong password", 200, "ERROR wrong password"},
        EscapeCase{"line_breaks_and_tab", "a\r\nb\tc", 200, "a\\x0D\\x0Ab\\x09c"},
        EscapeCase{"other_controls_in_hex", std::string("\x1b[0m\x7f\x00z", 7), 200,
                   "\\x1B[0m\\x7F\\x00z"},
        EscapeCase{"backslash_as_it_is_a_stray_byte_escaped", "C:\\d " + kE + "\xff", 200,
                   "C:\\d " + kE + "\\xFF"},
        EscapeCase{"exactly_the_limit", std::string(10, 'x'), 10, std::string(10, 'x')},
        EscapeCase{"one_over_the_limit", std::string(11, 'x'), 10, std::string(7, 'x') + "..."},
        EscapeCase{"utf8_counts_as_one", kE + kE + kE + kE, 4, kE + kE + kE + kE},
        EscapeCase{"cut_before_a_whole_character", "ab" + kE + kE + "cdef", 6, "ab" + kE + "..."},
        EscapeCase{"cut_before_a_whole_escape", "abcd\x01xyz", 8, "abcd..."},
        EscapeCase{"no_limit", std::string(500, 'y'), std::string::npos, std::string(500, 'y')}),
    rows::Named());

}  // namespace
