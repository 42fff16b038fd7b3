#include "multipart/InputFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>

#include "common/UploadError.h"

namespace {

// The descriptors that hold a lease, for the break signal's handler.
struct LeaseEntry {
    std::atomic<int> fd{-1};  // -1: free
};
LeaseEntry leased[64];
static_assert(std::atomic<int>::is_always_lock_free);

// A lease that is being broken reads as the type it is to become, a lost one as none.
bool LeaseHeld(int fd) {
    return ::fcntl(fd, F_GETLEASE) == F_RDLCK;
}

// Gives up every lease that is being broken, so the program breaking it is not kept waiting
// for the break time; ConfirmUnchanged then finds the lease gone. Only atomics and fcntl,
// which are safe in a signal handler, whichever thread it interrupts. Every entry is looked
// at, so SIGIO (sent instead when the real-time signal queue is full) is handled as well.
void OnLeaseBreak(int, siginfo_t*, void*) {
    const int savedErrno = errno;
    for (const LeaseEntry& entry : leased) {
        const int fd = entry.fd.load();
        if (fd >= 0 && !LeaseHeld(fd)) ::fcntl(fd, F_SETLEASE, F_UNLCK);
    }
    errno = savedErrno;
}

// The signal a lease break raises: a real-time one of its own, with its handler installed
// the first time; -1 when it cannot be had.
int LeaseSignal() {
    static const int number = [] {
        const int signal = SIGRTMIN + 2;
        struct sigaction action {};
        action.sa_sigaction = OnLeaseBreak;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        if (::sigaction(signal, &action, nullptr) != 0) return -1;
        // Left to its default, SIGIO would end the program.
        struct sigaction io {};
        if (::sigaction(SIGIO, nullptr, &io) == 0 && !(io.sa_flags & SA_SIGINFO) &&
            io.sa_handler == SIG_DFL) {
            ::sigaction(SIGIO, &action, nullptr);
        }
        return signal;
    }();
    return number;
}

}  // namespace

InputFile::InputFile(std::string path) : path_(std::move(path)) {
    // O_NONBLOCK keeps a FIFO from blocking the open; only regular files are accepted.
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat info {};
    std::error_code cause;
    if (fd_ < 0 || ::fstat(fd_, &info) != 0)
        cause = SystemCause(errno);
    else if (!S_ISREG(info.st_mode))
        cause = Cause::NotRegularFile;
    else if (!TakeLease())
        cause = Cause::OpenForWriting;
    else if (::fstat(fd_, &info) != 0)
        cause = SystemCause(errno);
    if (cause) {
        Close();
        throw UploadError(FailureKind::Input, "Cannot open file " + path_, cause);
    }
    // Taken under the lease: from here on nobody writes unnoticed.
    device_ = info.st_dev;
    inode_ = info.st_ino;
    size_ = static_cast<std::uint64_t>(info.st_size);
    changed_ = info.st_ctim;
}

InputFile::~InputFile() {
    Close();
}

void InputFile::Close() {
    if (slot_ >= 0) {
        leased[slot_].fd = -1;
        ::fcntl(fd_, F_SETLEASE, F_UNLCK);
        slot_ = -1;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool InputFile::TakeLease() {
    const int signal = LeaseSignal();
    if (signal < 0 || ::fcntl(fd_, F_SETSIG, signal) != 0) return true;
    if (::fcntl(fd_, F_SETLEASE, F_RDLCK) != 0) {
        // Refused while another program has the file open for writing. Other refusals (not
        // our file and no CAP_LEASE, a file system without leases) leave the file unleased.
        return errno != EAGAIN;
    }
    for (int i = 0; i < static_cast<int>(std::size(leased)) && slot_ < 0; ++i) {
        int free = -1;
        if (leased[i].fd.compare_exchange_strong(free, fd_)) slot_ = i;
    }
    if (slot_ < 0) {
        ::fcntl(fd_, F_SETLEASE, F_UNLCK);
        return true;
    }
    // A break before the entry was there went unseen by the handler.
    if (!LeaseHeld(fd_)) ::fcntl(fd_, F_SETLEASE, F_UNLCK);
    return true;
}

void InputFile::ConfirmUnchanged() const {
    struct stat now {};
    struct stat named {};
    const bool same =
        (slot_ < 0 || LeaseHeld(fd_)) && ::fstat(fd_, &now) == 0 &&
        static_cast<std::uint64_t>(now.st_size) == size_ && now.st_ctim.tv_sec == changed_.tv_sec &&
        now.st_ctim.tv_nsec == changed_.tv_nsec && ::stat(path_.c_str(), &named) == 0 &&
        named.st_dev == device_ && named.st_ino == inode_;
    if (!same)
        throw UploadError(FailureKind::FileChanged,
                          "File " + path_ + " changed while it was being sent");
}
