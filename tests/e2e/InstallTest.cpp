// The program as `cmake --install` lays it out under a prefix, run by a user who cannot
// write beside it: the log goes to that user's state folder, the window module is found.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>

#include "tests/e2e/Fixtures.h"
#include "tests/e2e/InstalledTree.h"
#include "tests/support/Replies.h"
#include "tests/support/Rows.h"
#include "tests/support/ScriptServer.h"

namespace {

using rows::PrintTo;

// The tree is installed once per suite and shared by its tests through a static pointer, so a test
// must leave it as it found it. InstalledCompletion inherits the set-up and tear-down but is a
// suite of its own: it installs again, into a new folder.
class Installed : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        prefix_ = new TempDir;
        const RunResult install = RunProgram(
            {DAILY_UPLOAD_CMAKE, "--install", DAILY_UPLOAD_BUILD_DIR, "--prefix", prefix_->Path()});
        ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
        // Some tests run the program as nobody, who could not otherwise be sure to enter the
        // temporary folder or read what was installed there.
        OpenToEveryone(prefix_->Path());
    }
    static void TearDownTestSuite() {
        delete prefix_;
        prefix_ = nullptr;
    }
    static std::string At(const std::string& path) { return prefix_->Path() + "/" + path; }

    static TempDir* prefix_;
};

TempDir* Installed::prefix_ = nullptr;

TEST_F(Installed, LaysOutTheProgramItsModuleManualDesktopEntryAndExamples) {
    for (const char* path :
         {"bin/daily-upload", "lib/daily-upload/installed", "share/man/man1/daily-upload.1.gz",
          "share/doc/daily-upload/examples/daily-upload.service",
          "share/doc/daily-upload/examples/daily-upload.timer",
          "share/doc/daily-upload/examples/crontab",
          "share/doc/daily-upload/examples/daily-upload-alerts.yml",
          "share/doc/daily-upload/copyright", "share/bash-completion/completions/daily-upload"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(At(path))) << path;
    }
#ifdef DAILY_UPLOAD_HAS_WINDOW
    for (const char* path :
         {"lib/daily-upload/daily-upload-window.so", "share/applications/daily-upload.desktop",
          "share/icons/hicolor/scalable/apps/daily-upload.svg"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(At(path))) << path;
    }
#endif
    EXPECT_EQ(Entries(At("bin")), std::vector<std::string>{"daily-upload"});
}

TEST_F(Installed, RunByAPlainUserKeepsItsLogInTheStateFolderAndNothingBesideItself) {
    Receiver receiver("demo", "pw");
    DailyFiles files;
    // The sender may be nobody, who must be able to enter this folder and read the files in it.
    OpenToEveryone(files.dir.Path());
    UnprivilegedHome home;
    // Taken before the run, so that the comparison below shows whether the run added or removed a
    // name in bin.
    const std::vector<std::string> before = Entries(At("bin"));

    const RunResult run = RunUnprivileged({At("bin/daily-upload"), "-a", receiver.Url(), "-u",
                                           "demo", "-p", "pw", "-d", files.dir.Path()},
                                          home);

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(ReadFile(home.StateLog()).starts_with("OK\r\n")) << ReadFile(home.StateLog());
    EXPECT_EQ(ReadFile(receiver.Saved().Path() + "/stock"), files.stockBytes);
    EXPECT_EQ(Entries(At("bin")), before);
    EXPECT_FALSE(std::filesystem::exists(At("lib/daily-upload/daily-upload.log")));
    struct stat folder {};
    ASSERT_EQ(::stat((home.Path() + "/.local/state/daily-upload").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);  // the replies are the user's own
    // Only root can switch to nobody; otherwise the program runs as the tests' own user and there
    // is no change of owner to check.
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        EXPECT_EQ(folder.st_uid, nobody->pw_uid);  // it did run as nobody
    }
}

TEST_F(Installed, HelpShowsTheLogInTheStateFolder) {
    UnprivilegedHome home;

    const RunResult run = RunUnprivileged({At("bin/daily-upload"), "--help"}, home);

    EXPECT_EQ(run.exitCode, 0);
    // The line breaks on both sides make the whole line match, so a longer path or text after it
    // fails.
    EXPECT_NE(run.out.find("\nReply log: " + home.StateLog() + "\n"), std::string::npos) << run.out;
    EXPECT_FALSE(std::filesystem::exists(home.Path() + "/.local"));  // help creates nothing
}

TEST_F(Installed, ACopyOfTheProgramElsewhereKeepsItsLogBesideItself) {
    ScriptServer server(Script::Answer(kOk));
    DailyFiles files;
    TempDir elsewhere;
    const std::string copy = elsewhere.Path() + "/daily-upload";
    std::filesystem::copy_file(At("bin/daily-upload"), copy);
    ::chmod(copy.c_str(), 0755);

    // HOME is the copy's own folder, so a log kept in the state folder would also land in this
    // temporary folder, under .local, where the last check would find it.
    const RunResult run = RunProgram({copy, "-a", server.Address("/upload"), "-sf", files.stock,
                                      "-df", files.delivery, "-of", files.openOrders},
                                     ClearedEnvironment({"HOME=" + elsewhere.Path()}));

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(elsewhere.Path() + "/daily-upload.log"), "OK");
    EXPECT_FALSE(std::filesystem::exists(elsewhere.Path() + "/.local"));
}

#ifdef DAILY_UPLOAD_HAS_WINDOW
TEST_F(Installed, FindsItsWindowModuleUnderLib) {
    UnprivilegedHome home;
    EXPECT_TRUE(ShowsTheWindowFrom(At("bin/daily-upload"),
                                   At("lib/daily-upload/daily-upload-window.so"), home));
}
#endif

// The documents link the service example instead of copying it: the one an administrator
// copies is the one the install lays out, and no document holds a stale copy of its lines.
TEST_F(Installed, TheDocumentsLinkTheServiceExampleInsteadOfCopyingIt) {
    const std::string source = DAILY_UPLOAD_SOURCE_DIR;
    const std::string unit = ReadFile(source + "/packaging/examples/daily-upload.service");
    ASSERT_FALSE(unit.empty());
    EXPECT_EQ(ReadFile(At("share/doc/daily-upload/examples/daily-upload.service")), unit);

    std::string documents = ReadFile(source + "/README.md");
    for (const std::string& name : Entries(source + "/docs"))
        if (name.ends_with(".md")) documents += ReadFile(source + "/docs/" + name);
    // Two forms of one link: README.md lies at the top of the sources, the other documents one
    // folder down in docs. The opening bracket is part of each search, so the second form cannot
    // pass for the first.
    EXPECT_NE(documents.find("(packaging/examples/daily-upload.service)"), std::string::npos);
    EXPECT_NE(documents.find("(../packaging/examples/daily-upload.service)"), std::string::npos);
    std::size_t lines = 0;
    for (std::size_t at = 0, end; (end = unit.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = unit.substr(at, end - at);
        if (line.empty() || line.front() == '#') continue;
        ++lines;
        // Only a whole line counts as a copy; a directive named within a sentence is allowed.
        EXPECT_EQ(documents.find("\n" + line + "\n"), std::string::npos) << line;
    }
    // Guards the loop itself: a unit with nothing but comments would get through it without a
    // single check.
    EXPECT_GT(lines, 10u);
}

TEST_F(Installed, TheServiceExampleIsValidAndWellHardened) {
    const std::string analyze = ToolPath("systemd-analyze");
    if (analyze.empty())
        GTEST_SKIP() << "systemd-analyze is missing (scripts/setup test installs systemd)";
    const std::string unit = At("share/doc/daily-upload/examples/daily-upload.service");

    const RunResult verify = RunProgram({analyze, "verify", "--man=no", unit});
    const RunResult security = RunProgram({analyze, "security", "--offline=true", unit});

    // The program is not installed where the unit names it; everything else must parse.
    for (const char* complaint : {"Unknown", "Failed", "ignoring", "Invalid"})
        EXPECT_EQ((verify.out + verify.err).find(complaint), std::string::npos)
            << verify.out << verify.err;
    EXPECT_EQ(verify.out.find("Restart="), std::string::npos);
    const std::string overall = "Overall exposure level for daily-upload.service: ";
    const auto at = security.out.find(overall);
    // Without this stop, npos plus the label's length would wrap round to a small offset, and the
    // number would be read from the wrong place.
    ASSERT_NE(at, std::string::npos) << security.out << security.err;
    // stod stops at the first character that is no part of the number: "2.1 OK" gives 2.1. Text
    // without a number makes it throw, which fails the test too.
    const double exposure = std::stod(security.out.substr(at + overall.size()));
    EXPECT_LE(exposure, 2.5) << security.out;
    // A restart could send data the service has accepted a second time.
    EXPECT_EQ(ReadFile(unit).find("\nRestart="), std::string::npos);
}

// The routes the example leaves commented out (the proxy's password, a Kerberos keytab) are
// valid as they stand once an administrator takes them in.
TEST_F(Installed, TheServiceExamplesCommentedRoutesAreValidWhenTakenIn) {
    const std::string analyze = ToolPath("systemd-analyze");
    if (analyze.empty())
        GTEST_SKIP() << "systemd-analyze is missing (scripts/setup test installs systemd)";
    std::istringstream lines(ReadFile(At("share/doc/daily-upload/examples/daily-upload.service")));
    std::string unit;
    std::vector<std::string> taken;
    for (std::string line; std::getline(lines, line);) {
        // "#Name=value": a directive, where prose has a blank after the "#".
        const std::size_t equals = line.find('=');
        // In "#Name=value" the equals sign is at 5 and characters 1 to 4 are letters, so the line
        // is taken in. "# Name=value" fails at its blank, and so does "#Some words=x", as only
        // letters may stand before the equals sign.
        if (line.starts_with("#") && line.size() > 1 && std::isupper(line[1]) &&
            equals != std::string::npos &&
            std::all_of(line.begin() + 1, line.begin() + equals, ::isalpha)) {
            line.erase(0, 1);
            taken.push_back(line);
        }
        // Every line is kept, changed or not, so a directive taken in stays in the section where
        // the example has it.
        unit += line + "\n";
    }
    // Without this the unit could be the unchanged example, and the check below would prove
    // nothing about the commented lines.
    ASSERT_GE(taken.size(), 3u) << unit;
    TempDir copy;

    // The copy keeps a name ending in .service, from which systemd tells the type of a unit.
    const RunResult verify =
        RunProgram({analyze, "verify", "--man=no", copy.Write("daily-upload.service", unit)});

    for (const char* complaint : {"Unknown", "Failed", "ignoring", "Invalid"})
        EXPECT_EQ((verify.out + verify.err).find(complaint), std::string::npos)
            << verify.out << verify.err;
}

struct CompletionCase {
    const char* label;
    std::vector<std::string> words;  // after the program's name; the last one is completed
    // Must be listed in byte order, as the test sorts what bash printed before it compares:
    // "--version" comes before "-a", since "-" sorts before letters.
    std::vector<std::string> offered;
};

// The completion as the install lays it out (a prefix of its own, like the other tests here).
class InstalledCompletion : public Installed, public testing::WithParamInterface<CompletionCase> {};

TEST_P(InstalledCompletion, OffersTheOptionsAFileOrAFolderWhereTheWalkWantsThem) {
    const CompletionCase& c = GetParam();
    TempDir here;
    // One file and one folder tell the cases apart: where a file is wanted both are offered, as a
    // folder may lead to one; where a folder is wanted, only "outgoing" is.
    here.Write("sto1.txt", "");
    std::filesystem::create_directory(here.Path() + "/outgoing");
    // As bash does on Tab: the function the completion names, with the words so far.
    const std::string script =
        "cd \"$1\" && source \"$2\" && shift 2 || exit 2\n"
        "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1))\n"
        "function=$(complete -p daily-upload | sed -n 's/.* -F \\([^ ]*\\) .*/\\1/p')\n"
        "\"$function\" daily-upload \"${COMP_WORDS[COMP_CWORD]}\" "
        "\"${COMP_WORDS[COMP_CWORD-1]}\" || exit 3\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    // After the script, bash takes "bash" as $0, the folder as $1 and the completion as $2; the
    // shift leaves the program's name and the words. With the words "-u" and "" that makes three,
    // so COMP_CWORD is 2 and the word before it is "-u". Exit code 2 means the folder or the
    // completion could not be opened, 3 that the function failed. The start-up files are left out,
    // so a user's own settings play no part.
    std::vector<std::string> argv{
        "/bin/bash",   "--norc",
        "--noprofile", "-c",
        script,        "bash",
        here.Path(),   At("share/bash-completion/completions/daily-upload"),
        "daily-upload"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());

    const RunResult run = RunProgram(argv);

    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> offered;
    std::istringstream lines(run.out);
    // printf prints one empty line even when COMPREPLY is empty, so empty lines are dropped; the
    // cases that expect no offer rely on it.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) offered.push_back(line);
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, c.offered);
}

// Compared whole and in sorted order: an option added to the completion must be added here too, at
// its sorted place.
const std::vector<std::string> kEveryOption{"--ca-file", "--check",   "--help",  "--json",
                                            "--max-age", "--metrics", "--retry", "--retry-delay",
                                            "--summary", "--version", "-a",      "-d",
                                            "-df",       "-of",       "-p",      "-pp",
                                            "-ps",       "-sf",       "-u"};

// Options in capitals check that case does not matter. In a_value_is_no_option, "-d" is the value
// of "-u", so the empty word after it is open to every option; a completion that looked only at
// the word before would offer folders. "-s" brings "-sf" but not "--summary", whose second
// character is another dash.
INSTANTIATE_TEST_SUITE_P(
    Table, InstalledCompletion,
    testing::Values(
        CompletionCase{"every_option", {"-"}, kEveryOption},
        CompletionCase{"by_its_start", {"-s"}, {"-sf"}},
        CompletionCase{"long_ones", {"--v"}, {"--version"}},
        CompletionCase{"long_ones_of_unattended_runs", {"--re"}, {"--retry", "--retry-delay"}},
        CompletionCase{"nothing_for_a_number", {"-u", "U1", "--RETRY", ""}, {}},
        CompletionCase{"options_after_a_number", {"--max-age", "20", "-s"}, {"-sf"}},
        CompletionCase{
            "a_file_after_a_file_option", {"-u", "U1", "-SF", ""}, {"outgoing", "sto1.txt"}},
        CompletionCase{"a_folder_after_d", {"-d", ""}, {"outgoing"}},
        CompletionCase{"a_file_after_metrics", {"--METRICS", ""}, {"outgoing", "sto1.txt"}},
        CompletionCase{
            "options_after_the_metrics_file", {"--metrics", "m.prom", "--j"}, {"--json"}},
        CompletionCase{"a_file_after_ca_file", {"--CA-File", ""}, {"outgoing", "sto1.txt"}},
        CompletionCase{"options_after_a_ca_file", {"--ca-file", "ca.pem", "-s"}, {"-sf"}},
        CompletionCase{"nothing_for_a_user_code", {"-u", ""}, {}},
        CompletionCase{"a_value_is_no_option", {"-u", "-d", ""}, kEveryOption}),
    rows::Named());

}  // namespace
