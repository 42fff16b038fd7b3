#include "tests/support/ProgramEnvironment.h"

#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "tests/support/TempDir.h"

std::vector<std::string> ClearedEnvironment(std::vector<std::string> env) {
    static const char* const kCleared[] = {
        "DAILY_UPLOAD_LOG=",
        "DAILY_UPLOAD_PASSWORD=",
        "DAILY_UPLOAD_PASSWORD_FILE=",
        "DAILY_UPLOAD_PROXY_PASSWORD=",
        "DAILY_UPLOAD_PROXY_PASSWORD_FILE=",
        "CREDENTIALS_DIRECTORY=",
        "JOURNAL_STREAM=",
        "XDG_STATE_HOME=",
        // Empty, Kerberos finds no ticket, keytab or configuration: not the machine's.
        "KRB5CCNAME=",
        "KRB5_CLIENT_KTNAME=",
        "KRB5_CONFIG=",
    };
    // The "=" ends the prefix, so an entry for DAILY_UPLOAD_PASSWORD_FILE does not pass for
    // DAILY_UPLOAD_PASSWORD. The bare name with its "=" is itself a valid empty entry.
    for (const std::string name : kCleared) {
        if (std::none_of(env.begin(), env.end(),
                         [&](const std::string& entry) { return entry.starts_with(name); }))
            env.push_back(name);
    }
    return env;
}

RunResult RunInJournal(std::vector<std::string> argv, const std::vector<std::string>& env,
                       const JournalStreams& streams) {
    TempDir dir;
    const std::string errFile = dir.Write("stderr", "");
    const std::string named = streams.namesStandardError ? errFile : dir.Write("other", "");
    struct stat journal {};
    if (::stat(named.c_str(), &journal) != 0) throw std::runtime_error("cannot stat " + named);
    // "sh" becomes $0 and errFile $1; after the shift, exec puts the program in the shell's place,
    // so the exit status is the program's own.
    argv.insert(argv.begin(), {"/bin/sh", "-c",
                               streams.outputToo ? "exec 2>>\"$1\" 1>&2; shift; exec \"$@\""
                                                 : "exec 2>>\"$1\"; shift; exec \"$@\"",
                               "sh", errFile});
    std::vector<std::string> fullEnv = env;
    fullEnv.push_back("JOURNAL_STREAM=" + std::to_string(journal.st_dev) + ":" +
                      std::to_string(journal.st_ino));
    RunResult run = RunProgram(argv, ClearedEnvironment(std::move(fullEnv)));
    run.err = ReadFile(errFile);
    return run;
}
