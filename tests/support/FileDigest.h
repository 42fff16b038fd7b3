// The SHA-256 of a file as sha256sum computes it: an oracle apart from the program's own.
#pragma once

#include <string>

#include "tests/support/Subprocess.h"

// Lower-case hex; empty when sha256sum cannot read the file.
inline std::string Sha256OfFile(const std::string& path) {
    const RunResult run = RunProgram({"/usr/bin/sha256sum", path});
    return run.exitCode == 0 ? run.out.substr(0, run.out.find(' ')) : std::string();
}
