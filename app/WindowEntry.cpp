// The window module's entry, loaded by the program only when it runs without arguments.
#include <QApplication>

#include "app/Dialogs.h"
#include "app/Process.h"
#include "app/uMain.h"

extern "C" __attribute__((visibility("default"))) int daily_upload_run_window(int argc,
                                                                              char** argv) {
    QApplication application(argc, argv);
    // This module keeps its own copy of the process-wide state.
    LogFileName = LogFileNameFor(ExecutablePath());
    QtDialogs dialogs;
    TForm1 form(dialogs);
    form.FormCreate();
    application.exec();
    return ExitCode;
}
