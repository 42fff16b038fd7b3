// Standard error as the program writes it: one line per failure or warning, each starting with
// the program's name ("daily-upload: "), which this file alone spells; what the window would
// have shown in a message box keeps its own words. Under systemd, when standard error is the
// journal's stream, each line starts with its syslog priority ("<3>" for an error, "<4>" for a
// warning), so that the journal files failures as errors (journalctl -p err) and a warning
// that only concerns the log is not counted as one; the summary of a run goes there at
// priority info ("<6>").
#pragma once

#include <ostream>
#include <string>
#include <string_view>

enum class Severity { Error = 3, Warning = 4, Info = 6 };

class ErrorOutput {
  public:
    // Lines go to `out`, with their priority in front when `toJournal`.
    ErrorOutput(std::ostream& out, bool toJournal) : out_(&out), toJournal_(toJournal) {}
    // Standard error; to the journal when JOURNAL_STREAM names it.
    static ErrorOutput StandardError();

    // Writes `text` (one line, without its line break) as a line of the program's
    // (ProgramLine) and flushes.
    void Line(Severity severity, std::string_view text) const;
    // Writes `text` as it stands: what the window would have shown in a message box, had it
    // started, keeps its own words.
    void WindowMessage(std::string_view text) const;
    // Whether lines go to the journal.
    bool ToJournal() const { return toJournal_; }

  private:
    void Write(Severity severity, std::string_view text) const;

    std::ostream* out_;
    bool toJournal_;
};

// `text` as a line of the program's, on standard error or output: "daily-upload: " before it.
std::string ProgramLine(std::string_view text);

// Whether `journalStream`, the value of JOURNAL_STREAM ("DEVICE:INODE" in decimal), names the
// file open as `fd`. False for a null, empty or malformed value.
bool IsJournalStream(const char* journalStream, int fd);
