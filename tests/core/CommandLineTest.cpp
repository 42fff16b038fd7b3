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
                     v = {"U1", "P%s", "http://h/x", "s", "d", "o", "proxy", "3128"};
                 })},
        WalkCase{"upper_case_option_keeps_value_case",
                 {"-U", "MixedCase"},
                 With([](UploadValues& v) { v.user = "MixedCase"; })},
        WalkCase{"mixed_case_two_letter_option", {"-Sf", "/x/S.TXT"}, With([](UploadValues& v) {
                     v.stock = "/x/S.TXT";
                 })},
        WalkCase{"unknown_option_skipped", {"-x", "-u", "name"}, With([](UploadValues& v) {
                     v.user = "name";
                 })},
        WalkCase{"trailing_option_gets_empty_value",
                 {"-p", "secret", "-u"},
                 With([](UploadValues& v) { v.password = "secret"; })},
        WalkCase{"value_never_taken_as_option", {"-u", "-p"}, With([](UploadValues& v) {
                     v.user = "-p";
                 })},
        WalkCase{"folder_then_stock_file",
                 {"-d", "/data", "-sf", "/other/s.txt"},
                 With([](UploadValues& v) {
                     v.stock = "/other/s.txt";
                     v.delivery = "/data/newest-del*.txt";
                     v.openOrders = "/data/newest-ope*.txt";
                 })},
        WalkCase{"stock_file_then_folder",
                 {"-sf", "/other/s.txt", "-d", "/data"},
                 With([](UploadValues& v) {
                     v.stock = "/data/newest-sto*.txt";
                     v.delivery = "/data/newest-del*.txt";
                     v.openOrders = "/data/newest-ope*.txt";
                 })},
        WalkCase{"trailing_folder_searches_root", {"-d"}, With([](UploadValues& v) {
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
    EXPECT_EQ(v.user + v.password + v.stock + v.delivery + v.openOrders + v.proxyServer, "");
}

}  // namespace
