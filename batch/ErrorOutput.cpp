/*
 * Puts each line together in one string, with a journal priority in front when needed, and hands
 * it to the stream whole. Line adds the program's prefix and WindowMessage does not; both end in
 * Write. StandardError settles once, when the object is made, whether priorities are written.
 */
#include "batch/ErrorOutput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

constexpr std::string_view kPrefix = "daily-upload: ";

// The whole text must be one number: "12a" fails because parsing stops early, and a value too
// large for the type fails with an error.
bool ParseNumber(std::string_view text, unsigned long long& number) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    return !text.empty() && error == std::errc() && stop == end;
}

}  // namespace

ErrorOutput ErrorOutput::StandardError() {
    return ErrorOutput(std::cerr, IsJournalStream(std::getenv("JOURNAL_STREAM"), STDERR_FILENO));
}

std::string ProgramLine(std::string_view text) {
    std::string line(kPrefix);
    line.append(text);
    return line;
}

void ErrorOutput::Line(Severity severity, std::string_view text) const {
    Write(severity, ProgramLine(text));
}

void ErrorOutput::WindowMessage(std::string_view text) const {
    Write(Severity::Error, text);
}

void ErrorOutput::Write(Severity severity, std::string_view text) const {
    // One write per line, so that the journal's stream gets it whole.
    std::string line;
    // Room for the three characters of "<3>" and the line break.
    line.reserve(text.size() + 4);
    if (toJournal_) {
        line += '<';
        // Works for single-digit severities: Error is 3 and gives "<3>".
        line += static_cast<char>('0' + static_cast<int>(severity));
        line += '>';
    }
    line.append(text);
    line += '\n';
    *out_ << line << std::flush;
}

bool IsJournalStream(const char* journalStream, int fd) {
    if (journalStream == nullptr) return false;
    const std::string_view value(journalStream);
    const std::size_t colon = value.find(':');
    unsigned long long device = 0, inode = 0;
    if (colon == std::string_view::npos || !ParseNumber(value.substr(0, colon), device) ||
        !ParseNumber(value.substr(colon + 1), inode))
        return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    // Both numbers must match. The variable is inherited, so it can still be set when standard
    // error has been redirected to a file, which then gets no priorities.
    return device == static_cast<unsigned long long>(info.st_dev) &&
           inode == static_cast<unsigned long long>(info.st_ino);
}
