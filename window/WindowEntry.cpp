/*
 * Builds the application, the dialogs and the form, shows the form and runs the event loop. The
 * exit code is read afterwards, because sends and closing change it.
 */
#include "window/WindowEntry.h"

#include <QApplication>
#include <QIcon>

#include "window/Dialogs.h"
#include "window/uMain.h"

extern "C" __attribute__((visibility("default"))) int daily_upload_run_window(ProcessState& process,
                                                                              int argc,
                                                                              char** argv) {
    QApplication application(argc, argv);
    // Ties the window to the installed desktop entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("daily-upload"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("daily-upload")));
    // Declared before the form, which refers to it until destroyed.
    QtDialogs dialogs;
    TForm1 form(process, dialogs);
    form.FormCreate();
    application.exec();
    return process.ExitCode;
}
