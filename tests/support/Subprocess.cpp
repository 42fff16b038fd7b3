/*
 * Starts programs for tests and collects their output, exit code or signal. Both ways of running
 * go through Spawn, which takes the descriptors for the child's output and builds its environment.
 * RunProgram drains the pipes until they close or the time is up and then reaps the child.
 * BackgroundProcess keeps a child running beside the test; there pid_ is positive while the child
 * is still to be reaped and -1 afterwards, and that decides whether it may be signalled.
 */
#include "tests/support/Subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
            int outFd, int errFd, const SpawnOptions& options = {}) {
    // The pointers lead into argv's own strings, which outlive the call; posix_spawn wants them
    // non-const but does not change them.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The extra entries replace inherited ones of the same name.
    const auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=') + 1); };
    // Names are compared with their "=", so an extra "PATH=/x" drops the inherited PATH but not
    // PATHEXT.
    std::vector<std::string> envStore(extraEnv);
    for (char** e = environ; *e != nullptr; ++e) {
        const bool replaced =
            std::any_of(extraEnv.begin(), extraEnv.end(),
                        [&](const std::string& x) { return nameOf(x) == nameOf(*e); });
        if (!replaced) envStore.emplace_back(*e);
    }
    std::vector<char*> env;
    for (auto& e : envStore) env.push_back(e.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copies at 1 and 2 stay open in the program, while the pipes' original descriptors close
    // by themselves on exec.
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options.allSignalsBlocked) {
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &all);
    }
    // Group 0 means a new group whose number is the child's pid; this is what lets -pid_ reach the
    // child and its descendants in that group.
    if (options.ownProcessGroup) posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, static_cast<short>((options.allSignalsBlocked ? POSIX_SPAWN_SETSIGMASK : 0) |
                                        (options.ownProcessGroup ? POSIX_SPAWN_SETPGROUP : 0)));
    pid_t pid = -1;
    // There is no search through PATH, so argv[0] must be a path. The error comes back as the
    // result and not in errno.
    const int rc = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), env.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    return pid;
}

int ExitCodeOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int SignalOf(int status) {
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

}  // namespace

RunResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                     std::chrono::milliseconds timeout, const SpawnOptions& options) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    // Without a reader, the program's writes to standard error fail. The -1 makes poll skip this
    // entry, and open then starts at 1.
    if (options.standardErrorClosed) {
        ::close(err[0]);
        err[0] = -1;
    }
    // Our copies of the write ends must be closed once the child has its own, or the pipes would
    // never report their end.
    const pid_t pid = Spawn(argv, extraEnv, out[1], err[1], options);
    ::close(out[1]);
    ::close(err[1]);

    RunResult result;
    const auto deadline = Clock::now() + timeout;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = err[0] < 0 ? 1 : 2;
    bool killed = false;
    while (open > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // After the kill the loop goes on, so that output already in the pipes is still collected.
        if (left.count() <= 0 && !killed) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        if (::poll(fds, 2, killed ? 1000 : static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, since a closed pipe may report POLLHUP without POLLIN;
            // what it still holds is read before the end shows up as 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[65536];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A run that timed out gives -1 and signal 0, which sets it apart from a program that died of
    // a signal by itself: that one has -1 and the signal's number.
    result.exitCode = killed ? -1 : ExitCodeOf(status);
    result.signal = killed ? 0 : SignalOf(status);
    return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& extraEnv, bool errorsToOutput,
                                     const SpawnOptions& options)
    : group_(options.ownProcessGroup) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // Without errorsToOutput the child shares the test's own standard error.
    pid_ = Spawn(argv, extraEnv, out[1], errorsToOutput ? out[1] : 2, options);
    ::close(out[1]);
    out_ = out[0];
}

bool BackgroundProcess::Running() const {
    siginfo_t info{};
    // WNOWAIT leaves the child unreaped, so its pid cannot pass to another process and a later
    // waitpid still gets the status. With WNOHANG, si_pid stays 0 while the child runs.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return false;
    return info.si_pid == 0;
}

int BackgroundProcess::Wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    const auto deadline = Clock::now() + timeout;
    int status = 0;
    pid_t done = 0;
    // Looks every 10 ms. At the deadline the process is killed and reaped, and the result is -1,
    // as it also is for a death by signal.
    while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline)
        ::usleep(10000);
    if (done == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    return done == 0 ? -1 : ExitCodeOf(status);
}

void BackgroundProcess::Kill() {
    if (pid_ <= 0) return;
    ::kill(group_ ? -pid_ : pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

BackgroundProcess::~BackgroundProcess() {
    if (pid_ > 0) {
        // The whole group, when it has one; -pid_ stays its group while pid_ is not reaped.
        const pid_t target = group_ ? -pid_ : pid_;
        ::kill(target, SIGTERM);
        // Allows up to 200 times 10 ms, about 2 s, for an orderly end after SIGTERM.
        for (int i = 0; i < 200 && Running(); ++i) ::usleep(10000);
        // What the group still holds, or the process itself when it outlived the wait.
        if (group_ || Running()) ::kill(target, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) ::close(out_);
}

// Returns a line without its newline and keeps the rest for the next call: after reading "a\nb" it
// gives "a" and holds "b". A full line already held is returned even when no time is left.
std::string BackgroundProcess::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto eol = buffered_.find('\n');
        if (eol != std::string::npos) {
            std::string line = buffered_.substr(0, eol);
            buffered_.erase(0, eol + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd fd{out_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            throw std::runtime_error("no output line in time");
        }
        char buf[4096];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) throw std::runtime_error("output closed before a full line");
        buffered_.append(buf, static_cast<std::size_t>(n));
    }
}
