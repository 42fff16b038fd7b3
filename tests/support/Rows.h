// Rows of a parameterised test table are named by their label: in the test's name and where a
// row fails. A table's file says `using rows::PrintTo;` in its namespace, so that GoogleTest
// finds the printer for its row types, and names its rows with `rows::Named()`. Rows a loop
// makes (one for http and one for the CONNECT tunnel, say) carry the whole name in their label,
// made with `rows::Label()`.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>

namespace rows {

template <typename Row>
requires requires(const Row& row) {
    row.label;
}
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.label;
}

struct Named {
    template <typename Row>
    std::string operator()(const testing::TestParamInfo<Row>& info) const {
        return info.param.label;
    }
};

// The parts joined by "_", in small letters, each character a test's name cannot hold made "_":
// Label({"SHA-256-sess", "connect"}) is "sha_256_sess_connect".
inline std::string Label(std::initializer_list<std::string_view> parts) {
    std::string label;
    for (const std::string_view part : parts) {
        if (!label.empty()) label += '_';
        for (const char ch : part) {
            const auto byte = static_cast<unsigned char>(ch);
            label += std::isalnum(byte) ? static_cast<char>(std::tolower(byte)) : '_';
        }
    }
    return label;
}

}  // namespace rows
