/*
 * Prepares a folder with Samba's configuration and extended copies of the machine's passwd and
 * group files, then writes a shell script that mounts them in a private namespace, adds the users
 * and becomes winbindd. The constructor polls two pipes from outside the namespace and returns
 * once both accept. Other programs join the namespace through the process id, so they can do so
 * only while winbindd runs. On destruction the process is stopped before the folder is removed,
 * because the members are destroyed in reverse order of declaration.
 */
#include "tests/support/Winbind.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

// `text` as one word of sh, whatever it holds.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    // Inside single quotes sh takes everything literally except the quote itself, so that one
    // closes the word, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The numbers (the third field) the lines of a passwd or group file give out.
std::set<long> NumbersIn(const std::string& file) {
    std::set<long> numbers;
    std::istringstream in(file);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string name, password, number;
        // For "root:x:0:0:..." this reads root, x and 0, and 0 is kept. Lines with fewer than
        // three fields are passed over, as are those whose third field is no number or is out of
        // range for long.
        if (std::getline(fields, name, ':') && std::getline(fields, password, ':') &&
            std::getline(fields, number, ':')) {
            try {
                numbers.insert(std::stol(number));
            } catch (const std::exception&) {
            }
        }
    }
    return numbers;
}

// Whether a Unix socket accepts connections at `path`.
bool Answers(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path exactly as long as sun_path is refused too, as the copy below includes the
    // terminating null.
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error("path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A missing socket file, or one nobody listens on, gives false, and so does a failed socket
    // call, since connect then gets -1.
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

bool Executable(const char* path) {
    return ::access(path, X_OK) == 0;
}

std::string Configuration(const std::string& dir) {
    return "[global]\n"
           "netbios name = " +
           Winbind::Domain() +
           "\n"
           "workgroup = UPLOADGROUP\n"
           "server role = standalone server\n"
           "security = user\n"
           "passdb backend = tdbsam:" +
           dir + "/private/passdb.tdb\nprivate dir = " + dir + "/private\nbinddns dir = " + dir +
           "/private/bind-dns\nlock directory = " + dir + "/lock\nncalrpc dir = " + dir +
           "/lock/ncalrpc\nstate directory = " + dir + "/state\ncache directory = " + dir +
           "/cache\npid directory = " + dir + "/pid\nlog file = " + dir +
           "/log/log.%m\n"
           // Where Samba's clients look for it, whatever this file says: the namespace's own.
           "winbindd socket directory = /run/samba/winbindd\n"
           // Without smbd, no samba-dcerpcd is started for winbindd's local requests.
           "rpc start on demand helpers = no\n"
           "ntlm auth = ntlmv2-only\n";
}

}  // namespace

const std::string& Winbind::Domain() {
    static const std::string domain = "UPLOADTEST";
    return domain;
}

const std::string& Winbind::Unavailable() {
    // Worked out on the first call and kept for the rest of the program, so the trial run below
    // happens at most once.
    static const std::string why = []() -> std::string {
        if (::geteuid() != 0) return "winbindd and its mount namespace need root";
        for (const char* program : {"/usr/sbin/winbindd", "/usr/bin/ntlm_auth",
                                    "/usr/bin/smbpasswd", "/usr/bin/unshare", "/usr/bin/nsenter"}) {
            if (!Executable(program)) return std::string("no ") + program;
        }
        // The constructor uses this group's entry without checking it for null, and relies on this
        // test having passed.
        if (::getgrnam("proxy") == nullptr) return "no group proxy for squid's helpers";
        // Being root is not enough in some containers, so a namespace is really made, with
        // /bin/true run in it; unshare's own message becomes part of the answer.
        const RunResult run =
            RunProgram({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/true"});
        return run.exitCode == 0 ? "" : "no private mount namespace here: " + run.err;
    }();
    return why;
}

Winbind::Winbind(const Users& users) {
    if (!Unavailable().empty()) throw std::runtime_error(Unavailable());
    namespace fs = std::filesystem;
    const std::string dir = dir_.Path();
    // Squid's helpers run as proxy: they read smb.conf and reach the privileged pipe.
    fs::permissions(dir, fs::perms(0755));
    for (const char* sub : {"run", "private", "lock", "state", "cache", "pid", "log"})
        fs::create_directory(dir + "/" + sub);
    // The parent folder was just opened to everyone, while this one holds the passdb with the
    // users' password hashes.
    fs::permissions(dir + "/private", fs::perms(0700));
    // winbindd wants its privileged pipe's folder 0750 and root's; the group lets ntlm_auth in.
    const std::string privileged = dir + "/state/winbindd_privileged";
    fs::create_directory(privileged);
    if (::chown(privileged.c_str(), 0, ::getgrnam("proxy")->gr_gid) != 0 ||
        ::chmod(privileged.c_str(), 0750) != 0)
        throw std::runtime_error("cannot give ntlm_auth winbindd's privileged pipe");
    dir_.Write("smb.conf", Configuration(dir));

    // The users exist as Unix users in the namespace alone, on numbers the machine leaves free.
    std::string passwd = ReadFile("/etc/passwd"), group = ReadFile("/etc/group");
    // Both sets come from the machine's files before users are added, so they hold the numbers
    // already taken.
    const std::set<long> uids = NumbersIn(passwd), gids = NumbersIn(group);
    // Under set -e a failed bind over /etc/passwd or a failed smbpasswd ends the script before
    // winbindd starts, and the wait loop below then sees the process gone. The mounts come before
    // smbpasswd, which needs to find the Unix users it adds.
    std::string script =
        "set -e\n"
        "if [ -d /run/samba ]; then mount --bind " +
        Quoted(dir + "/run") +
        " /run/samba\n"
        // A /run of the namespace's own, where the folder can be made.
        "else mount -t tmpfs -o mode=0755 tmpfs /run && mkdir /run/samba && "
        "mount --bind " +
        Quoted(dir + "/run") + " /run/samba; fi\n";
    // The two files are written further down, once the users are appended. That must happen before
    // the script runs, as a bind mount needs an existing source.
    script += "mount --bind " + Quoted(dir + "/passwd") + " /etc/passwd\n";
    script += "mount --bind " + Quoted(dir + "/group") + " /etc/group\n";
    long number = 61000;
    for (const auto& [user, password] : users) {
        while (uids.contains(number) || gids.contains(number)) ++number;
        // One number serves as user and group id, so it had to be free in both sets. If 61000 is a
        // taken uid and 61001 a taken gid, the first user gets 61002 and the search for the next
        // starts at 61003.
        const std::string id = std::to_string(number++);
        passwd += user + ":x:" + id + ":" + id + ":NTLM test user:/nonexistent:/usr/sbin/nologin\n";
        group += user + ":x:" + id + ":\n";
        // With -s smbpasswd reads the new password and its confirmation from standard input, hence
        // the two lines. The password is an argument of printf, not part of its format, so a % in
        // it stays as it is.
        script += "printf '%s\\n%s\\n' " + Quoted(password) + " " + Quoted(password) +
                  " | smbpasswd -c " + Quoted(dir + "/smb.conf") + " -s -a " + Quoted(user) +
                  " >>" + Quoted(dir + "/log/winbindd.log") + " 2>&1\n";
    }
    dir_.Write("passwd", passwd);
    dir_.Write("group", group);
    // unshare and this exec both replace the program without forking, so the process id started
    // below ends up being winbindd's own, which Inside depends on. -F keeps it in the foreground,
    // and --no-process-group keeps it in the group that is killed at the end.
    script += "exec /usr/sbin/winbindd -F --no-process-group --debug-stdout --configfile=" +
              Quoted(dir + "/smb.conf") + " >>" + Quoted(dir + "/log/winbindd.log") + " 2>&1\n";
    const std::string start = dir_.Write("start.sh", script);

    process_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"/usr/bin/unshare", "--mount", "--propagation", "private",
                                 "/bin/sh", start},
        std::vector<std::string>{}, false, SpawnOptions{.ownProcessGroup = true});
    // Ready when both pipes accept: the one for anyone and ntlm_auth's privileged one.
    for (int i = 0; i < 2000; ++i) {
        // A script or winbindd that failed early is reported at once with the log, instead of
        // after the full wait.
        if (!process_->Running()) throw std::runtime_error("winbindd ended: " + Log());
        // The script binds the run folder over /run/samba, so the pipe winbindd makes at
        // /run/samba/winbindd/pipe appears out here under the run folder.
        if (Answers(dir + "/run/winbindd/pipe") && Answers(privileged + "/pipe")) return;
        // 2000 rounds of 5 ms give it at least ten seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    throw std::runtime_error("winbindd did not start: " + Log());
}

std::vector<std::string> Winbind::Inside(const std::vector<std::string>& argv) const {
    // The "--" ends nsenter's own options, so those in `argv` reach the program it runs.
    std::vector<std::string> entered{
        "/usr/bin/nsenter", "--mount=/proc/" + std::to_string(process_->Pid()) + "/ns/mnt", "--"};
    entered.insert(entered.end(), argv.begin(), argv.end());
    return entered;
}

std::string Winbind::Log() const {
    // Holds smbpasswd's output as well as winbindd's, and is empty while the log does not exist.
    return ReadFile(dir_.Path() + "/log/winbindd.log");
}
