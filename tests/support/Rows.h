// Rows of a parameterised test table are named by their label: in the test's name and where a
// row fails. A table's file says `using rows::PrintTo;` in its namespace, so that GoogleTest
// finds the printer for its row types, and names its rows with `rows::Named()`.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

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

}  // namespace rows
