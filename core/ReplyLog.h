// The reply log: where it lies, and how a send replaces it with the body of its reply.
#pragma once

#include <string>
#include <string_view>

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

// Creates the folder and its missing parents, readable by the user alone; an existing folder
// keeps its mode. A failure is left for the log's own check to report, with the log's path.
void CreateLogFolder(const std::string& folder);

// The log of one send. Made before anything is sent, so that a log that cannot be written
// stops the send instead of failing once the service has taken the upload.
//
// A regular file (or nothing, or a symlink, which is replaced and never followed) at the
// log's path is replaced whole: the reply goes into a new file without a name (O_TMPFILE),
// which is named and renamed over the old log only once it is complete, so that a reader
// finds the old log or the whole new one, and a run killed before leaves nothing behind.
// The new log keeps the old one's mode, owner and group. A character device or FIFO at the
// path is written into; any other kind of file is refused.
class ReplyLog {
  public:
    // Creates the log's folder when it is missing and makes sure the log can be written.
    // Throws UploadError "Cannot create file <path>" when it cannot.
    explicit ReplyLog(std::string path);
    ~ReplyLog();
    ReplyLog(const ReplyLog&) = delete;
    ReplyLog& operator=(const ReplyLog&) = delete;

    // Makes `reply` the log; once. Throws UploadError "Cannot create file <path>" when the
    // log cannot be written; the previous log then stays as it was.
    void Save(std::string_view reply);

  private:
    bool Prepare();
    void Replace(std::string_view reply);
    void WriteInto(std::string_view reply);
    void Close();
    [[noreturn]] void Fail() const;

    std::string path_;
    std::string name_;        // the log's name within its folder
    int folder_ = -1;         // the log's folder, held open (O_PATH)
    int file_ = -1;           // the new log, when the old one is replaced
    std::string temporary_;   // its name, on a file system without unnamed files
    bool writeInto_ = false;  // a character device or FIFO
};
