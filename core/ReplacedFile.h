// A file that a run replaces whole, such as the reply log and the metrics file that
// node_exporter reads: a reader finds the old file or the whole new one, never a part.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/UploadError.h"

// What the file is for decides how it is replaced.
struct ReplacePolicy {
    FailureKind kind;  // of each failure
    // A first file's mode. Masked: narrowed by the umask, as any file the user makes;
    // otherwise exactly this, whatever the umask.
    mode_t firstMode = 0600;
    bool firstModeMasked = false;
    // On disk before it takes the old file's place, so that a crash cannot leave it empty.
    bool flush = false;
    // A missing folder is made, with its missing parents, for its user alone; otherwise it
    // belongs to whoever reads the file.
    bool createFolder = false;
    // A character device or FIFO at the path (/dev/null, a pipe to another program) is
    // written into, not replaced; otherwise it is refused.
    bool writeIntoDevices = false;
};

// Creates the folder and its missing parents, readable by the user alone; an existing folder
// keeps its mode. Returns the first error other than an existing folder's, or 0.
int CreateFolders(const std::string& folder);

// The new content goes into a file without a name in the same folder (O_TMPFILE; a named one
// on a file system without them), which is renamed over the old file once it is complete, so
// that a run killed before leaves nothing behind. The new file keeps the old one's mode, owner
// and group. Made before the run's work, so that a file that cannot be written is found before
// anything is sent.
class ReplacedFile {
  public:
    // Makes sure a new file can be made in the folder and that what stands at `path` is a
    // regular file, a symlink (replaced, never followed), nothing, or a device the policy
    // writes into. Throws UploadError of the policy's kind, "Cannot create file <path>",
    // with the system's cause, when not.
    ReplacedFile(std::string path, const ReplacePolicy& policy);
    ~ReplacedFile();
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;

    // What the regular file at the path holds now (up to 1 MiB); none when there is none or
    // it cannot be read.
    std::optional<std::string> Current() const;

    // Makes `content` the file; once. Throws as the constructor does; the old file then
    // stays as it was.
    void Save(std::string_view content);

  private:
    int Prepare();
    int OpenNew();
    int Replace(std::string_view content);
    int Name();
    int WriteInto(std::string_view content);
    void Close();
    [[noreturn]] void Fail(int error) const;

    std::string path_;
    ReplacePolicy policy_;
    std::string name_;        // the file's name within its folder
    int folder_ = -1;         // held open (O_PATH)
    int file_ = -1;           // the new file
    std::string temporary_;   // its name, on a file system without unnamed files
    bool writeInto_ = false;  // a character device or FIFO
};
