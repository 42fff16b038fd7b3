/*
 * Checks how the command line and the environment become the values of an upload. The arguments
 * are first read by ReadCommandLine; Values then fills in the options, and BatchValues also finds
 * the service password when -p was not given. The proxy's password is looked up later, while a
 * SendTarget is built, and only for a proxy user who has none. Password files and credentials are
 * real files in a temporary folder, so the tests cover reading them, the order in which they are
 * tried and the text of the failures. The search for the newest file is replaced by a function
 * that touches no disk.
 */
#include "batch/CommandLine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "common/UploadError.h"
#include "core/SendTarget.h"
#include "tests/support/Failure.h"
#include "tests/support/Placeholders.h"
#include "tests/support/Rows.h"
#include "tests/support/TempDir.h"

namespace {

using rows::PrintTo;

// Stands in for the folder search so the walk's own rules are visible in the results.
std::string FakeNewest(const std::string& folder, const std::string& mask) {
    // Puts folder and mask into the result, so the expected values show what was asked for:
    // "/data" and "sto*.txt" give "/data/newest-sto*.txt".
    return folder + "/newest-" + mask;
}

// The expected values are complete, not just the member under test, so an option that changed
// another member as well would be noticed.
struct WalkCase {
    const char* label;
    std::vector<std::string> args;
    UploadValues expected;
};

// Starts from the initial values, as the walk does, so a row names only the members its options
// change.
UploadValues With(const std::function<void(UploadValues&)>& change) {
    UploadValues v = InitialUploadValues();
    change(v);
    return v;
}

class OptionWalk : public testing::TestWithParam<WalkCase> {};

TEST_P(OptionWalk, SetsTheUploadValues) {
    EXPECT_EQ(ReadCommandLine(GetParam().args).Values(FakeNewest), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionWalk,
    testing::Values(
        WalkCase{"every_option",
                 {"-u", "U1", "-p", "P%s", "-a", "http://h/x", "-sf", "s", "-df", "d", "-of", "o",
                  "-ps", "proxy", "-pp", "3128"},
                 With([](UploadValues& v) {
                     // The members are filled by position: user, password, address, stock,
                     // delivery, open orders, proxy server and proxy port. All are given as text,
                     // so a change of their order would still compile and show up only as a
                     // failing comparison.
                     v = {"U1", "P%s", "http://h/x", "s", "d", "o", "proxy", "3128"};
                 })},
        WalkCase{"upper_case_option_keeps_value_case",
                 {"-U", "MixedCase"},
                 With([](UploadValues& v) { v.user = "MixedCase"; })},
        WalkCase{"mixed_case_two_letter_option", {"-Sf", "/x/S.TXT"}, With([](UploadValues& v) {
                     v.stock = "/x/S.TXT";
                 })},
        WalkCase{"unknown_option_skipped", {"-x", "-u", "name"}, With([](UploadValues& v) {
                     // The unknown -x must not take the next argument with it; otherwise -u would
                     // be lost as its value and the user would stay empty.
                     v.user = "name";
                 })},
        WalkCase{"trailing_option_gets_empty_value",
                 {"-p", "secret", "-u"},
                 With([](UploadValues& v) { v.password = "secret"; })},
        WalkCase{"value_never_taken_as_option", {"-u", "-p"}, With([](UploadValues& v) {
                     // An option takes whatever comes next, even if it looks like an option, so
                     // the password stays empty here.
                     v.user = "-p";
                 })},
        WalkCase{"folder_then_stock_file",
                 {"-d", "/data", "-sf", "/other/s.txt"},
                 With([](UploadValues& v) {
                     // -d sets all three files and the later -sf then replaces the stock file
                     // alone. The options act in the order in which they are given.
                     v.stock = "/other/s.txt";
                     v.delivery = "/data/newest-del*.txt";
                     v.openOrders = "/data/newest-ope*.txt";
                 })},
        WalkCase{"stock_file_then_folder",
                 {"-sf", "/other/s.txt", "-d", "/data"},
                 With([](UploadValues& v) {
                     // The same two options the other way round: now the folder comes last and
                     // replaces the stock file named before it.
                     v.stock = "/data/newest-sto*.txt";
                     v.delivery = "/data/newest-del*.txt";
                     v.openOrders = "/data/newest-ope*.txt";
                 })},
        WalkCase{"later_folder_overrides",
                 {"-d", "/a", "-sf", "/other/s.txt", "-d", "/b"},
                 With([](UploadValues& v) {
                     // The second -d replaces both the files found in /a and the stock file given
                     // in between.
                     v.stock = "/b/newest-sto*.txt";
                     v.delivery = "/b/newest-del*.txt";
                     v.openOrders = "/b/newest-ope*.txt";
                 })},
        WalkCase{"trailing_folder_searches_root", {"-d"}, With([](UploadValues& v) {
                     // Without a value the folder is empty, and the slash that joins it to the
                     // mask is all that remains in front: "" and "sto*.txt" give
                     // "/newest-sto*.txt".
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
    rows::Named());

TEST(Arguments, DropEmptyOnesSoLaterArgumentsMoveUp) {
    const char* argv[] = {"daily-upload", "-p", "", "-u", "x"};
    // The count includes the program name, which the result leaves out. Of the other four
    // arguments the empty one goes, and three remain.
    const std::vector<std::string> args = CommandLineArguments(5, argv);
    EXPECT_EQ(args, (std::vector<std::string>{"-p", "-u", "x"}));
    // With the empty argument gone, -p is followed by "-u" and takes it as the password. The x
    // left over is no option, so the user is not set.
    EXPECT_EQ(ReadCommandLine(args).Values(FakeNewest),
              With([](UploadValues& v) { v.password = "-u"; }));
}

TEST(Arguments, OnlyEmptyOnesLeaveNoArgumentsForInteractiveMode) {
    const char* argv[] = {"daily-upload", "", ""};
    // Arguments that are all empty must count as none, since an empty list is what leads to
    // interactive mode.
    EXPECT_TRUE(CommandLineArguments(3, argv).empty());
}

TEST(InitialValues, AreEmptyButThePortAndTheServiceAddress) {
    const UploadValues v = InitialUploadValues();
    EXPECT_EQ(v.proxyPort, "8080");
    EXPECT_TRUE(v.address.starts_with("http://"));
    EXPECT_TRUE(v.address.ends_with("/uploadmanager/ricevifile.asp"));
    // Compares with the length of the address without a host: a longer one must have something
    // between the scheme and the path.
    EXPECT_GT(v.address.size(), std::string("http:///uploadmanager/ricevifile.asp").size());
    // The joined text is empty only if each of the six members is, so one comparison covers them
    // all.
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
    // A null in the row becomes an empty string, so a variable that is unset and one that is empty
    // are the same here. No file or credentials folder is given, which leaves the variable as the
    // one other source.
    const UploadValues values =
        BatchValues(ReadCommandLine(c.args),
                    PasswordEnvironment{c.environment ? c.environment : ""}, FakeNewest);
    EXPECT_EQ(values.password, c.password);
    EXPECT_EQ(values.user, "U1");  // the rest of the walk is untouched
}

// What counts is that -p was given, not that it has a value: as the last argument it yields an
// empty password and the environment is not used. In "-u -p -u U1" the -p is the first -u's value,
// so the environment does supply the password, and the second -u sets the user to U1.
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
    rows::Named());

}  // namespace

namespace {

// The password's sources besides "-p", each a real file in a folder of the test's own.
struct SourceCase {
    const char* label;
    std::vector<std::string> args;          // besides "-u U1"
    std::string variable;                   // DAILY_UPLOAD_PASSWORD
    std::optional<std::string> file;        // what DAILY_UPLOAD_PASSWORD_FILE names holds
    std::optional<std::string> credential;  // $CREDENTIALS_DIRECTORY/password
    std::string password;
};

class PasswordSources : public testing::TestWithParam<SourceCase> {};

TEST_P(PasswordSources, AreTakenInTheirOrderAfterTheOption) {
    const SourceCase& c = GetParam();
    TempDir dir;
    std::filesystem::create_directory(dir.Path() + "/credentials");
    // The credentials folder is there in every row, even when it holds no password. The row
    // "none_of_them" thus shows that a credential missing from it means an empty password and no
    // failure.
    PasswordEnvironment env{c.variable, "", dir.Path() + "/credentials"};
    if (c.file) env.passwordFile = dir.Write("password-file", *c.file);
    if (c.credential) dir.Write("credentials/password", *c.credential);
    // The user comes first so that a row's lone -p remains the last argument and gets an empty
    // value.
    std::vector<std::string> args{"-u", "U1"};
    args.insert(args.end(), c.args.begin(), c.args.end());

    const UploadValues values = BatchValues(ReadCommandLine(args), env, FakeNewest);

    EXPECT_EQ(values.password, c.password);
    EXPECT_EQ(values.user, "U1");
}

// The longest first line accepted. The line end does not count: 4096 bytes and "\r\n" still give
// the whole password, while 4097 bytes are refused in the table of unreadable files.
const std::string kLongest(4096, 'x');

// A file's password is its first line without the line end. A carriage return is removed only in
// front of a line feed, so "p\rw\r" stays whole, as do blanks and quotes. A named file settles the
// matter even if its first line is empty: "\nsecond\n" gives an empty password and the credential
// is not tried.
INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordSources,
    testing::Values(
        SourceCase{"option_first", {"-p", "opt"}, "var", "file\n", "cred\n", "opt"},
        SourceCase{"variable_next", {}, "var", "file\n", "cred\n", "var"},
        SourceCase{"file_next", {}, "", "file\n", "cred\n", "file"},
        SourceCase{"credential_last", {}, "", std::nullopt, "cred\n", "cred"},
        SourceCase{"none_of_them", {}, "", std::nullopt, std::nullopt, ""},
        SourceCase{"file_with_crlf", {}, "", "pw\r\nsecond\r\n", std::nullopt, "pw"},
        SourceCase{"file_without_line_end", {}, "", "pw", std::nullopt, "pw"},
        SourceCase{"carriage_return_without_lf_stays", {}, "", "p\rw\r", std::nullopt, "p\rw\r"},
        SourceCase{
            "blanks_and_quotes_stay", {}, "", " \"p w\\$%' \n", std::nullopt, " \"p w\\$%' "},
        SourceCase{"empty_first_line", {}, "", "\nsecond\n", "cred\n", ""},
        SourceCase{"credential_with_crlf", {}, "", std::nullopt, "cred\r\n", "cred"},
        SourceCase{"line_of_the_longest_length", {}, "", kLongest + "\r\n", std::nullopt, kLongest},
        SourceCase{"longest_without_line_end", {}, "", kLongest, std::nullopt, kLongest},
        SourceCase{"only_a_line_end", {}, "", "\r\n", "cred\n", ""},
        SourceCase{"empty_option_value_still_wins", {"-p"}, "var", "file\n", std::nullopt, ""}),
    rows::Named());

TEST(PasswordSources, AreNotReadWhenTheOptionGivesThePassword) {
    TempDir dir;
    // The named file does not exist, so any attempt to read it would throw. Getting a password at
    // all shows that the file was left alone.
    const PasswordEnvironment env{"", dir.Path() + "/missing", ""};

    // The second list ends with the option, which is then given but empty. That must keep the file
    // from being read just as a real value does.
    const std::vector<std::string> given{"-p", "opt"}, givenEmpty{"-P"};

    EXPECT_EQ(BatchValues(ReadCommandLine(given), env, FakeNewest).password, "opt");
    EXPECT_EQ(BatchValues(ReadCommandLine(givenEmpty), env, FakeNewest).password, "");
}

// Each row builds its own sources, because the paths depend on a temporary folder that exists only
// once the test runs.
struct UnreadableCase {
    const char* label;
    // Makes the sources in `dir`; returns them and the message expected ("{dir}" for dir).
    std::function<PasswordEnvironment(const TempDir& dir)> make;
    std::string message;
};

class UnreadablePassword : public testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadablePassword, FailsNamingTheFileAndWhy) {
    TempDir dir;
    const PasswordEnvironment env = GetParam().make(dir);
    // The folder's name is not known when the table is written, so the mark in the expected
    // message is replaced by it here. The message can then be compared in full.
    const std::string expected = Filled(GetParam().message, {{"{dir}", dir.Path()}});

    const std::vector<std::string> args{"-u", "U1"};
    EXPECT_EQ(FailureOf([&] { BatchValues(ReadCommandLine(args), env, FakeNewest); }), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadablePassword,
    testing::Values(
        UnreadableCase{"missing_file",
                       [](const TempDir& dir) {
                           return PasswordEnvironment{"", dir.Path() + "/missing", ""};
                       },
                       "cannot read the password file {dir}/missing (DAILY_UPLOAD_PASSWORD_FILE): "
                       "No such file or directory"},
        UnreadableCase{"folder_as_file",
                       [](const TempDir& dir) {
                           // The path exists but is a folder, so the reason is the system's text
                           // for that and not the one for a missing file.
                           return PasswordEnvironment{"", dir.Path(), ""};
                       },
                       "cannot read the password file {dir} (DAILY_UPLOAD_PASSWORD_FILE): Is a "
                       "directory"},
        UnreadableCase{"missing_file_even_with_a_credential",
                       [](const TempDir& dir) {
                           // A usable credential lies ready, yet the missing file is still a
                           // failure. Once a file is named, falling back on another source would
                           // hide the mistake in its name.
                           dir.Write("password", "cred\n");
                           return PasswordEnvironment{"", dir.Path() + "/missing", dir.Path()};
                       },
                       "cannot read the password file {dir}/missing (DAILY_UPLOAD_PASSWORD_FILE): "
                       "No such file or directory"},
        UnreadableCase{"first_line_too_long",
                       [](const TempDir& dir) {
                           // One byte over the limit of 4096. The line end that follows does not
                           // make it acceptable.
                           return PasswordEnvironment{
                               "", dir.Write("long", std::string(4097, 'x') + "\r\n"), ""};
                       },
                       "cannot read the password file {dir}/long (DAILY_UPLOAD_PASSWORD_FILE): its "
                       "first line is longer than 4096 bytes"},
        UnreadableCase{
            "large_file_without_a_line_end",
            [](const TempDir& dir) {
                // Without any line end the whole file is its first line, so a large file given by
                // mistake fails in the same way as a line that is too long.
                return PasswordEnvironment{"", dir.Write("large", std::string(100000, 'x')), ""};
            },
            "cannot read the password file {dir}/large (DAILY_UPLOAD_PASSWORD_FILE): "
            "its first line is longer than 4096 bytes"},
        UnreadableCase{"credential_that_is_a_folder",
                       [](const TempDir& dir) {
                           // A missing credential is no failure, but one that is there and cannot
                           // be read is. The message gives its path without a variable, as the
                           // name "password" inside the folder is fixed.
                           std::filesystem::create_directory(dir.Path() + "/password");
                           return PasswordEnvironment{"", "", dir.Path()};
                       },
                       "cannot read the password credential {dir}/password: Is a directory"}),
    rows::Named());

// The proxy password for -ps USER@HOST takes the service password's routes under names of
// its own, and only when the proxy server asks for it.

// What the environment gave the send's target for the proxy; none when it was not asked.
struct AskedProxyPassword {
    // The outer optional tells whether the source was called at all, the inner one whether it
    // found a password. A single optional could not tell "not asked" from "asked, but nothing
    // found".
    std::optional<std::optional<std::string>> given;

    SendTarget TargetOf(const UploadValues& values, const PasswordEnvironment& proxyEnv) {
        const ProxyPasswordSource source = ProxyPasswordFrom(proxyEnv);
        // Stands between the target and the real source to note what was given. It holds
        // references to the local source and to this object, so it may be called only while the
        // target is being built.
        return SendTarget(values, [&](const ProxyServerParts& parts) {
            given = source(parts);
            return *given;
        });
    }
};

struct ProxySourceCase {
    const char* label;
    std::string proxyServer;                // -ps
    std::string variable;                   // DAILY_UPLOAD_PROXY_PASSWORD
    std::optional<std::string> file;        // what DAILY_UPLOAD_PROXY_PASSWORD_FILE names holds
    std::optional<std::string> credential;  // $CREDENTIALS_DIRECTORY/proxy-password
    bool asked;                             // whether the environment is read at all
    std::optional<std::string> password;
};

class ProxyPasswordSources : public testing::TestWithParam<ProxySourceCase> {};

TEST_P(ProxyPasswordSources, AreTakenInTheirOrderForAUserWithoutPassword) {
    const ProxySourceCase& c = GetParam();
    TempDir dir;
    std::filesystem::create_directory(dir.Path() + "/credentials");
    // The service's own password in every place: none of it is the proxy's.
    dir.Write("credentials/password", "service-credential\n");
    // All three service sources are filled, so a proxy password taken from the wrong place would
    // show as one of these texts. The variable comes first, hence the "service-variable" expected
    // below.
    const PasswordEnvironment env{"service-variable", dir.Write("service-file", "service-file\n"),
                                  dir.Path() + "/credentials"};
    // The same credentials folder as the service's; the last member selects the proxy's own names,
    // so "proxy-password" is read there and not "password".
    PasswordEnvironment proxyEnv{c.variable, "", dir.Path() + "/credentials", &kProxyPassword};
    if (c.file) proxyEnv.passwordFile = dir.Write("proxy-file", *c.file);
    if (c.credential) dir.Write("credentials/proxy-password", *c.credential);
    const std::vector<std::string> args{"-u", "U1", "-ps", c.proxyServer};

    const UploadValues values = BatchValues(ReadCommandLine(args), env, FakeNewest);
    AskedProxyPassword asked;
    const SendTarget target = asked.TargetOf(values, proxyEnv);

    EXPECT_EQ(asked.given.has_value(), c.asked);
    // Not asked and asked without result both become an empty optional here, which is why the line
    // above checks separately whether the source was called.
    EXPECT_EQ(asked.given.value_or(std::nullopt), c.password);
    // If the source gave a password, it must also have reached the target's proxy settings; having
    // been found is not enough.
    if (c.password) {
        EXPECT_EQ(target.Proxy().ProxyPassword, *c.password);
    }
    // The proxy's lookup must leave the values as they were: the service keeps its password, and
    // the proxy server text does not get the password written into it.
    EXPECT_EQ(values.password, "service-variable");
    EXPECT_EQ(values.proxyServer, c.proxyServer);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyPasswordSources,
    testing::Values(
        ProxySourceCase{"variable_first", "bob@proxy.lan", "var", "file\n", "cred\n", true, "var"},
        ProxySourceCase{"file_next", "bob@proxy.lan", "", "file\r\nsecond\n", "cred\n", true,
                        "file"},
        ProxySourceCase{"credential_last", "bob@proxy.lan", "", std::nullopt, "cred\r\n", true,
                        "cred"},
        ProxySourceCase{"none_of_them", "bob@proxy.lan", "", std::nullopt, std::nullopt, true,
                        std::nullopt},
        ProxySourceCase{"password_in_the_server_text", "bob:pw@proxy.lan", "var", "file\n",
                        "cred\n", false, std::nullopt},
        ProxySourceCase{"empty_password_in_the_server_text", "bob:@proxy.lan", "var", "file\n",
                        "cred\n", false, std::nullopt},
        ProxySourceCase{"no_user", "proxy.lan", "var", "file\n", "cred\n", false, std::nullopt}),
    rows::Named());

TEST(ProxyPasswordSources, AreNotReadWithoutAUserThatLacksOne) {
    TempDir dir;
    const PasswordEnvironment env{"svc", "", ""};
    // A file that does not exist, so reading it would throw and the check for no exception below
    // would fail.
    const PasswordEnvironment proxyEnv{"", dir.Path() + "/missing", "", &kProxyPassword};

    // The empty text stands for no proxy at all, which must not lead to a lookup either.
    for (const std::string server : {"proxy.lan", "bob:pw@proxy.lan", ""}) {
        const std::vector<std::string> args{"-ps", server};
        AskedProxyPassword asked;
        EXPECT_NO_THROW(
            asked.TargetOf(BatchValues(ReadCommandLine(args), env, FakeNewest), proxyEnv));
        EXPECT_FALSE(asked.given.has_value()) << server;
    }
}

TEST(ProxyPasswordSources, FailNamingTheProxyPasswordsFile) {
    TempDir dir;
    // A folder in the credential's place makes it present but unreadable, which the second check
    // below needs; the first gives no credentials folder and does not touch it.
    std::filesystem::create_directory(dir.Path() + "/proxy-password");
    const std::vector<std::string> args{"-ps", "bob@proxy.lan"};
    // Returns the failure's text so that both checks can compare it in full. The service password
    // comes from its variable, so the failure can only stem from the proxy's sources.
    const auto failure = [&](const PasswordEnvironment& proxyEnv) {
        try {
            SendTarget(
                BatchValues(ReadCommandLine(args), PasswordEnvironment{"svc", "", ""}, FakeNewest),
                ProxyPasswordFrom(proxyEnv));
        } catch (const UploadError& e) {
            // The kind is that of a password which cannot be read, not ProxyAuth: no proxy has
            // been spoken to yet.
            EXPECT_EQ(e.Kind(), FailureKind::Password);
            return std::string(e.what());
        }
        // Reached if nothing was thrown. The comparison then fails with this text in place of the
        // expected message.
        return std::string("no failure");
    };

    // The message says "proxy password" and names the proxy's variable, so a user with both
    // passwords set up can tell which file to correct.
    EXPECT_EQ(failure({"", dir.Path() + "/missing", "", &kProxyPassword}),
              "cannot read the proxy password file " + dir.Path() +
                  "/missing (DAILY_UPLOAD_PROXY_PASSWORD_FILE): No such file or directory");
    EXPECT_EQ(failure({"", "", dir.Path(), &kProxyPassword}),
              "cannot read the proxy password credential " + dir.Path() +
                  "/proxy-password: Is a directory");
}

}  // namespace
