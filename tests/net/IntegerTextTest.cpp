/*
 * Drives net::StrToInt with a table of texts that must convert or fail with one exact message, and
 * checks apart how that message shows control bytes.
 */
#include "net/IntegerText.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/Failure.h"
#include "tests/support/Rows.h"

namespace {

struct PortCase {
    const char* label;
    const char* text;
    int value;  // ignored when invalid
    bool valid;
};

class ProxyPortText : public testing::TestWithParam<PortCase> {};

TEST_P(ProxyPortText, ConvertsOrFailsWithTheIntegerMessage) {
    const PortCase& c = GetParam();
    if (c.valid) {
        EXPECT_EQ(net::StrToInt(c.text), c.value);
        return;
    }
    EXPECT_EQ(FailureOf([&] { net::StrToInt(c.text); }),
              std::string("'") + c.text + "' is not a valid integer value");
}

// Blanks may lead but not trail, and both $ and 0x mean hex: $1F90 is 4096 + 3840 + 144 = 8080. No
// port range applies here, so -1 converts.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyPortText,
    testing::Values(
        PortCase{"decimal", "8080", 8080, true}, PortCase{"leading_blanks", "  3128", 3128, true},
        PortCase{"plus_sign", "+80", 80, true}, PortCase{"minus_sign", "-1", -1, true},
        PortCase{"dollar_hex", "$1F90", 8080, true}, PortCase{"zero_x_hex", "0x1f90", 8080, true},
        PortCase{"letters", "abc", 0, false}, PortCase{"trailing_blank", "8080 ", 0, false},
        PortCase{"empty", "", 0, false}, PortCase{"sign_only", "-", 0, false},
        PortCase{"hex_prefix_only", "$", 0, false}, PortCase{"overflow", "99999999999", 0, false},
        PortCase{"decimal_with_hex_digit", "80a", 0, false}),
    rows::Named());

// The escape and bell bytes must come out as the visible text \x1B and \x07, so the message cannot
// drive a terminal.
TEST(ProxyPortMessage, SpellsOutControlCharacters) {
    EXPECT_EQ(FailureOf([] { net::StrToInt("80\x1B[2J\x07"); }),
              "'80\\x1B[2J\\x07' is not a valid integer value");
}

}  // namespace
