// --metrics FILE: the last run in Prometheus' text format, for node_exporter's textfile
// collector, which reads every "*.prom" file of its folder at each scrape.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "batch/RunRecord.h"
#include "core/ReplacedFile.h"

// How the file is replaced. node_exporter reads it as a user of its own, whatever the umask.
// Not flushed to disk first, unlike the reply log: the file is a status the next run writes
// again, and a flush would cost every run a wait for the disk; after a crash it may be found
// empty, which its reader takes for no metrics. Its folder belongs to whoever reads it.
inline constexpr ReplacePolicy kMetricsFilePolicy{.kind = FailureKind::Metrics, .firstMode = 0644};

// The metrics of `record`, each with its "# HELP" and "# TYPE" lines:
// daily_upload_last_run_timestamp_seconds, _success (0 or 1), _duration_seconds, _tries,
// _bytes{part="stock|delivery|openorder"} (each file's size as the run read it to send it,
// 0 when it did not get that far), _failure{kind="..."} (1, only when the run failed), and
// daily_upload_last_success_timestamp_seconds: this run's time when it succeeded, otherwise
// `lastSuccess` (0 when there was none: no success is known).
std::string MetricsText(const RunRecord& record, std::optional<double> lastSuccess);

// The last success that a previous file of these metrics holds, if any.
std::optional<double> LastSuccessIn(std::string_view previous);
