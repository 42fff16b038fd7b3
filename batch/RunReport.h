// How a batch run ends for the programs that watch it: a run that stops before its send or
// between its tries gets its lines on standard error and its verdict here; every run its
// record on standard output (--json; with --check only the last object of a check that could
// not run) and, unless it checks, the metrics file (--metrics), which is prepared before
// anything is sent.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "batch/BatchMessages.h"
#include "batch/ErrorOutput.h"
#include "batch/RunOptions.h"
#include "batch/RunRecord.h"
#include "common/WallClock.h"
#include "core/Process.h"
#include "core/ReplacedFile.h"
#include "core/SendTarget.h"
#include "core/UploadValues.h"

class RunReport {
  public:
    // Starts the run's clock and, unless the run only checks, prepares the metrics file, so
    // that one that cannot be written is known before anything is sent; `now` tells the time
    // of day the record gives the run's end.
    RunReport(const RunOptions& options, std::ostream& out, const ErrorOutput& errors,
              const Now& now);

    // The metrics file cannot be written: its line says so and that nothing was sent.
    std::optional<std::string> MetricsFailureLine() const;
    std::error_code MetricsFailureCause() const { return metricsCause_; }

    // A run that ends before its send to `target` (the SendTarget of `values`), or between its
    // tries (`tries` made): writes `lines` (each a line for ErrorOutput) on standard error,
    // records the verdict, writes the metrics and the record, and returns the exit code.
    int Stopped(ProcessState& process, const UploadValues& values, const SendTarget& target,
                FailureKind kind, std::error_code cause, const std::vector<std::string>& lines,
                int tries = 0);

    // After the send, whose verdict is recorded and its `lines` (FailureLines) written: the
    // metrics and the record. `tries` is the number of sends made.
    void Sent(const ProcessState& process, const UploadValues& values, const SendOutcome& outcome,
              const std::vector<BatchLine>& lines, int tries);

  private:
    void Finish(const UploadValues& values, RunRecord& record);

    const RunOptions& options_;
    std::ostream& out_;
    const ErrorOutput& errors_;
    Now now_;
    std::chrono::steady_clock::time_point start_;
    std::unique_ptr<ReplacedFile> metrics_;
    std::error_code metricsCause_;
    bool metricsUnwritable_ = false;
};

// What `lines` (made without the program's name) say, for the record: joined by "; ".
std::string MessageOf(const std::vector<std::string>& lines);
// The line for a metrics file at `path` that cannot be written; `beforeSend`: so nothing
// was sent.
std::string MetricsFailureLine(const std::string& path, const std::error_code& cause,
                               bool beforeSend);
