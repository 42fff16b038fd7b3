// The environment the program runs in under test: none of the machine's own settings for it,
// and standard error in a journal as systemd hands it over.
#pragma once

#include <string>
#include <vector>

#include "tests/support/Subprocess.h"

// `env` ("NAME=value" entries) and, set empty unless `env` sets them, every variable the
// program or its libraries read for a password, a credential, the reply log's place, the
// journal or Kerberos: a machine that sets one changes no test.
std::vector<std::string> ClearedEnvironment(std::vector<std::string> env = {});

// How a run in the journal has its streams.
struct JournalStreams {
    // JOURNAL_STREAM names standard error's file; false: another file, as for a standard error
    // redirected away from the journal.
    bool namesStandardError = true;
    // Standard output goes to the same file.
    bool outputToo = false;
};

// Runs argv as systemd runs a service that logs to the journal: standard error appended to a
// file that JOURNAL_STREAM names by its device and inode, in ClearedEnvironment(env). The
// result's `err` is what that file got; `out` what standard output got elsewhere.
RunResult RunInJournal(std::vector<std::string> argv, const std::vector<std::string>& env = {},
                       const JournalStreams& streams = {});
