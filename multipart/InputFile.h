// A file opened to be sent: read-only, its size fixed when it was opened, and kept from
// writers while it is open. A read lease has the kernel refuse the file while another
// program has it open for writing, and tells us when one opens or truncates it later. The
// break is only recorded then: that program waits until the sender has stopped reading and
// gives the lease up (ConfirmUnchanged, GiveUpLease), so nothing it writes can reach what is
// sent; the file then counts as changed. Where no lease can be had, the file's identity, size
// and change time are compared instead.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "common/WallClock.h"

class InputFile {
  public:
    // "Cannot open file %s" when `path` is no regular file, cannot be read, or is open for
    // writing in another program.
    explicit InputFile(std::string path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const std::string& Path() const { return path_; }
    int Fd() const { return fd_; }
    std::uint64_t Size() const { return size_; }
    // When its content was last changed (st_mtim), as it was opened.
    WallClock::time_point LastChanged() const { return TimeOf(written_); }
    // Whether the kernel guards the file with a lease (false where it gives none, or once
    // it has been given up).
    bool Leased() const { return slot_ >= 0; }
    // Whether a program waits to write the file: its lease is being broken. No system call,
    // so it can be asked after every block that is sent.
    bool WriterWaiting() const;
    // Throws UploadError naming the file when it may have changed since it was opened: its
    // lease broke (it is then given up, letting the writer go on), or the path no longer
    // names it, or its size or change time differ.
    void ConfirmUnchanged();
    // Lets writers in: what they do no longer matters to the sender.
    void GiveUpLease();

  private:
    void Close();
    // False when the kernel refuses the lease because the file is open for writing.
    bool TakeLease();

    std::string path_;
    int fd_ = -1;
    int slot_ = -1;            // the lease's entry in the table the break signal handler writes
    bool leaseBroke_ = false;  // a writer came: the file counts as changed from then on
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::uint64_t size_ = 0;
    timespec changed_{};  // st_ctim: any change, the content's or the file's own
    timespec written_{};  // st_mtim
};

// Lets the signals that announce a lease break reach this process. Left blocked by whoever
// started it, they never arrive, and a program that opens one of the files for writing waits
// for the kernel's whole lease-break time. Threads inherit the mask: call it before any starts.
void UnblockLeaseSignals();
