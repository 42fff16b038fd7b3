// scripts/package and what it makes: the batch package without any Qt dependency, the
// window package depending on it, both unpacked into a scratch root and run from there;
// the desktop entry and the manual page checked by the tools that read them; the same
// bytes from a second build elsewhere.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/e2e/Fixtures.h"
#include "tests/e2e/InstalledTree.h"

namespace {

// Returns a lower-cased copy, so the dependency test can look for "qt" once and catch both
// "libqt6widgets6" and "libQt".
std::string Lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for bytes beyond ASCII.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A final line counts with or without its newline: "a\nb" and "a\nb\n" both give two lines, and
// empty text gives none.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines of `first` missing from `second` ("- ") and those of `second` missing from
// `first` ("+ ").
std::string LinesThatDiffer(const std::string& first, const std::string& second) {
    const std::vector<std::string> a = Lines(first), b = Lines(second);
    // Lines are compared as sets, so order and repetition do not show: "x y" against "x z", one
    // word a line, gives "- y" and "+ z".
    const std::set<std::string> inA(a.begin(), a.end()), inB(b.begin(), b.end());
    std::string shown;
    for (const std::string& line : a)
        if (!inB.contains(line)) shown += "- " + line + "\n";
    for (const std::string& line : b)
        if (!inA.contains(line)) shown += "+ " + line + "\n";
    return shown;
}

std::string Sha256(const std::string& path) {
    const std::string sum = RunProgram({"/usr/bin/sha256sum", "-b", path}).out;
    // sha256sum prints the digest, a space and then the file name. Cutting at the first space
    // drops the name, so files in different folders can be compared by digest alone.
    return sum.substr(0, sum.find(' '));
}

// Where two packages of the same name differ: their members' listings (modes, owners,
// times), the checksum of each file in them, and diffoscope's account when it is at hand.
std::string WhereTheyDiffer(const std::string& first, const std::string& second) {
    std::string shown =
        "dpkg-deb -c:\n" + LinesThatDiffer(RunProgram({"/usr/bin/dpkg-deb", "-c", first}).out,
                                           RunProgram({"/usr/bin/dpkg-deb", "-c", second}).out);
    // The -R option unpacks the control files along with the data, so a difference in either is
    // seen. The cd makes the printed paths relative; otherwise each line would differ by its
    // scratch folder. The null-separated names survive spaces, and the sort gives both lists the
    // same order.
    const auto sums = [](const std::string& deb, const TempDir& into) {
        RunProgram({"/usr/bin/dpkg-deb", "-R", deb, into.Path()});
        return RunProgram({"/bin/sh", "-c",
                           "cd \"$1\" && find . -type f -print0 | sort -z | xargs -0 sha256sum",
                           "sh", into.Path()})
            .out;
    };
    // Each package gets a folder of its own, since unpacking both into one would mix their files
    // before they are summed.
    TempDir a, b;
    shown += "sha256sum of each file:\n" + LinesThatDiffer(sums(first, a), sums(second, b));
    const std::string diffoscope = ToolPath("diffoscope");
    if (!diffoscope.empty()) {
        const std::string report =
            RunProgram({diffoscope, "--text", "-", first, second}, {}, std::chrono::minutes(5)).out;
        // Keeps a long report from flooding the test's output; substr returns a shorter one whole.
        shown += "diffoscope:\n" + report.substr(0, 20000);
    }
    return shown;
}

// The settings the build folder was configured with, as options that configure another
// folder the same way (the tests left out, which the packages do not hold).
std::vector<std::string> OptionsOf(const std::string& buildFolder) {
    // Reads the cache line by line and passes each setting on with its type. A cache that cannot
    // be opened gives an empty list.
    std::vector<std::string> options;
    std::ifstream cache(buildFolder + "/CMakeCache.txt");
    for (std::string line; std::getline(cache, line);) {
        // An entry has the form NAME:TYPE=VALUE. Only the first colon and the first equals sign
        // count, so a value may hold more of either.
        const auto colon = line.find(':'), equals = line.find('=');
        if (line.empty() || line.starts_with("#") || line.starts_with("//") ||
            colon == std::string::npos || equals == std::string::npos || equals < colon)
            continue;
        const std::string name = line.substr(0, colon);
        // For "CMAKE_BUILD_TYPE:STRING=Release" the colon is at 16 and the equals sign at 23, so
        // the type is the 6 characters from 17, "STRING".
        const std::string type = line.substr(colon + 1, equals - colon - 1);
        // INTERNAL and STATIC entries are CMake's own bookkeeping for one build folder, not
        // choices to carry over to another.
        if (type == "INTERNAL" || type == "STATIC" || name == "BUILD_TESTING") continue;
        // CMake's -D takes the NAME:TYPE=VALUE form as it stands, so the line needs no rewriting.
        options.push_back("-D" + line);
    }
    return options;
}

// Whether this process may give a child a host name of its own.
bool MayRenameTheHost() {
    // The checks run from cheap to costly, and the last one really tries it: root inside a
    // container may still be refused a new host name space.
    return ::geteuid() == 0 && HasTool("unshare") &&
           RunProgram({ToolPath("unshare"), "--uts", "true"}).exitCode == 0;
}

// Builds the packages once for the whole suite and shares them through static members: the two
// .deb paths, and one root with both unpacked, as on a system that has both installed. The tests
// read that root and put what they write into scratch folders of their own, so they can run in any
// order.
class Packages : public testing::Test {
  protected:
    // GoogleTest calls this once, before the first test of the suite. It runs in order: look for
    // the tools, build, find the packages by name, unpack them, open the tree to other users.
    static void SetUpTestSuite() {
        for (const char* tool :
             {"dpkg-deb", "dpkg-shlibdeps", "file", "desktop-file-validate", "man", "apt-get"}) {
            if (!HasTool(tool)) {
                // Returning here leaves the packages unbuilt. SetUp sees the text and skips each
                // test with it, so a machine without the tools reports skips and not failures.
                missing_ = std::string(tool) +
                           " is missing (scripts/setup test installs dpkg-dev, file, "
                           "desktop-file-utils and man-db)";
                return;
            }
        }
        out_ = new TempDir;
        // BUILD points the script at the folder this test was configured in. The second build
        // further down passes a fresh folder instead.
        const RunResult package =
            RunProgram({DAILY_UPLOAD_SOURCE_DIR "/scripts/package", out_->Path()},
                       {"BUILD=" DAILY_UPLOAD_BUILD_DIR}, std::chrono::minutes(10));
        ASSERT_EQ(package.exitCode, 0) << package.out << package.err;
        for (const std::string& name : Entries(out_->Path())) {
            // The underscore ends the package name in a .deb file name, so "daily-upload_" does
            // not match the window package, whose name goes on with "-window_".
            if (name.starts_with("daily-upload_") && name.ends_with(".deb"))
                batch_ = out_->Path() + "/" + name;
            if (name.starts_with("daily-upload-window_") && name.ends_with(".deb"))
                window_ = out_->Path() + "/" + name;
        }
        root_ = new TempDir;
        for (const std::string& deb : {batch_, window_}) {
            // window_ stays empty when the build makes no window package; the tests that can do
            // without it check for that as well.
            if (deb.empty()) continue;
            // The -x option only extracts the files: no maintainer script runs and the system's
            // package database stays as it was.
            const RunResult unpack = RunProgram({"/usr/bin/dpkg", "-x", deb, root_->Path()});
            ASSERT_EQ(unpack.exitCode, 0) << unpack.err;
        }
        // Done after both packages are unpacked so that it covers all their files. The upload test
        // runs the program from this tree as an unprivileged user, who has to reach it.
        OpenToEveryone(root_->Path());
    }
    static void TearDownTestSuite() {
        // Both pointers are null when a tool was missing, and deleting null does nothing. They are
        // reset afterwards so that a repeated run of the suite finds no dangling pointer.
        delete root_;
        delete out_;
        root_ = out_ = nullptr;
    }
    void SetUp() override {
        // A skip or a fatal failure in SetUp keeps the test body from running, so the tests may
        // take batch_ as set.
        if (!missing_.empty()) GTEST_SKIP() << missing_;
        ASSERT_FALSE(batch_.empty()) << "no daily-upload_*.deb";
    }
    // The value comes back with dpkg-deb's final newline, which is why the tests compare with
    // "daily-upload\n" and the like.
    static std::string Field(const std::string& deb, const std::string& field) {
        return RunProgram({"/usr/bin/dpkg-deb", "-f", deb, field}).out;
    }
    static std::string Contents(const std::string& deb) {
        return RunProgram({"/usr/bin/dpkg-deb", "-c", deb}).out;
    }
    // The path is given without a leading slash. root_ must be set, which holds in a test body
    // once SetUp has passed.
    static std::string At(const std::string& path) { return root_->Path() + "/" + path; }

    // These are static because GoogleTest makes a new Packages object for each test, while the
    // build is to happen once.
    static std::string missing_;
    static TempDir* out_;
    static TempDir* root_;
    static std::string batch_, window_;
};

std::string Packages::missing_;
TempDir* Packages::out_ = nullptr;
TempDir* Packages::root_ = nullptr;
std::string Packages::batch_, Packages::window_;

TEST_F(Packages, TheBatchPackageHoldsTheProgramAndNeedsNoQt) {
    const std::string files = Contents(batch_);
    for (const char* path : {"./usr/bin/daily-upload", "./usr/lib/daily-upload/installed",
                             "./usr/share/man/man1/daily-upload.1.gz",
                             "./usr/share/doc/daily-upload/examples/daily-upload.service",
                             "./usr/share/doc/daily-upload/examples/daily-upload.timer",
                             "./usr/share/doc/daily-upload/examples/daily-upload-alerts.yml",
                             "./usr/share/doc/daily-upload/copyright",
                             "./usr/share/doc/daily-upload/changelog.Debian.gz",
                             "./usr/share/bash-completion/completions/daily-upload"}) {
        // The newline after the path ties the match to the end of a listing line, so a longer name
        // that merely begins with this path does not count.
        EXPECT_NE(files.find(std::string(path) + "\n"), std::string::npos) << path << "\n" << files;
    }
    // The window's module and desktop entry belong to the other package; here they would bring in
    // what the batch package is meant to do without.
    EXPECT_EQ(files.find("daily-upload-window.so"), std::string::npos);
    EXPECT_EQ(files.find(".desktop"), std::string::npos);

    EXPECT_EQ(Field(batch_, "Package"), "daily-upload\n");
    const std::string depends = Field(batch_, "Depends");
    EXPECT_NE(depends.find("libc6"), std::string::npos) << depends;  // found by dpkg-shlibdeps
    EXPECT_NE(depends.find("libssl"), std::string::npos) << depends;
    EXPECT_NE(depends.find("libgssapi-krb5-2"), std::string::npos) << depends;  // Negotiate
    EXPECT_EQ(Lower(depends).find("qt"), std::string::npos) << depends;
    EXPECT_EQ(Field(batch_, "Recommends"), "ca-certificates\n");  // for https
}

TEST_F(Packages, CarryTheSourcesVersionWhichTheProgramShows) {
    const std::string version = VersionOfTheSources();
    ASSERT_FALSE(version.empty());

    // The "-1" is the Debian revision after the upstream version: sources at 1.2.3 give
    // "1.2.3-1\n" here, while the program itself shows just 1.2.3.
    EXPECT_EQ(Field(batch_, "Version"), version + "-1\n");
    if (!window_.empty()) {
        EXPECT_EQ(Field(window_, "Version"), version + "-1\n");
    }
    EXPECT_EQ(RunProgram({At("usr/bin/daily-upload"), "--version"}).out,
              "daily-upload " + version + "\n");
    TempDir scratch;
    // The changelog is unpacked to a file because dpkg-parsechangelog is given a file name with
    // -l. Both paths reach the shell as "$1" and "$2", so no character in them is read as shell
    // syntax.
    const RunResult changelog = RunProgram(
        {"/bin/sh", "-c", "gzip -dc \"$1\" >\"$2\" && dpkg-parsechangelog -l \"$2\" -S Version",
         "sh", At("usr/share/doc/daily-upload/changelog.Debian.gz"),
         scratch.Path() + "/changelog"});
    EXPECT_EQ(changelog.out, version + "-1\n") << changelog.err;
}

TEST_F(Packages, NameAMaintainerThatIsNoLocalAddress) {
    const std::string maintainer = Field(batch_, "Maintainer");
    // A maintainer is written as "Name <address>"; the space before the bracket shows that a name
    // comes first.
    EXPECT_NE(maintainer.find(" <"), std::string::npos) << maintainer;
    EXPECT_EQ(maintainer.find("localhost"), std::string::npos) << maintainer;
    // rfind with position 0 can match only at the very start, so the result is 0 exactly when the
    // file begins with this line.
    EXPECT_EQ(
        ReadFile(At("usr/share/doc/daily-upload/copyright"))
            .rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n",
                   0),
        0u);
}

TEST_F(Packages, LintianFindsNoErrorOrWarning) {
    const std::string lintian = ToolPath("lintian");
    if (lintian.empty()) GTEST_SKIP() << "lintian is missing (scripts/setup test installs it)";
    // A tag display limit of 0 makes lintian print each occurrence of a tag, where it would
    // otherwise cut a long series short.
    std::vector<std::string> check{lintian, "--display-info", "--tag-display-limit", "0", batch_};
    if (!window_.empty()) check.push_back(window_);

    const RunResult run = RunProgram(check, {}, std::chrono::minutes(5));

    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        // Lines of information ("I: ") may appear and do not fail the test by themselves.
        EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ")) << line;
#ifdef DAILY_UPLOAD_HARDENED  // not under the sanitizers, which leave the flags out
        // Hardening tags fail the test at whatever level lintian reports them, information
        // included.
        EXPECT_EQ(line.find("hardening-"), std::string::npos) << line;  // dpkg-buildflags
#endif
    }
}

TEST_F(Packages, OverrideLintianOnlyWithAReason) {
    for (const std::string name : {"daily-upload", "daily-upload-window"}) {
        const std::string overrides = ReadFile(At("usr/share/lintian/overrides/" + name));
        if (name == "daily-upload-window" && window_.empty()) continue;
        std::istringstream lines(overrides);
        std::string previous;
        // The assignment to previous sits in the loop's step, so it runs after a continue too.
        // That is how a comment line, skipped by the body, is still known when the override below
        // it is checked.
        for (std::string line; std::getline(lines, line); previous = line) {
            if (line.empty() || line.starts_with("#")) continue;
            EXPECT_TRUE(line.starts_with(name + ": ")) << line;
            // The reason must stand on the line directly above. Of two overrides in a row the
            // second fails, because its previous line is an override and not a comment.
            EXPECT_TRUE(previous.starts_with("# ") && previous.size() > 10) << line;
        }
    }
}

#ifdef DAILY_UPLOAD_HAS_WINDOW
TEST_F(Packages, TheWindowPackageHoldsTheModuleAndDependsOnTheBatchPackage) {
    ASSERT_FALSE(window_.empty()) << "no daily-upload-window_*.deb";
    const std::string files = Contents(window_);
    for (const char* path : {"./usr/lib/daily-upload/daily-upload-window.so",
                             "./usr/share/applications/daily-upload.desktop",
                             "./usr/share/icons/hicolor/scalable/apps/daily-upload.svg"}) {
        EXPECT_NE(files.find(std::string(path) + "\n"), std::string::npos) << path << "\n" << files;
    }
    // dpkg refuses to let two packages own the same file, so the program has to stay in the batch
    // package alone.
    EXPECT_EQ(files.find("./usr/bin/daily-upload"), std::string::npos);

    const std::string depends = Field(window_, "Depends");
    // Looks for an exact "=" dependency and compares the first three characters of the version:
    // "1.2.3-1\n" becomes "daily-upload (= 1.2".
    EXPECT_NE(depends.find("daily-upload (= " + Field(batch_, "Version").substr(0, 3)),
              std::string::npos)
        << depends;
    EXPECT_NE(depends.find("libqt6widgets6"), std::string::npos) << depends;
}

TEST_F(Packages, UnpackedTheProgramFindsItsWindow) {
    UnprivilegedHome home;
    EXPECT_TRUE(ShowsTheWindowFrom(At("usr/bin/daily-upload"),
                                   At("usr/lib/daily-upload/daily-upload-window.so"), home));
}

TEST_F(Packages, TheDesktopEntryIsValid) {
    const RunResult check = RunProgram(
        {"/usr/bin/desktop-file-validate", At("usr/share/applications/daily-upload.desktop")});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    // The validator can print warnings or hints and still exit with 0, so its silence is checked
    // separately.
    EXPECT_EQ(check.out + check.err, "");
    EXPECT_NE(
        ReadFile(At("usr/share/applications/daily-upload.desktop")).find("\nExec=daily-upload\n"),
        std::string::npos);  // no file argument: arguments would mean batch mode
}
#endif

TEST_F(Packages, UnpackedTheProgramUploadsAsAPlainUserWithItsLogInTheStateFolder) {
    Receiver receiver("demo", "pw");
    DailyFiles files;
    // The program runs as another user below, who must be able to read the files to be uploaded.
    OpenToEveryone(files.dir.Path());
    UnprivilegedHome home;

    const RunResult run = RunUnprivileged({At("usr/bin/daily-upload"), "-a", receiver.Url(), "-u",
                                           "demo", "-p", "pw", "-d", files.dir.Path()},
                                          home);

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(ReadFile(home.StateLog()).starts_with("OK\r\n"));
    // Checked after the run: the program has left no log or other file beside itself.
    EXPECT_EQ(Entries(At("usr/bin")), std::vector<std::string>{"daily-upload"});
}

// Whether or not an earlier build is installed on this machine: a new install, an upgrade
// over an earlier one ("Inst daily-upload [old] (new ..."), or a reinstall of this one.
TEST_F(Packages, InstallOnThisSystemWithTheirDependenciesMet) {
    // With -s apt-get only plans. Without --reinstall it would plan nothing, and print no "Inst"
    // line, where this same version is already installed.
    std::vector<std::string> install{"/usr/bin/apt-get", "-s", "install", "--reinstall", batch_};
    if (!window_.empty()) install.push_back(window_);

    const RunResult simulated = RunProgram(install);  // resolves, installs nothing

    EXPECT_EQ(simulated.exitCode, 0) << simulated.out << simulated.err;
    // Finds the package's "Inst" line and tells whether the version to be installed is the one in
    // the given file. Without such a line the answer is false.
    const auto installs = [&](const std::string& package, const std::string& deb) {
        const std::string field = Field(deb, "Version");
        // Drops the newline that Field leaves at the end.
        const std::string version = field.substr(0, field.size() - 1);
        std::istringstream lines(simulated.out);
        for (std::string line; std::getline(lines, line);) {
            // The space after the name keeps "daily-upload" from matching the line of
            // "daily-upload-window".
            if (!line.starts_with("Inst " + package + " ")) continue;
            // The 6 is "Inst " and the space after the name. "Inst daily-upload [1.0-1] (1.1-1
            // ..." leaves "[1.0-1] (1.1-1 ...", and a new install leaves "(1.1-1 ...".
            const std::string rest = line.substr(6 + package.size());
            const auto open = rest.find('(');
            // The bracket must come first or follow an old version in square brackets. The space
            // after the version keeps 1.1-1 from matching 1.1-10.
            return open != std::string::npos && (open == 0 || rest.starts_with("[")) &&
                   rest.substr(open + 1).starts_with(version + " ");
        }
        return false;
    };
    EXPECT_TRUE(installs("daily-upload", batch_)) << simulated.out;
    if (!window_.empty()) {
        EXPECT_TRUE(installs("daily-upload-window", window_)) << simulated.out;
    }
    // "Remv" lines name packages apt would remove; installing these must not push out others.
    EXPECT_EQ(simulated.out.find("\nRemv "), std::string::npos) << simulated.out;
}

TEST_F(Packages, TheBatchPackageAloneSaysTheWindowIsNotInstalled) {
    // A root of its own is needed, because the shared one holds the window's module too and the
    // program would find it.
    TempDir alone;
    ASSERT_EQ(RunProgram({"/usr/bin/dpkg", "-x", batch_, alone.Path()}).exitCode, 0);
    OpenToEveryone(alone.Path());
    UnprivilegedHome home;
    // The offscreen platform lets Qt do without a display, so the missing module is what the
    // program reports, on a desktop or a build server alike.
    const std::vector<std::string> desktop{"QT_QPA_PLATFORM=offscreen", "HOME=" + home.Path()};

    const RunResult run =
        RunProgram({alone.Path() + "/usr/bin/daily-upload"}, ClearedEnvironment(desktop));

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "daily-upload: the window is not installed (install daily-upload-window): " +
                           alone.Path() +
                           "/usr/lib/daily-upload/daily-upload-window.so not found\n");
}

// Built once more from the same sources and settings in another folder, later, in a time
// zone fourteen hours ahead, with a umask that keeps everything from others and, where
// the tests may, on a host of another name: the packages are the same bytes, and none of
// their files names the folders they were built in.
TEST_F(Packages, BuiltAgainElsewhereAreTheSameBytes) {
#ifdef DAILY_UPLOAD_SANITIZE
    GTEST_SKIP() << "the sanitizers' packages are for tests only: built again in the release build";
#endif
    TempDir again;
    const std::string build = again.Path() + "/build", out = again.Path() + "/packages";
    // The word "sh" fills $0, and what is appended to the command becomes "$@". The shell sets the
    // umask and then exec replaces it with the script, which inherits that umask.
    std::vector<std::string> command{"/bin/sh", "-c", "umask 077 && exec \"$@\"", "sh"};
    if (MayRenameTheHost()) {
        // The new name holds only inside the name space unshare makes, so the machine running the
        // tests keeps its own.
        command = {ToolPath("unshare"),
                   "--uts",
                   "/bin/sh",
                   "-c",
                   "hostname another-builder && umask 077 && exec \"$@\"",
                   "sh"};
    }
    // Behind the other tests, which may be running beside it.
    command.insert(command.end(), {"/usr/bin/nice", "-n", "10"});
    command.push_back(DAILY_UPLOAD_SOURCE_DIR "/scripts/package");
    command.push_back(out);
    // The build folder is new and has no cache, so the settings of the first build must be handed
    // over or the packages could differ for that reason alone.
    for (const std::string& option : OptionsOf(DAILY_UPLOAD_BUILD_DIR)) command.push_back(option);

    // POSIX time zones count the hours to add to reach UTC, so "AHEAD-14" means fourteen hours
    // ahead of it and not behind.
    const RunResult package =
        RunProgram(command, {"BUILD=" + build, "TZ=AHEAD-14"}, std::chrono::minutes(15));

    ASSERT_EQ(package.exitCode, 0) << package.out << package.err;
    for (const std::string& first : {batch_, window_}) {
        if (first.empty()) continue;
        // The second build must give the same file name as well, version and architecture
        // included.
        const std::string second = out + "/" + std::filesystem::path(first).filename().string();
        ASSERT_TRUE(std::filesystem::exists(second)) << second << "\n" << package.out;
        // GoogleTest evaluates the message only when the comparison fails, so the unpacking and
        // diffoscope cost nothing when the packages are equal.
        EXPECT_EQ(Sha256(first), Sha256(second)) << first << " and " << second << " differ:\n"
                                                 << WhereTheyDiffer(first, second);
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_->Path())) {
        if (!entry.is_regular_file()) continue;
        const std::string bytes = ReadFile(entry.path().string());
        for (const std::string folder : {DAILY_UPLOAD_SOURCE_DIR, DAILY_UPLOAD_BUILD_DIR}) {
            // The slash added to the folder avoids a false match on a longer name: "/src/app/" is
            // not found in "/src/app-data/x".
            EXPECT_EQ(bytes.find(folder + "/"), std::string::npos)
                << entry.path() << " names " << folder;
        }
    }
}

TEST_F(Packages, TheManualPageRendersWithoutWarnings) {
    // The fixed width, locale and pager make the output the same on each machine. The width
    // matters to the phrases below, which are found only when they are not broken across two
    // lines.
    const RunResult page =
        RunProgram({"/usr/bin/man", "--warnings", "-l", At("usr/share/man/man1/daily-upload.1.gz")},
                   {"MANPAGER=cat", "PAGER=cat", "MANWIDTH=80", "LC_ALL=C.UTF-8"});

    EXPECT_EQ(page.exitCode, 0) << page.err;
    // man can report warnings on the error stream and still exit with 0, so both are checked.
    EXPECT_EQ(page.err, "");
    for (const char* text :
         {"DAILY-UPLOAD(1)", "SYNOPSIS", "-sf file", "-pp port", "--version",
          "DAILY_UPLOAD_PASSWORD", "DAILY_UPLOAD_PASSWORD_FILE", "CREDENTIALS_DIRECTORY",
          "DAILY_UPLOAD_LOG", "JOURNAL_STREAM", "EXIT STATUS", "daily-upload.log", "30 seconds",
          "120 seconds", "300 seconds", "open for writing", "/uploadmanager/ricevifile.asp",
          "unknown long option", "EnvironmentFile="}) {
        EXPECT_NE(page.out.find(text), std::string::npos) << text;
    }
}

}  // namespace
