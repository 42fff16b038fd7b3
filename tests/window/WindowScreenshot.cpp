// Renders the upload window as it first appears into a PNG file (for the README).
#include <QApplication>
#include <QPixmap>
#include <QTextStream>

#include "window/Dialogs.h"
#include "window/uMain.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: window_screenshot OUTPUT.png\n";
        return 2;
    }
    QtDialogs dialogs;
    ProcessState process;
    TForm1 form(process, dialogs);
    form.FormCreate();
    QApplication::processEvents();
    if (!form.grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        QTextStream(stderr) << "cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
