// The three daily files, in the body's order: the one table the send, the command line, the
// check, the lines, the summary, the record and the metrics take what they call each from.
#pragma once

#include <array>
#include <string>

#include "common/UploadError.h"
#include "core/UploadValues.h"

struct DailyFile {
    FailureKind kind;                 // of the file's failures
    const char* part;                 // its part's field name in the body
    const char* words;                // how messages name it ("the stock file")
    const char* option;               // the option that names it
    const char* mask;                 // the names "-d" looks for
    std::string UploadValues::*path;  // where the upload values hold it
};

inline constexpr std::array<DailyFile, 3> kDailyFiles{{
    {FailureKind::StockFile, "stock", "stock", "-sf", "sto*.txt", &UploadValues::stock},
    {FailureKind::DeliveriesFile, "delivery", "deliveries", "-df", "del*.txt",
     &UploadValues::delivery},
    {FailureKind::OpenOrdersFile, "openorder", "open orders", "-of", "ope*.txt",
     &UploadValues::openOrders},
}};
