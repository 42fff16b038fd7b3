#include <gtest/gtest.h>

#include "core/UploadProcedure.h"
#include "tests/support/Rows.h"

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
    rows::Named());

}  // namespace
