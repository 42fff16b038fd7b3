/*
 * Runs the command line through ReadCommandLine and checks two things that depend on what the walk
 * takes for an option and what for a value: which bytes of argv are blanked as passwords, and
 * whether help or the version was asked for. The first suite needs a writable argv and compares
 * its bytes afterwards; the second looks only at the parsed result.
 */
#include "batch/Arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/Rows.h"

namespace {

using rows::PrintTo;

struct HideCase {
    const char* label;
    std::vector<std::string> argv;  // without the program name
    std::vector<std::string> after;
};

class HidePassword : public testing::TestWithParam<HideCase> {};

TEST_P(HidePassword, OverwritesExactlyTheValuesTheWalkTakesForMinusP) {
    const HideCase& c = GetParam();
    std::vector<std::string> storage{"daily-upload"};
    storage.insert(storage.end(), c.argv.begin(), c.argv.end());
    std::vector<char*> argv;
    // The pointers lead into storage, so storage must be complete first; adding a string later
    // could move the others and leave these dangling.
    for (std::string& arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(storage.size());
    HidePasswordArguments(ReadCommandLine(argc, argv.data()), argc, argv.data());

    std::vector<std::string> after;
    for (std::size_t i = 1; i < storage.size(); ++i) {
        // Each argument keeps its length; a hidden one holds NUL bytes only.
        const std::string& bytes = storage[i];
        EXPECT_EQ(bytes.size(), c.argv[i - 1].size());
        // An empty argument has no byte other than NUL either, so without the second test it would
        // count as hidden.
        after.push_back(bytes.find_first_not_of('\0') == std::string::npos && !bytes.empty()
                            ? "<hidden>"
                            : bytes);
    }
    EXPECT_EQ(after, c.after);
}

// In the row with the empty argument the walk drops "", so -p takes "-u" as its value: that is
// what gets blanked, and x stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, HidePassword,
    testing::Values(
        HideCase{"plain", {"-u", "U1", "-p", "secret"}, {"-u", "U1", "-p", "<hidden>"}},
        HideCase{"any_case", {"-P", "secret", "-d", "/x"}, {"-P", "<hidden>", "-d", "/x"}},
        HideCase{"every_one_given", {"-p", "a", "-p", "b"}, {"-p", "<hidden>", "-p", "<hidden>"}},
        HideCase{
            "minus_p_as_a_value_hides_nothing", {"-u", "-p", "secret"}, {"-u", "-p", "secret"}},
        HideCase{"empty_argument_skipped_as_the_walk_does",
                 {"-p", "", "-u", "x"},
                 {"-p", "", "<hidden>", "x"}},
        HideCase{"given_last", {"-u", "U1", "-p"}, {"-u", "U1", "-p"}}),
    rows::Named());

struct InformationCase {
    const char* label;
    std::vector<std::string> args;
    InformationRequest expected;
};

class Information : public testing::TestWithParam<InformationCase> {};

TEST_P(Information, IsAskedOnlyWhereTheWalkMeetsNoOptionValue) {
    EXPECT_EQ(ReadCommandLine(GetParam().args).information, GetParam().expected);
}

// A word that follows an option expecting a value belongs to that option, so "-u --help" asks for
// nothing, while the unknown -x takes no value and leaves --version to be met.
INSTANTIATE_TEST_SUITE_P(
    Cases, Information,
    testing::Values(
        InformationCase{"help", {"--help"}, InformationRequest::Help},
        InformationCase{"short_help_upper_case", {"-H"}, InformationRequest::Help},
        InformationCase{"version_mixed_case", {"--Version"}, InformationRequest::Version},
        InformationCase{"version_beside_real_options",
                        {"-u", "U1", "-d", "/data", "--version"},
                        InformationRequest::Version},
        InformationCase{"first_one_counts", {"-x", "--version", "-h"}, InformationRequest::Version},
        InformationCase{"as_a_value_it_is_the_value", {"-u", "--help"}, InformationRequest::None},
        InformationCase{"no_such_word", {"help", "-version", "--helps"}, InformationRequest::None},
        InformationCase{"none", {"-u", "U1"}, InformationRequest::None}),
    rows::Named());

}  // namespace
