// Base64 of tokens both ways: RFC 4648's vectors, whose padding the decoder must not count as
// bytes, and text that is no base64.
#include "net/auth/Base64.h"

#include <gtest/gtest.h>

#include "tests/support/Rows.h"

namespace {

using rows::PrintTo;

struct VectorCase {
    const char* label;
    // A std::string rather than a C string, so that a row can hold zero bytes.
    std::string bytes;
    std::string text;
};

class Base64Vector : public testing::TestWithParam<VectorCase> {};

TEST_P(Base64Vector, EncodesAndDecodesAsRfc4648Shows) {
    // Each row is checked both ways, so padding the decoder took for data would show as extra
    // bytes: "Zg==" must give back just "f".
    EXPECT_EQ(net::auth::Base64(GetParam().bytes), GetParam().text);
    EXPECT_EQ(net::auth::FromBase64(GetParam().text), GetParam().bytes);
}

// The last row gives its length, 4, because the literal would otherwise end at its first zero
// byte. Its bytes 00 FF 00 FE become "AP8A" for the first three and "/g==" for the one left over,
// which also covers the '/' of the alphabet.
INSTANTIATE_TEST_SUITE_P(
    Section10, Base64Vector,
    testing::Values(VectorCase{"empty", "", ""}, VectorCase{"one_byte", "f", "Zg=="},
                    VectorCase{"two_bytes", "fo", "Zm8="}, VectorCase{"three_bytes", "foo", "Zm9v"},
                    VectorCase{"four_bytes", "foob", "Zm9vYg=="},
                    VectorCase{"six_bytes", "foobar", "Zm9vYmFy"},
                    VectorCase{"zeros_and_high_bytes", std::string("\0\xff\0\xfe", 4), "AP8A/g=="}),
    rows::Named());

struct BadCase {
    const char* label;
    std::string text;
};

class Base64Bad : public testing::TestWithParam<BadCase> {};

// None is distinct from an empty result, which is what the empty text decodes to.
TEST_P(Base64Bad, IsNone) {
    EXPECT_EQ(net::auth::FromBase64(GetParam().text), std::nullopt);
}

// All rows but the first have a length that is a multiple of four, so the length alone cannot
// refuse them.
INSTANTIATE_TEST_SUITE_P(Table, Base64Bad,
                         testing::Values(BadCase{"length_no_multiple_of_four", "Zm9vY"},
                                         BadCase{"outside_the_alphabet", "Zm9*"},
                                         BadCase{"url_alphabet", "Zm9-"},
                                         BadCase{"padding_inside", "Zg==Zm9v"},
                                         BadCase{"padding_before_a_letter", "Zm=v"},
                                         BadCase{"padding_alone", "===="}),
                         rows::Named());

}  // namespace
