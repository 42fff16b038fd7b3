#include <gtest/gtest.h>

#include "common/UploadError.h"
#include "core/UploadProcedure.h"
#include "net/IntegerText.h"

namespace {

struct MemoCase {
    const char* label;
    std::string reply;
    std::string memo;
    std::string firstLine;
};

class Memo : public testing::TestWithParam<MemoCase> {};

TEST_P(Memo, NormalisesLineBreaksEndsAtNulAndYieldsTheFirstLine) {
    const std::string memo = MemoText(GetParam().reply);
    EXPECT_EQ(memo, GetParam().memo);
    EXPECT_EQ(FirstLine(memo), GetParam().firstLine);
    EXPECT_EQ(ReplyFirstLine(GetParam().reply), GetParam().firstLine);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Memo,
    testing::Values(MemoCase{"ok_alone", "OK", "OK", "OK"},
                    MemoCase{"ok_crlf_more", "OK\r\nmore\r\n", "OK\r\nmore\r\n", "OK"},
                    MemoCase{"lf_only", "OK\nx\n", "OK\r\nx\r\n", "OK"},
                    MemoCase{"cr_only", "OK\rx", "OK\r\nx", "OK"},
                    MemoCase{"lf_cr", "a\n\rb", "a\r\n\r\nb", "a"},
                    MemoCase{"nul_ends_text", std::string("OK\0tail", 7), "OK", "OK"},
                    MemoCase{"empty", "", "", ""},
                    MemoCase{"bom_kept", "\xEF\xBB\xBFOK", "\xEF\xBB\xBFOK", "\xEF\xBB\xBFOK"},
                    MemoCase{"long_first_line", std::string(5000, 'x') + "\nOK",
                             std::string(5000, 'x') + "\r\nOK", std::string(4096, 'x')},
                    MemoCase{"nul_inside_first_line", std::string("O\0K\r\n", 5), "O", "O"},
                    MemoCase{"first_line_of_4096", std::string(4096, 'x') + "\rOK",
                             std::string(4096, 'x') + "\r\nOK", std::string(4096, 'x')}),
    [](const auto& info) { return info.param.label; });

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
    try {
        net::StrToInt(c.text);
        ADD_FAILURE() << "accepted " << c.text;
    } catch (const UploadError& e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string("'") + c.text + "' is not a valid integer value");
    }
}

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
    [](const auto& info) { return info.param.label; });

TEST(ProxyPortMessage, SpellsOutControlCharacters) {
    try {
        net::StrToInt("80\x1B[2J\x07");
        ADD_FAILURE() << "accepted";
    } catch (const UploadError& e) {
        EXPECT_EQ(std::string(e.what()), "'80\\x1B[2J\\x07' is not a valid integer value");
    }
}

}  // namespace
