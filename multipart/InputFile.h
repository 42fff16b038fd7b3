// A file opened to be sent: read-only, its size fixed when it was opened, and kept from
// writers while it is open. A read lease has the kernel refuse the file while another
// program has it open for writing, and tells us when one opens or truncates it later: the
// lease is then given up at once (so that program is not kept waiting) and the file counts
// as changed. Where no lease can be had, the file's identity, size and change time are
// compared instead.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>

class InputFile {
  public:
    // "Cannot open file %s" when `path` is no regular file, cannot be read, or is open for
    // writing in another program.
    explicit InputFile(std::string path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    int Fd() const { return fd_; }
    std::uint64_t Size() const { return size_; }
    const std::string& Path() const { return path_; }
    // Whether the kernel guards the file with a lease (false where it gives none).
    bool Leased() const { return slot_ >= 0; }
    // Throws UploadError naming the file when it may have changed since it was opened: its
    // lease broke, or the path no longer names it, or its size or change time differ.
    void ConfirmUnchanged() const;

  private:
    void Close();
    // False when the kernel refuses the lease because the file is open for writing.
    bool TakeLease();

    std::string path_;
    int fd_ = -1;
    int slot_ = -1;  // the lease's entry in the table the break signal handler reads
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::uint64_t size_ = 0;
    timespec changed_{};
};
