// Renders the upload window into a PNG file (for the README and docs/window.md): as it first
// appears, or after a send with the dialog it ends with over it.
//   window_screenshot OUTPUT.png [refused | failure]
// "refused": the service answers 200 with "ERROR wrong password for user 0042", and the picture
// shows the status dialog; "failure": the stock file is missing, and it shows the error box.
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextStream>

#include <filesystem>
#include <memory>
#include <optional>

#include "tests/support/ScriptServer.h"
#include "tests/support/TempDir.h"
#include "window/Dialogs.h"
#include "window/uMain.h"

namespace {

enum class Picture { Window, Refused, Failure };

// Qt's own boxes, of which the one the picture is of is drawn over the window instead of being
// shown modally; offscreen windows have no frame, so its title is drawn above it.
class PictureDialogs : public QtDialogs {
  public:
    PictureDialogs(Picture picture, QString output)
        : picture_(picture), output_(std::move(output)) {}

    QWidget* form = nullptr;
    std::optional<bool> saved;

    // Titled as the program's boxes are, not this one's.
    void ShowStatus(QWidget* parent, const QString&, const QString& text,
                    StatusIcon icon) override {
        if (picture_ == Picture::Refused) Take(MakeStatusBox(parent, Title(), text, icon));
    }
    void ShowError(QWidget* parent, const QString&, const QString& text) override {
        if (picture_ == Picture::Failure) Take(MakeErrorBox(parent, Title(), text));
    }

  private:
    static QString Title() { return QString::fromStdString(ApplicationTitleFor("daily-upload")); }

    void Take(std::unique_ptr<QMessageBox> box) {
        box->show();
        QApplication::processEvents();
        QPixmap canvas = form->grab();
        const QPixmap shot = box->grab();
        const int titleHeight = box->fontMetrics().height() + 8;
        const QRect area((form->width() - box->width()) / 2,
                         (form->height() - box->height() - titleHeight) / 2, box->width(),
                         box->height() + titleHeight);
        QPainter painter(&canvas);
        const QPalette& palette = box->palette();
        painter.fillRect(area, palette.color(QPalette::Highlight));
        painter.setPen(palette.color(QPalette::HighlightedText));
        QFont bold = box->font();
        bold.setBold(true);
        painter.setFont(bold);
        painter.drawText(area.adjusted(8, 0, -8, 0).topLeft() + QPoint(0, titleHeight - 6),
                         box->windowTitle());
        painter.drawPixmap(area.topLeft() + QPoint(0, titleHeight), shot);
        painter.setPen(palette.color(QPalette::Shadow));
        painter.drawRect(area.adjusted(0, 0, -1, -1));
        painter.end();
        saved = canvas.save(output_, "PNG");
        box->hide();
    }

    Picture picture_;
    QString output_;
};

// Fills the fields as a clerk would and sends to `server`; the stock file is missing for a
// failure.
void SendFrom(TForm1& form, const TempDir& dir, const ScriptServer& server, Picture picture) {
    const std::string daily = dir.Path() + "/daily";
    std::filesystem::create_directory(daily);
    dir.Write("daily/DEL0102.txt", "D1;2\r\n");
    dir.Write("daily/OPE0102.txt", "O1;3\r\n");
    if (picture != Picture::Failure) dir.Write("daily/STO0102.txt", "ART1;5\r\n");
    form.Ecoduser->setText(QStringLiteral("0042"));
    form.Epassword->setText(QStringLiteral("secret"));
    form.EHost->setText(QString::fromStdString(server.Address("/uploadmanager/ricevifile.asp")));
    form.EStock->setText(QString::fromStdString(daily + "/STO0102.txt"));
    form.EDelivery->setText(QString::fromStdString(daily + "/DEL0102.txt"));
    form.EOpenOrders->setText(QString::fromStdString(daily + "/OPE0102.txt"));
    QSignalSpy ended(&form, &TForm1::SendFinished);
    form.Button2->click();
    ended.wait(30000);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QString kind = argc == 3 ? QString::fromLocal8Bit(argv[2]) : QString();
    if ((argc != 2 && argc != 3) || (argc == 3 && kind != "refused" && kind != "failure")) {
        QTextStream(stderr) << "usage: window_screenshot OUTPUT.png [refused | failure]\n";
        return 2;
    }
    const Picture picture = kind == "refused"   ? Picture::Refused
                            : kind == "failure" ? Picture::Failure
                                                : Picture::Window;
    const QString output = QString::fromLocal8Bit(argv[1]);
    PictureDialogs dialogs(picture, output);
    const TempDir dir;
    ProcessState process;
    process.LogFileName = dir.Path() + "/window_screenshot.log";
    TForm1 form(process, dialogs);
    dialogs.form = &form;
    form.FormCreate();
    QApplication::processEvents();
    if (picture == Picture::Window) {
        dialogs.saved = form.grab().save(output, "PNG");
    } else {
        const ScriptServer server(Script::Answer(
            "HTTP/1.1 200 OK\r\nContent-Length: 36\r\n\r\nERROR wrong password for user 0042\r\n"));
        SendFrom(form, dir, server, picture);
    }
    if (dialogs.saved != true) {
        QTextStream(stderr) << "cannot write " << output << "\n";
        return 1;
    }
    return 0;
}
