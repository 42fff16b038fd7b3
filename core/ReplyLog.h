// The reply log: where it lies, and how a send replaces it with the body of its reply.
#pragma once

#include <string>
#include <string_view>

#include "core/ReplacedFile.h"

// The executable's path with its extension replaced by (or extended with) ".log".
std::string LogFileNameFor(std::string_view exePath);

// What the environment says about the reply log's place, read once at start.
struct LogEnvironment {
    std::string log;        // DAILY_UPLOAD_LOG, made absolute
    std::string stateHome;  // XDG_STATE_HOME
    std::string home;       // HOME, or the user's home folder when HOME is not set

    static LogEnvironment OfThisProcess();
};

// DAILY_UPLOAD_LOG when set; for an installed program
// $XDG_STATE_HOME/daily-upload/daily-upload.log (XDG_STATE_HOME defaults to ~/.local/state),
// so that it never writes into the system's program folders; otherwise beside the
// executable (LogFileNameFor).
std::string ReplyLogFor(std::string_view exePath, bool installed, const LogEnvironment& env);

// The log of one send. Made before anything is sent, so that a log that cannot be written
// stops the send instead of failing once the service has taken the upload.
//
// The log is a ReplacedFile (see there): a regular file (or nothing, or a symlink, which is
// replaced and never followed) at its path is replaced whole, flushed to disk first; a first
// log is made with the usual mode (0644 less the umask), in a folder made when missing; a
// character device or FIFO at the path is written into; any other kind of file is refused.
class ReplyLog {
  public:
    // Creates the log's folder when it is missing and makes sure the log can be written.
    // Throws UploadError "Cannot create file <path>", with the system's cause, when it cannot.
    explicit ReplyLog(std::string path);

    // Makes `reply` the log; once. Throws UploadError "Cannot create file <path>" when the
    // log cannot be written; the previous log then stays as it was.
    void Save(std::string_view reply);

  private:
    ReplacedFile file_;
};
