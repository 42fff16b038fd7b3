/*
 * Pins two text rules in tables: how an application title is cut from the path of an executable,
 * and when an error message gets a full stop before it is shown.
 */
#include "core/Process.h"

#include <gtest/gtest.h>

#include "tests/support/Rows.h"

namespace {

struct TitleCase {
    const char* label;
    const char* exe;
    const char* title;
};

class ApplicationTitle : public testing::TestWithParam<TitleCase> {};

TEST_P(ApplicationTitle, IsTheNameUpToItsFirstDotLowerCaseAfterItsFirstCharacter) {
    // The folders go first, so the dot in /opt/a.b/upload does not count. /x/Daily.Upload.bin is
    // cut at the first dot of its name to Daily, and DAILY-UPLOAD keeps its D and becomes
    // Daily-upload.
    EXPECT_EQ(ApplicationTitleFor(GetParam().exe), GetParam().title);
}

INSTANTIATE_TEST_SUITE_P(Cases, ApplicationTitle,
                         testing::Values(TitleCase{"no_extension", "/opt/bin/upload", "upload"},
                                         TitleCase{"extension", "/opt/bin/upload.exe", "upload"},
                                         TitleCase{"dotted_folder", "/opt/a.b/upload", "upload"},
                                         TitleCase{"two_dots", "/x/Daily.Upload.bin", "Daily"},
                                         TitleCase{"capitals_lowered_after_first",
                                                   "/x/DAILY-UPLOAD", "Daily-upload"},
                                         TitleCase{"bare_name", "upload", "upload"}),
                         rows::Named());

struct ErrorTextCase {
    const char* label;
    const char* message;
    const char* shown;
};

class ErrorBox : public testing::TestWithParam<ErrorTextCase> {};

TEST_P(ErrorBox, AppendsAFullStopOnlyAfterBytesThatSortAfterIt) {
    // The last byte is compared with the full stop, 0x2E: a blank (0x20) and a hyphen (0x2D) add
    // nothing, a slash (0x2F) does. Bytes must compare as unsigned, or \xe9 would be negative and
    // sort before it. An empty message has no last byte and stays empty.
    EXPECT_EQ(ErrorBoxText(GetParam().message), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorBox,
    testing::Values(ErrorTextCase{"letter", "Cannot open file /x", "Cannot open file /x."},
                    ErrorTextCase{"full_stop", "Connection refused.", "Connection refused."},
                    ErrorTextCase{"blank", "Cannot open file ", "Cannot open file "},
                    ErrorTextCase{"hyphen", "a-", "a-"},
                    ErrorTextCase{"slash", "Cannot open file /d/", "Cannot open file /d/."},
                    ErrorTextCase{"digit", "HTTP/1.1 404", "HTTP/1.1 404."},
                    ErrorTextCase{"high_byte", "caf\xe9", "caf\xe9."},
                    ErrorTextCase{"empty", "", ""}),
    rows::Named());

}  // namespace
