// A file that a run replaces whole, such as the metrics file that node_exporter reads: a
// reader finds the old file or the whole new one, never a part.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/UploadError.h"

// The new content goes into a file without a name in the same folder (O_TMPFILE; a named one
// on a file system without them), which is renamed over the old file once it is complete.
// It is not flushed to disk before: a crash right after may leave the file empty.
// Made before the run's work, so that a file that cannot be written is found before anything
// is sent. The folder is not made when it is missing: it belongs to whoever reads the file.
class ReplacedFile {
  public:
    // Makes sure a new file can be made in the folder and that what stands at `path` is a
    // regular file, a symlink (replaced, never followed) or nothing. Throws UploadError of
    // `kind`, "Cannot create file <path>", with the system's cause, when not.
    ReplacedFile(std::string path, FailureKind kind);
    ~ReplacedFile();
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;

    // What the regular file at the path holds now (up to 1 MiB); none when there is none or
    // it cannot be read.
    std::optional<std::string> Current() const;

    // Makes `content` the file; once. The new file takes the old one's mode, and its owner
    // and group where that is permitted; a first file gets `newMode`, whatever the umask.
    // Throws as the constructor does; the old file then stays as it was.
    void Save(std::string_view content, mode_t newMode);

  private:
    bool Prepare();
    bool Replace(std::string_view content, mode_t newMode);
    void Close();
    [[noreturn]] void Fail(int error) const;

    std::string path_;
    FailureKind kind_;
    std::string name_;       // the file's name within its folder
    int folder_ = -1;        // held open (O_PATH)
    int file_ = -1;          // the new file
    std::string temporary_;  // its name, on a file system without unnamed files
};
