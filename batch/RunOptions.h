// The long options of unattended runs, besides the upload's own: what a batch run does
// around its one send. They stand where the option walk meets arguments that name no
// option, so the upload's options keep their meaning wherever these are written.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct RunOptions {
    // --check: every step of a send up to its request, which is never sent.
    bool check = false;
    // --retry N: tries after the first, for failures before any request byte went out.
    int retries = 0;
    // --retry-delay SECONDS: the first wait; each later one doubles, up to kMaxRetryDelay.
    std::chrono::seconds retryDelay{30};
    // --max-age HOURS: files last changed longer ago fail the run before it connects.
    std::optional<int> maxAgeHours;
    // --summary: one line on standard output at the end of the run.
    bool summary = false;
    // --json: standard output for programs, one JSON object per line (see JsonRecord).
    bool json = false;
    // --metrics FILE: the run's metrics for node_exporter's textfile collector (see Metrics).
    std::optional<std::string> metricsFile;
    // --ca-file FILE: the certificates https trusts instead of the system's store.
    std::string caFile;

    static constexpr std::chrono::seconds kMaxRetryDelay{600};
};

struct ParsedRunOptions {
    RunOptions options;
    // One line per option that cannot be used (for ErrorOutput::Line).
    std::vector<std::string> errors;
    // Indices of the arguments these options took: their names and values.
    std::vector<std::size_t> taken;
};

// Reads these options from the arguments the option walk passes over (`words`, the indices
// of those of `args`), in order; a later one overrides an earlier one. An option's value is
// the argument after it, unless that argument is one of the upload's options.
ParsedRunOptions ParseRunOptions(std::span<const std::string> args,
                                 std::span<const std::size_t> words);
