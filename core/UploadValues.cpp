/*
 * Gives a send its starting values; the default host is fixed at build time.
 */
#include "core/UploadValues.h"

#ifndef DAILY_UPLOAD_HOST
#define DAILY_UPLOAD_HOST "localhost"
#endif

UploadValues InitialUploadValues() {
    UploadValues values;
    values.address = "http://" DAILY_UPLOAD_HOST "/uploadmanager/ricevifile.asp";
    values.proxyPort = "8080";
    return values;
}
