// What a whole run shares: the reply log's path and the exit code. And two texts: the
// application title made of the executable's name, and a failure's message as the error box
// words it.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

// Owned once by the program's entry and handed to the face that runs (batch or window).
struct ProcessState {
    std::string LogFileName;
    // 0 at start; 1 once a verdict of the run was no acceptance, never back to 0. Each face
    // takes its verdicts by its own rule (see RecordBatchVerdict, RecordWindowVerdict).
    std::atomic<int> ExitCode{0};

    void RecordVerdict(bool accepted) {
        if (!accepted) ExitCode = 1;
    }
};

// The executable's file name up to its first ".", lower case after the first character.
std::string ApplicationTitleFor(std::string_view exePath);
// A failure's message as the error box shows it: "." appended when the last byte sorts after ".".
std::string ErrorBoxText(std::string_view message);
