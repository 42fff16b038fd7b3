/*
 * Checks how program arguments become upload values: empty arguments are dropped, the rest are
 * walked from left to right, and the environment's password fills in only when the walk met no -p.
 * The tables pin the walk's central rule, that an option takes the next argument as its value
 * whatever that looks like. Hiding passwords in argv and finding a help or version request follow
 * the same rule, so all of them must agree on which -p or --help is an option and which is a
 * value.
 */
#include "core/CommandLine.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Stands in for the folder search so the walk's own rules are visible in the results.
std::string FakeNewest(const std::string& folder, const std::string& mask) {
    return folder + "/newest-" + mask;
}

struct WalkCase {
    const char* label;
    std::vector<std::string> args;
    UploadValues expected;
};

// Builds an expectation from the initial values plus one change, so a case names just the fields
// it is about while the comparison still covers the others.
UploadValues With(const std::function<void(UploadValues&)>& change) {
    UploadValues v = InitialUploadValues();
    change(v);
    return v;
}

class OptionWalk : public testing::TestWithParam<WalkCase> {};

TEST_P(OptionWalk, SetsTheUploadValues) {
    UploadValues values = InitialUploadValues();
    ApplyArguments(GetParam().args, values, FakeNewest);
    EXPECT_EQ(values, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionWalk,
    testing::Values(
        WalkCase{"every_option",
                 {"-u", "U1", "-p", "P%s", "-a", "http://h/x", "-sf", "s", "-df", "d", "-of", "o",
                  "-ps", "proxy", "-pp", "3128"},
                 With([](UploadValues& v) {
                     // Filled by position: user, password, address, stock, delivery, open orders,
                     // proxy server, proxy port. Reordering the members of UploadValues would put
                     // these texts into the wrong ones. The %s in the password must come through
                     // as plain text.
                     v = {"U1", "P%s", "http://h/x", "s", "d", "o", "proxy", "3128"};
                 })},
        WalkCase{"upper_case_option_keeps_value_case",
                 {"-U", "MixedCase"},
                 With([](UploadValues& v) { v.user = "MixedCase"; })},
        WalkCase{"mixed_case_two_letter_option", {"-Sf", "/x/S.TXT"}, With([](UploadValues& v) {
                     // Option letters match in either case, while the path keeps its capitals.
                     v.stock = "/x/S.TXT";
                 })},
        WalkCase{"unknown_option_skipped", {"-x", "-u", "name"}, With([](UploadValues& v) {
                     // The unknown -x takes no value. If it did, it would swallow -u, name would
                     // be skipped as a non-option, and the user would stay empty.
                     v.user = "name";
                 })},
        WalkCase{"trailing_option_gets_empty_value",
                 {"-p", "secret", "-u"},
                 With([](UploadValues& v) { v.password = "secret"; })},
        WalkCase{"value_never_taken_as_option", {"-u", "-p"}, With([](UploadValues& v) {
                     // -u has used up -p as its value, so no password option is left and the
                     // password stays empty.
                     v.user = "-p";
                 })},
        WalkCase{"folder_then_stock_file",
                 {"-d", "/data", "-sf", "/other/s.txt"},
                 With([](UploadValues& v) {
                     // Options apply in the order given: -d first sets all three files, then -sf
                     // replaces the stock file alone.
                     v.stock = "/other/s.txt";
                     v.delivery = "/data/newest-del*.txt";
                     v.openOrders = "/data/newest-ope*.txt";
                 })},
        WalkCase{"stock_file_then_folder",
                 {"-sf", "/other/s.txt", "-d", "/data"},
                 With([](UploadValues& v) {
                     // With -d last, the folder search overwrites the path that -sf gave.
                     v.stock = "/data/newest-sto*.txt";
                     v.delivery = "/data/newest-del*.txt";
                     v.openOrders = "/data/newest-ope*.txt";
                 })},
        WalkCase{"trailing_folder_searches_root", {"-d"}, With([](UploadValues& v) {
                     // A -d without a value hands on an empty folder, which FakeNewest joins with
                     // the mask to /newest-sto*.txt.
                     v.stock = "/newest-sto*.txt";
                     v.delivery = "/newest-del*.txt";
                     v.openOrders = "/newest-ope*.txt";
                 })},
        WalkCase{"later_option_overrides", {"-u", "a", "-u", "b"}, With([](UploadValues& v) {
                     v.user = "b";
                 })},
        WalkCase{"lone_non_option_keeps_initial_values", {"upload.txt"}, InitialUploadValues()},
        WalkCase{"non_ascii_letters_not_folded",
                 {"-\xC9", "x"},  // Latin-1 capital E acute is not "-e"
                 InitialUploadValues()}),
    [](const auto& info) { return info.param.label; });

TEST(Arguments, DropEmptyOnesSoLaterArgumentsMoveUp) {
    const char* argv[] = {"daily-upload", "-p", "", "-u", "x"};
    // The program name and the empty argument go, which leaves -p -u x. The walk then gives -p the
    // value -u and skips x as a non-option, so the user stays empty.
    const std::vector<std::string> args = CommandLineArguments(5, argv);
    EXPECT_EQ(args, (std::vector<std::string>{"-p", "-u", "x"}));
    UploadValues values = InitialUploadValues();
    ApplyArguments(args, values, FakeNewest);
    EXPECT_EQ(values, With([](UploadValues& v) { v.password = "-u"; }));
}

TEST(Arguments, OnlyEmptyOnesLeaveNoArgumentsForInteractiveMode) {
    const char* argv[] = {"daily-upload", "", ""};
    EXPECT_TRUE(CommandLineArguments(3, argv).empty());
}

TEST(InitialValues, AreEmptyButThePortAndTheServiceAddress) {
    const UploadValues v = InitialUploadValues();
    EXPECT_EQ(v.proxyPort, "8080");
    EXPECT_TRUE(v.address.starts_with("http://"));
    EXPECT_TRUE(v.address.ends_with("/uploadmanager/ricevifile.asp"));
    EXPECT_GT(v.address.size(), std::string("http:///uploadmanager/ricevifile.asp").size());
    // The joined text is empty only if each of the six fields is.
    EXPECT_EQ(v.user + v.password + v.stock + v.delivery + v.openOrders + v.proxyServer, "");
}

}  // namespace

namespace {

struct PasswordCase {
    const char* label;
    std::vector<std::string> args;
    const char* environment;  // DAILY_UPLOAD_PASSWORD, or null when unset
    std::string password;
};

class BatchPassword : public testing::TestWithParam<PasswordCase> {};

TEST_P(BatchPassword, ComesFromTheOptionsOrElseFromTheEnvironment) {
    const PasswordCase& c = GetParam();
    // What counts is that the walk met -p, not that its value has any text: -u U1 -p with from-env
    // in the environment gives an empty password. In -u -p -u U1 the first -u takes -p as its
    // value, no password option is met, and from-env is used.
    const UploadValues values = BatchValues(c.args, c.environment, FakeNewest);
    EXPECT_EQ(values.password, c.password);
    EXPECT_EQ(values.user, "U1");  // the rest of the walk is untouched
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchPassword,
    testing::Values(
        PasswordCase{"environment_alone", {"-u", "U1"}, "from-env", "from-env"},
        PasswordCase{"option_wins", {"-u", "U1", "-p", "from-option"}, "from-env", "from-option"},
        PasswordCase{"upper_case_option_wins", {"-P", "x", "-u", "U1"}, "from-env", "x"},
        PasswordCase{"option_given_last_is_an_empty_password", {"-u", "U1", "-p"}, "from-env", ""},
        PasswordCase{
            "minus_p_as_a_value_is_no_option", {"-u", "-p", "-u", "U1"}, "from-env", "from-env"},
        PasswordCase{"neither", {"-u", "U1"}, nullptr, ""},
        PasswordCase{"option_without_environment", {"-p", "%s", "-u", "U1"}, nullptr, "%s"}),
    [](const auto& info) { return info.param.label; });

struct HideCase {
    const char* label;
    std::vector<std::string> argv;  // without the program name
    // The arguments as they read afterwards, with <hidden> for one whose bytes were overwritten.
    std::vector<std::string> after;
};

class HidePassword : public testing::TestWithParam<HideCase> {};

// Empty arguments must be passed over here just as the walk drops them. For -p "" -u x the
// password is -u, so that is what gets overwritten, and x stays readable.
TEST_P(HidePassword, OverwritesExactlyTheValuesTheWalkTakesForMinusP) {
    const HideCase& c = GetParam();
    std::vector<std::string> storage{"daily-upload"};
    storage.insert(storage.end(), c.argv.begin(), c.argv.end());
    // The pointers are taken once storage is complete. Growing it later could move the strings and
    // leave the pointers dangling.
    std::vector<char*> argv;
    for (std::string& arg : storage) argv.push_back(arg.data());
    // As in main, a null pointer ends argv without being counted, so the count passed below is the
    // size of storage.
    argv.push_back(nullptr);
    HidePasswordArguments(static_cast<int>(storage.size()), argv.data());

    std::vector<std::string> after;
    for (std::size_t i = 1; i < storage.size(); ++i) {
        // Each argument keeps its length; a hidden one holds NUL bytes only.
        const std::string& bytes = storage[i];
        EXPECT_EQ(bytes.size(), c.argv[i - 1].size());
        // An empty argument has no byte other than NUL either, so its length tells it apart from a
        // hidden one.
        after.push_back(bytes.find_first_not_of('\0') == std::string::npos && !bytes.empty()
                            ? "<hidden>"
                            : bytes);
    }
    EXPECT_EQ(after, c.after);
}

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
    [](const auto& info) { return info.param.label; });

struct InformationCase {
    const char* label;
    std::vector<std::string> args;
    InformationRequest expected;
};

class Information : public testing::TestWithParam<InformationCase> {};

// The first such word decides: in -x --version -h the unknown -x takes no value, and --version
// comes before -h. In -u --help the word is the user's name, so nothing is asked.
TEST_P(Information, IsAskedOnlyWhereTheWalkMeetsNoOptionValue) {
    EXPECT_EQ(RequestedInformation(GetParam().args), GetParam().expected);
}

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
    [](const auto& info) { return info.param.label; });

}  // namespace
