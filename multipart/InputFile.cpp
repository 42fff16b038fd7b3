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

// The descriptors that hold a lease, for the break signal's handler: -1 for a free entry,
// otherwise the descriptor times two, plus one once its lease is being broken. One atomic,
// so the handler marks an entry only while it still holds the descriptor it looked at.
constexpr int kFree = -1;
constexpr int kBroken = 1;
struct LeaseEntry {
    std::atomic<int> state{kFree};
};
LeaseEntry leased[64];
static_assert(std::atomic<int>::is_always_lock_free);

// A lease that is being broken reads as the type it is to become, a lost one as none.
bool LeaseHeld(int fd) {
    return ::fcntl(fd, F_GETLEASE) == F_RDLCK;
}

// Marks every lease that is being broken. The lease itself is kept: the writer waits until
// the sender has stopped reading the file and gives it up. Only atomics and fcntl, which are
// safe in a signal handler, whichever thread it interrupts. Every entry is looked at, so
// SIGIO (sent instead when the real-time signal queue is full) is handled as well.
void OnLeaseBreak(int, siginfo_t*, void*) {
    const int savedErrno = errno;
    for (LeaseEntry& entry : leased) {
        int seen = entry.state.load();
        if (seen >= 0 && !(seen & kBroken) && !LeaseHeld(seen / 2))
            entry.state.compare_exchange_strong(seen, seen | kBroken);
    }
    errno = savedErrno;
}

int LeaseSignalNumber() {
    return SIGRTMIN + 2;
}

// The signal a lease break raises: a real-time one of its own, with its handler installed
// the first time; -1 when it cannot be had.
int LeaseSignal() {
    static const int number = [] {
        const int signal = LeaseSignalNumber();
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

void UnblockLeaseSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, LeaseSignalNumber());
    sigaddset(&signals, SIGIO);
    ::sigprocmask(SIG_UNBLOCK, &signals, nullptr);
}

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
    written_ = info.st_mtim;
}

InputFile::~InputFile() {
    Close();
}

void InputFile::Close() {
    GiveUpLease();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void InputFile::GiveUpLease() {
    if (slot_ < 0) return;
    leased[slot_].state = kFree;
    ::fcntl(fd_, F_SETLEASE, F_UNLCK);
    slot_ = -1;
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
        int free = kFree;
        if (leased[i].state.compare_exchange_strong(free, fd_ * 2)) slot_ = i;
    }
    if (slot_ < 0) {
        ::fcntl(fd_, F_SETLEASE, F_UNLCK);
        return true;
    }
    // A break before the entry was there went unseen by the handler.
    if (!LeaseHeld(fd_)) leased[slot_].state |= kBroken;
    return true;
}

bool InputFile::WriterWaiting() const {
    return slot_ >= 0 && (leased[slot_].state.load() & kBroken);
}

void InputFile::ConfirmUnchanged() {
    if (slot_ >= 0 && (WriterWaiting() || !LeaseHeld(fd_))) {
        leaseBroke_ = true;
        GiveUpLease();
    }
    struct stat now {};
    struct stat named {};
    const bool same =
        !leaseBroke_ && ::fstat(fd_, &now) == 0 &&
        static_cast<std::uint64_t>(now.st_size) == size_ && now.st_ctim.tv_sec == changed_.tv_sec &&
        now.st_ctim.tv_nsec == changed_.tv_nsec && ::stat(path_.c_str(), &named) == 0 &&
        named.st_dev == device_ && named.st_ino == inode_;
    if (!same)
        throw UploadError(FailureKind::FileChanged,
                          "File " + path_ + " changed while it was being sent");
}
