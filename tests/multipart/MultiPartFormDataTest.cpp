/*
 * Checks the multipart/form-data body that an upload stream builds: its boundary, the exact bytes
 * and sizes of text and file parts, and the failures of files that cannot be opened, change or
 * cannot be read. The body tests build the stream on a fixed clock, so the boundary is known
 * beforehand, add parts and compare the flattened bytes with a literal. FinishBody comes after the
 * last part and adds the closing delimiter; tests that leave it out look at the bare parts. The
 * files are real ones in a temporary folder, since the stream holds them open and keeps writers
 * out.
 */
#include "multipart/MultiPartFormData.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <regex>
#include <string>
#include <thread>

#include "common/UploadError.h"
#include "tests/support/BodyBytes.h"
#include "tests/support/Failure.h"
#include "tests/support/Placeholders.h"
#include "tests/support/Rows.h"
#include "tests/support/TempDir.h"

namespace {

// 2019-06-23 14:29:05.078 in local time, whatever the machine's time zone.
WallClock::time_point June23() {
    // The tm fields count years from 1900 and months from 0, so 5 is June. A tm has no field for
    // fractions of a second, which is why the 78 milliseconds are added to the converted time.
    std::tm local{};
    local.tm_year = 2019 - 1900;
    local.tm_mon = 5;
    local.tm_mday = 23;
    local.tm_hour = 14;
    local.tm_min = 29;
    local.tm_sec = 5;
    // A negative value makes mktime work out whether daylight saving applies on that day. A fixed
    // 0 or 1 could shift the hour in some time zones, and the boundary would then no longer read
    // 14.
    local.tm_isdst = -1;
    return WallClock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(78);
}

// The digits are month, day, two-digit year, hour, minute, second and milliseconds: 06 23 19 14 29
// 05 078. With the 27 hyphens the boundary is 42 characters long, a length the size checks below
// count on.
const std::string kB = std::string(27, '-') + "062319142905078";

TEST(Boundary, IsTwentySevenHyphensAndTheClockAsFifteenDigits) {
    TMultiPartFormDataStream body(June23);
    EXPECT_EQ(body.Boundary(), kB);
    EXPECT_EQ(body.ContentTypeValue(), "multipart/form-data; boundary=" + kB);
}

TEST(Boundary, FromTheSystemClockHasTheShapeAndDiffersAcrossMilliseconds) {
    TMultiPartFormDataStream first;
    // The last three digits are milliseconds, so two streams made within the same millisecond
    // would get the same boundary. Three milliseconds are enough to move the clock on.
    usleep(3000);
    TMultiPartFormDataStream second;
    for (const auto* body : {&first, &second}) {
        EXPECT_TRUE(std::regex_match(body->Boundary(), std::regex("-{27}[0-9]{15}")))
            << body->Boundary();
    }
    EXPECT_NE(first.Boundary(), second.Boundary());
}

// One-digit values show a missing zero at once: month 01, day 02, year 01, hour 03, minute 04,
// second 05 and milliseconds 006, the last padded to three digits instead of two.
TEST(Boundary, PadsEveryFieldWithZeros) {
    EXPECT_EQ(TMultiPartFormDataStream::FormatBoundary({2001, 1, 2, 3, 4, 5, 6}),
              std::string(27, '-') + "010201030405006");
}

TEST(Body, WithNoPartsIsOnlyTheClosingDelimiter) {
    TMultiPartFormDataStream body(June23);
    body.FinishBody();
    EXPECT_EQ(BodyBytes(body), "\r\n--" + kB + "--\r\n");
    // CR LF and two hyphens make 4 bytes, the boundary 42, and the closing two hyphens with CR LF
    // another 4.
    EXPECT_EQ(body.Size(), 50u);
}

TEST(Body, CompleteUploadMatchesTheFormatByteForByte) {
    TempDir dir;
    const std::string n1 = dir.Write("sto1.txt", "stock\r\nline 2\r\n");
    const std::string n2 = dir.Write("del1.txt", "");
    // The length is given because a NUL inside the literal would otherwise end the string after
    // the a. The part must carry all 3 bytes, as its Content-Length says.
    const std::string n3 = dir.Write("ope1.txt", std::string("a\0b", 3));

    TMultiPartFormDataStream body(June23);
    body.AddTextField("coduser", "U");
    body.AddTextField("password", "P");
    body.AddFilePart("stock", n1, "text/plain");
    body.AddFilePart("delivery", n2, "text/plain");
    body.AddFilePart("openorder", n3, "text/plain");
    body.FinishBody();

    // Each delimiter brings its own leading CR LF, so nothing is added after a part's content. The
    // stock file ends in a line break of its own, which counts towards its 15 bytes (5 + 2 + 6 +
    // 2) and is followed by the delimiter's. The empty file still gets a whole part with length 0,
    // and filename holds the full path.
    const std::string expected =
        "\r\n--" + kB + "\r\n" +
        "Content-Disposition: form-data; name=\"coduser\"\r\n\r\nU"
        "\r\n--" +
        kB + "\r\n" +
        "Content-Disposition: form-data; name=\"password\"\r\n\r\nP"
        "\r\n--" +
        kB + "\r\n" + "Content-Disposition: form-data; name=\"stock\"; filename=\"" + n1 +
        "\"\r\n" +
        "Content-Length: 15\r\nContent-Type: text/plain\r\n\r\nstock\r\nline 2\r\n"
        "\r\n--" +
        kB + "\r\n" + "Content-Disposition: form-data; name=\"delivery\"; filename=\"" + n2 +
        "\"\r\n" +
        "Content-Length: 0\r\nContent-Type: text/plain\r\n\r\n"
        "\r\n--" +
        kB + "\r\n" + "Content-Disposition: form-data; name=\"openorder\"; filename=\"" + n3 +
        "\"\r\n" + "Content-Length: 3\r\nContent-Type: text/plain\r\n\r\n" +
        std::string("a\0b", 3) + "\r\n--" + kB + "--\r\n";
    EXPECT_EQ(BodyBytes(body), expected);
}

// The texts stay in memory and each file stays an open file, in the order they were added.
TEST(Body, IsItsTextsAndItsOpenFilesInOrder) {
    TempDir dir;
    std::string content;
    // Over 100000 bytes of numbered lines, so that a lost, repeated or misplaced stretch would
    // show when the whole content is searched for below.
    for (int i = 0; content.size() < 100000; ++i) content += "ART" + std::to_string(i) + ";7\r\n";
    const std::string first = dir.Write("sto1.txt", content);
    const std::string second = dir.Write("del1.txt", "d");
    TMultiPartFormDataStream body(June23);
    body.AddTextField("coduser", "U");
    body.AddFilePart("stock", first, "text/plain");
    body.AddFilePart("delivery", second, "text/plain");
    body.FinishBody();

    const std::vector<ByteStream::Piece> pieces = body.Pieces();
    // Neighbouring texts are joined into one piece: the coduser part with the stock headers, the
    // stock file, the delivery headers, the delivery file, and the closing delimiter. Files
    // therefore sit at the odd indexes.
    ASSERT_EQ(pieces.size(), 5u);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i].InMemory(), i % 2 == 0) << "piece " << i;
        total += pieces[i].size;
    }
    EXPECT_EQ(pieces[1].size, content.size());
    EXPECT_EQ(pieces[3].size, 1u);
    // Size must agree with the sum of the pieces, since a Content-Length taken from a different
    // total would not match the bytes sent.
    EXPECT_EQ(total, body.Size());
    const std::string whole = BodyBytes(body);
    EXPECT_NE(whole.find("\r\n\r\n" + content + "\r\n--" + kB), std::string::npos);
    EXPECT_TRUE(whole.ends_with("\r\n\r\nd\r\n--" + kB + "--\r\n"));
}

// A writer that comes while the body's files are read is noticed without a system call; the
// check then fails and lets it in. Once the sender is done reading, writers get in at once.
TEST(Body, KeepsWritersOutOfItsFilesUntilTheCheckFailsOrReadingIsDone) {
    TempDir dir;
    const std::string stock = dir.Write("sto1.txt", "0123456789");
    const std::string delivery = dir.Write("del1.txt", "abc");
    // O_NONBLOCK makes an open that conflicts with a lease fail at once instead of waiting for the
    // holder. The attempt starts the lease break all the same, so a refused call here still has an
    // effect on the body. A successful open is closed again at once, so it leaves no writer
    // behind.
    const auto tryToWrite = [](const std::string& path) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    };
    TMultiPartFormDataStream body(June23);
    body.AddFilePart("stock", stock, "text/plain");
    body.AddFilePart("delivery", delivery, "text/plain");
    body.FinishBody();
    EXPECT_FALSE(body.ChangePending());

    // Refused, but the lease is being broken from now on.
    EXPECT_FALSE(tryToWrite(stock));
    // The news of the break reaches the process as a signal, which need not have arrived when open
    // returns. The loop gives it up to five seconds, and the deadline keeps a lost signal from
    // hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!body.ChangePending() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(body.ChangePending());
    // Noticing the writer does not release the file; it stays closed to writers until the check
    // below has run.
    EXPECT_FALSE(tryToWrite(stock));
    EXPECT_EQ(FailureOf([&] { body.ConfirmUnchanged(); }),
              "File " + stock + " changed while it was being sent");
    // The failed check has given up the lease on the stock file. The delivery file, which nobody
    // had tried to write, is still held, as the next refusal shows.
    EXPECT_TRUE(tryToWrite(stock));

    EXPECT_FALSE(tryToWrite(delivery));
    // This lets go of the remaining lease without a failure, although a writer has just asked for
    // the file.
    body.DoneReading();
    EXPECT_TRUE(tryToWrite(delivery));
}

struct TextCase {
    const char* label;
    std::string name;
    std::string value;
};

// Texts go out unescaped, so the rows use quotes, line breaks, percent signs, bytes above 0x7F and
// a NUL, each of which an escaping, formatting or C-string step would alter.
class TextField : public testing::TestWithParam<TextCase> {};

// The 91 bytes are 4 + 42 + 2 for the delimiter line, 38 up to the opening quote of the name, and
// 5 for the closing quote with two line breaks. FinishBody is not called, so no closing delimiter
// is counted.
TEST_P(TextField, IsWrittenByteForByteIn91BytesPlusNameAndValue) {
    const TextCase& c = GetParam();
    TMultiPartFormDataStream body(June23);
    body.AddTextField(c.name, c.value);
    EXPECT_EQ(BodyBytes(body), "\r\n--" + kB + "\r\nContent-Disposition: form-data; name=\"" +
                                   c.name + "\"\r\n\r\n" + c.value);
    EXPECT_EQ(body.Size(), 91 + c.name.size() + c.value.size());
}

INSTANTIATE_TEST_SUITE_P(Values, TextField,
                         testing::Values(TextCase{"plain", "coduser", "U123"},
                                         TextCase{"empty", "password", ""},
                                         TextCase{"percent", "password", "100%s%d%%"},
                                         TextCase{"quotes", "pass\"word", "say \"hi\""},
                                         TextCase{"line_breaks", "password", "a\rb\nc\r\n"},
                                         TextCase{"high_bytes", "coduser", "caf\xe9 \xc3\xa8"},
                                         TextCase{"nul", "coduser", std::string("a\0z", 3)}),
                         rows::Named());

// The name is the one given to the file on disk; written is how that name must appear in the
// header, without the folder.
struct FileNameCase {
    const char* label;
    std::string name;
    std::string written;
};

class FileNameInHeader : public testing::TestWithParam<FileNameCase> {};

// A raw quote would end the filename early and a raw line break would start a header of its own.
// Quote, CR and LF become %22, %0D and %0A, so "x\r\nContent-Type: evil" stays one name. A percent
// sign is left as it is.
TEST_P(FileNameInHeader, KeepsTheHeaderOnOneLineAndInsideItsQuotes) {
    TempDir dir;
    const std::string path = dir.Write(GetParam().name, "xy");
    TMultiPartFormDataStream body(June23);
    body.AddFilePart("stock", path, "text/plain");
    EXPECT_EQ(BodyBytes(body),
              "\r\n--" + kB + "\r\nContent-Disposition: form-data; name=\"stock\"; filename=\"" +
                  dir.Path() + "/" + GetParam().written +
                  "\"\r\nContent-Length: 2\r\nContent-Type: text/plain\r\n\r\nxy");
}

INSTANTIATE_TEST_SUITE_P(Names, FileNameInHeader,
                         testing::Values(FileNameCase{"plain", "sto 1.txt", "sto 1.txt"},
                                         FileNameCase{"percent_kept", "100%.txt", "100%.txt"},
                                         FileNameCase{"quote", "a\"b.txt", "a%22b.txt"},
                                         FileNameCase{"cr_lf_injection", "x\r\nContent-Type: evil",
                                                      "x%0D%0AContent-Type: evil"},
                                         FileNameCase{"lone_lf", "a\nb", "a%0Ab"}),
                         rows::Named());

TEST(FilePart, Takes138BytesPlusItsTexts) {
    TempDir dir;
    const std::string path = dir.Write("sto.txt", std::string(12345, 'x'));
    TMultiPartFormDataStream body(June23);
    body.AddFilePart("stock", path, "text/plain");
    // The fixed 138 bytes hold the delimiter line (48), the disposition with its quotes (54), and
    // the length and type headers with their line breaks (36). The rest is the field name (5), the
    // path, the digits of 12345 (5), "text/plain" (10) and the content.
    EXPECT_EQ(body.Size(), 138 + 5 + path.size() + 5 + 10 + 12345);
}

struct OpenFailureCase {
    const char* label;
    // A function and not a string, because the folder the path lies in exists only once the test
    // runs.
    std::function<std::string(const TempDir&)> path;
};

class FilePartThatCannotBeOpened : public testing::TestWithParam<OpenFailureCase> {};

TEST_P(FilePartThatCannotBeOpened, FailsWithItsPathAndWritesNothingOfThePart) {
    TempDir dir;
    const std::string path = GetParam().path(dir);
    TMultiPartFormDataStream body(June23);
    body.AddTextField("coduser", "U");
    // Taken before the failing call so that the two can be compared: the file has to be opened
    // before any header of its part is written, or half a part would stay in the body.
    const std::string before(BodyBytes(body));
    EXPECT_EQ(FailureOf([&] { body.AddFilePart("stock", path, "text/plain"); }),
              "Cannot open file " + path);
    EXPECT_EQ(BodyBytes(body), before);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FilePartThatCannotBeOpened,
    testing::Values(
        OpenFailureCase{"missing", [](const TempDir& d) { return d.Path() + "/none.txt"; }},
        OpenFailureCase{"empty_path", [](const TempDir&) { return std::string(); }},
        OpenFailureCase{"folder", [](const TempDir& d) { return d.Path(); }},
        OpenFailureCase{"trailing_slash", [](const TempDir& d) { return d.Path() + "/"; }},
        OpenFailureCase{"fifo",
                        [](const TempDir& d) {
                            // Opening a FIFO for reading normally blocks until a writer turns up,
                            // and none does here. The case therefore also shows that the part is
                            // refused without hanging.
                            const std::string p = d.Path() + "/fifo";
                            mkfifo(p.c_str(), 0600);
                            return p;
                        }},
        OpenFailureCase{"unreadable",
                        [](const TempDir& d) {
                            // Mode 0 takes the read permission from the owner too. For root the
                            // path goes on below a regular file, which fails whatever the
                            // permissions are.
                            const std::string p = d.Write("locked.txt", "secret");
                            chmod(p.c_str(), 0);
                            // root reads anything: point at a path no one can open instead
                            return geteuid() == 0 ? p + "/x" : p;
                        }}),
    rows::Named());

// What the sender could not read of a file part is that file's failure, of the kind its
// part was added with, naming the file.
struct ReadFailureCase {
    const char* label;
    int error;            // the errno of the read; 0: the file ended before its size
    std::string message;  // "{path}" for the file's path
    // Compared as an error_code, so both number and category must match: the body's own cause for
    // a short file, the system's for an errno.
    std::error_code cause;
};

class FilePartThatCannotBeRead : public testing::TestWithParam<ReadFailureCase> {};

TEST_P(FilePartThatCannotBeRead, FailsWithItsKindAndPath) {
    const ReadFailureCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.Write("del.txt", "d");
    TMultiPartFormDataStream body(June23);
    body.AddTextField("coduser", "U");
    body.AddFilePart("delivery", path, "text/plain", FailureKind::DeliveriesFile);
    body.FinishBody();
    try {
        // The argument 1 is the index of the piece that failed. Piece 0 is the text field joined
        // with the delivery headers, and piece 1 is the file. The call has to throw; if it
        // returns, the next line fails the test.
        body.FailedReading(1, c.error);
        ADD_FAILURE() << "no failure";
    } catch (const UploadError& failure) {
        EXPECT_EQ(failure.Kind(), FailureKind::DeliveriesFile);
        EXPECT_EQ(failure.what(), Filled(c.message, {{"{path}", path}}));
        EXPECT_EQ(failure.Cause(), c.cause);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FilePartThatCannotBeRead,
    testing::Values(ReadFailureCase{"shorter_than_its_size", 0,
                                    "File {path} is shorter than its size", Cause::ShorterThanSize},
                    ReadFailureCase{"read_error", EIO, "Read error: Input/output error",
                                    SystemCause(EIO)}),
    rows::Named());

}  // namespace
