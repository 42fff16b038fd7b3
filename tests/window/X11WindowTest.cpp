// The upload window under a real X server with a window manager (Xvfb and openbox, started
// by this program for itself), driven by xdotool as a person would: the frame on the screen,
// the message boxes' titles, access keys, Esc during a send and outside one, and files
// dragged in from another program.
//   window_x11_tests WIDTHxHEIGHT [--font-dpi N] [QtTest options and functions...]
// QT_SCALE_FACTOR or QT_ENABLE_HIGHDPI_SCALING in the environment scale as a desktop does.
#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Process.h"
#include "tests/support/Replies.h"
#include "tests/support/ScriptServer.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/window/FormProbes.h"
#include "tests/window/ScriptedDialogs.h"
#include "tests/window/XSession.h"
#include "window/uMain.h"

namespace {

int fontDpi = 0;  // the session's Xft.dpi; 0 when not set

// Runs xdotool while this program goes on handling its events (a drag needs both at once);
// true when it succeeded. Afterwards the events it caused have been handled.
bool XDo(const QStringList& arguments) {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), arguments);
    const bool ended =
        QTest::qWaitFor([&] { return xdotool.state() == QProcess::NotRunning; }, 20000);
    QTest::qWait(200);
    return ended && xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

// Where a point of a widget lies on the X screen, in the screen's own pixels.
QPoint OnScreen(const QWidget* widget, QPoint point) {
    const QPointF global = widget->mapToGlobal(point);
    return (global * widget->devicePixelRatioF()).toPoint();
}

QStringList Args(const QPoint& at) {
    return {QString::number(at.x()), QString::number(at.y())};
}

}  // namespace

class X11WindowTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<ProcessState> process_;
    std::unique_ptr<ScriptedDialogs> dialogs_;
    std::unique_ptr<TForm1> form_;

    TForm1& form() { return *form_; }
    QStringList FieldTexts() { return ::FieldTexts(form()) << form().MResponse->toPlainText(); }
    // Waits until the window manager has framed `window` and given it the focus; on a busy
    // machine that may take longer than QtTest's usual 5 s.
    static bool Framed(QWidget* window) {
        constexpr int kWait = 20000;
        return QTest::qWaitForWindowExposed(window, kWait) &&
               QTest::qWaitFor(
                   [window] {
                       return !window->windowHandle()->frameMargins().isNull() &&
                              window->isActiveWindow();
                   },
                   kWait);
    }

  private slots:
    void init() {
        dir_ = std::make_unique<TempDir>();
        process_ = std::make_unique<ProcessState>();
        process_->LogFileName = dir_->Path() + "/window_x11_tests.log";
        dialogs_ = std::make_unique<ScriptedDialogs>();
        form_ = std::make_unique<TForm1>(*process_, *dialogs_);
        form().FormCreate();
        QVERIFY(Framed(&form()));
        QTest::qWait(100);  // any fitting to the frame it got is done
    }
    void cleanup() {
        form_.reset();
        dialogs_.reset();
        process_.reset();
        dir_.reset();
    }

    // The whole frame on the screen's available area, at the designed place where it fits
    // there; where the client area does not fit, it scrolls, Tab brings Exit into view, and
    // a click on it closes the window.
    void windowFitsTheScreenAndExitIsReachable() {
        const QRect available = form().screen()->availableGeometry();
        const QRect frame = form().frameGeometry();
        QVERIFY2(available.contains(frame), qPrintable(QStringLiteral("frame %1,%2 %3x%4 on %5x%6")
                                                           .arg(frame.x())
                                                           .arg(frame.y())
                                                           .arg(frame.width())
                                                           .arg(frame.height())
                                                           .arg(available.width())
                                                           .arg(available.height())));
        const QSize content = form().ClientArea->size();
        const QMargins margins = form().windowHandle()->frameMargins();
        const QRect designed(QPoint(279, 126), content.grownBy(margins));
        if (available.contains(designed)) {
            QCOMPARE(frame, designed);
        } else if (content.grownBy(margins).boundedTo(available.size()) ==
                   content.grownBy(margins)) {
            QCOMPARE(form().size(), content);  // moved, not shrunk
        } else {
            QVERIFY(form().ScrollBox1->verticalScrollBar()->isVisible() ||
                    form().ScrollBox1->horizontalScrollBar()->isVisible());
        }
        for (QLabel* label : form().ClientArea->findChildren<QLabel*>())
            QVERIFY2(label->height() >= label->sizeHint().height(), qPrintable(label->text()));

        form().Ecoduser->setFocus();
        QVERIFY(XDo({"key", "--delay", "30", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab"}));
        QCOMPARE(FocusName(), QStringLiteral("Button3"));
        const QRect exit(form().Button3->mapTo(&form(), QPoint()), form().Button3->size());
        QVERIFY(form().ScrollBox1->viewport()->geometry().contains(exit));
        const QPoint centre = OnScreen(form().Button3, form().Button3->rect().center());
        QVERIFY(XDo(QStringList{"mousemove"} + Args(centre) + QStringList{"click", "1"}));
        QTRY_VERIFY(!form().isVisible());
    }

    // The keys as X delivers them: an access key moves to its field and types nothing, an
    // Alt+letter that is none types nothing either, and plain letters still type.
    void accessKeysMoveTheFocusAndTypeNothing() {
        form().Ecoduser->setText(QStringLiteral("0042"));
        form().Ecoduser->setFocus();
        form().Ecoduser->end(false);
        const QStringList before = FieldTexts();
        QVERIFY(XDo({"key", "--delay", "30", "alt+u", "alt+z"}));
        QCOMPARE(FocusName(), QStringLiteral("Ecoduser"));
        QCOMPARE(FieldTexts(), before);
        QVERIFY(XDo({"key", "--delay", "30", "alt+p"}));
        QCOMPARE(FocusName(), QStringLiteral("Epassword"));
        QVERIFY(XDo({"key", "--delay", "30", "alt+q", "alt+k"}));
        QCOMPARE(FocusName(), QStringLiteral("EStock"));
        QCOMPARE(FieldTexts(), before);
        QVERIFY(XDo({"type", "--delay", "30", "ok"}));
        QCOMPARE(form().EStock->text(), QStringLiteral("ok"));
        QCOMPARE(form().Ecoduser->text(), QStringLiteral("0042"));
    }

    // Esc pressed on the keyboard while a slow service takes the body in stops the send: the
    // values stay, the dialogs say it stopped, the service gets less than the whole body (the
    // connection is reset, and what the system still held is dropped), and once a send failed
    // the exit code stays 1, also after an accepted send.
    void escStopsTheSendUnderWay() {
        const auto gate = std::make_shared<Gate>();
        ScriptServer slow(
            Script().ReceiveBuffer(64 << 10).ReadHead().ReadBody(64 << 10).WaitAt(gate).ReadBody());
        form().Ecoduser->setText("U042");
        form().Epassword->setText("secret");
        form().EHost->setText(QString::fromStdString(slow.Address("/upload")));
        form().EStock->setText(
            QString::fromStdString(dir_->Write("STO1.txt", std::string(8 << 20, 's'))));
        form().EDelivery->setText(QString::fromStdString(dir_->Write("DEL1.txt", "D1;2\r\n")));
        form().EOpenOrders->setText(QString::fromStdString(dir_->Write("OPE1.txt", "O1;3\r\n")));
        form().MResponse->setPlainText("the previous reply");
        form().Ecoduser->setFocus();
        const QStringList before = FieldTexts();
        QVERIFY(XDo({"key", "alt+s"}));
        QTRY_VERIFY(form().Sending());
        QVERIFY(gate->AwaitReached());
        const QString at = " bytes have reached 127.0.0.1 port " + QString::number(slow.Port());
        QTRY_VERIFY2(form().Label10->toolTip().endsWith(at), qPrintable(form().Label10->toolTip()));
        QVERIFY(!form().MResponse->isEnabled());

        QVERIFY(XDo({"key", "Escape"}));
        QTRY_VERIFY(!form().Sending());
        gate->Open();
        QCOMPARE(dialogs_->asked.size(), size_t(2));
        QCOMPARE(dialogs_->asked[0].icon, StatusIcon::Stop);
        QCOMPARE(dialogs_->asked[0].text,
                 QStringLiteral("The send was stopped before the service had the whole upload, "
                                "so it did not get it."));
        QVERIFY(dialogs_->asked[1].text.startsWith("Operation aborted.\r\nThe send was stopped"));
        QCOMPARE(FieldTexts().first(8), before.first(8));
        QVERIFY(form().MResponse->isEnabled());
        QCOMPARE(form().Label10->text(), QString());
        QCOMPARE(FocusName(), QStringLiteral("Ecoduser"));
        QCOMPARE(process_->ExitCode.load(), 1);
        const std::string received = slow.Received();
        const std::size_t head = received.find("\r\n\r\n");
        const std::size_t length = received.find("Content-Length: ");
        QVERIFY(head != std::string::npos && length < head);
        QVERIFY(received.size() - head - 4 < std::stoull(received.substr(length + 16)));

        ScriptServer accepting(Script::Answer(kOk));
        form().EHost->setText(QString::fromStdString(accepting.Address("/upload")));
        QVERIFY(XDo({"key", "alt+s"}));
        QTRY_COMPARE(dialogs_->asked.size(), size_t(3));
        QCOMPARE(dialogs_->asked[2].icon, StatusIcon::None);
        QCOMPARE(process_->ExitCode.load(), 1);
    }

    // Esc with no send under way does nothing, wherever the focus is.
    void escWithoutASendDoesNothing() {
        form().Ecoduser->setText("U042");
        form().EHost->setText("http://127.0.0.1:1/upload");
        form().MResponse->setPlainText("the previous reply");
        const QStringList before = FieldTexts();
        for (QWidget* focus :
             std::initializer_list<QWidget*>{form().Ecoduser, form().EHost, form().MResponse,
                                             form().Button2, form().Button3, form().EStock}) {
            focus->setFocus();
            QVERIFY(XDo({"key", "Escape"}));
            QCOMPARE(FocusName(), focus->objectName());
            QVERIFY(!form().Sending());
            QVERIFY(form().isVisible());
            QVERIFY(dialogs_->asked.empty());
            QCOMPARE(FieldTexts(), before);
        }
        QCOMPARE(process_->ExitCode.load(), 0);
    }

    // Three files dragged together from another program and dropped on one path field land
    // in the fields their names tell.
    void threeDroppedFilesLandByTheirNames() {
        const std::vector<std::string> files = {dir_->Write("ope0101.txt", "O;1\r\n"),
                                                dir_->Write("STO0101.TXT", "S;1\r\n"),
                                                dir_->Write("Del0101.txt", "D;1\r\n")};
        form().EStock->setText(QStringLiteral("/old/sto.txt"));
        const QRect frame = form().frameGeometry();
        // The source's square beside the window, or below it where there is no room.
        QPoint at(frame.right() + 20, frame.top() + 40);
        if (at.x() + 40 > form().screen()->availableGeometry().right())
            at = QPoint(frame.left() + 20, frame.bottom() - 60);
        std::vector<std::string> argv = {WINDOW_DRAG_SOURCE, std::to_string(at.x()),
                                         std::to_string(at.y())};
        argv.insert(argv.end(), files.begin(), files.end());
        BackgroundProcess source(argv);
        QCOMPARE(QString::fromStdString(source.ReadLine()), QStringLiteral("ready"));
        const qreal ratio = form().devicePixelRatioF();
        const QPoint from = ((QPointF(at) + QPointF(20, 20)) * ratio).toPoint();
        form().ScrollBox1->ensureWidgetVisible(form().EDelivery);
        const QPoint to = OnScreen(form().EDelivery, form().EDelivery->rect().center());
        const QPoint halfway = (from + to) / 2;
        QVERIFY(XDo(QStringList{"mousemove"} + Args(from) +
                    QStringList{"sleep", "0.3", "mousedown", "1", "sleep", "0.3", "mousemove"} +
                    Args(halfway) + QStringList{"sleep", "0.3", "mousemove"} + Args(to) +
                    QStringList{"sleep", "0.3", "mousemove"} + Args(to + QPoint(2, 0)) +
                    QStringList{"sleep", "0.3", "mouseup", "1"}));
        QCOMPARE(QString::fromStdString(source.ReadLine()), QStringLiteral("dropped"));
        QTRY_COMPARE(form().EStock->text(), QString::fromStdString(files[1]));
        QCOMPARE(form().EDelivery->text(), QString::fromStdString(files[2]));
        QCOMPARE(form().EOpenOrders->text(), QString::fromStdString(files[0]));
    }

    // The status box and the error box as wide as openbox's title bar needs for the whole
    // title: its text in openbox's font beside the icon and three buttons.
    void messageBoxesAreAsWideAsTheirTitles_data() {
        QTest::addColumn<bool>("error");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("status") << false << "daily-upload"
                                << "HTTP/1.0 200 OK";
        QTest::newRow("error") << true << "daily-upload"
                               << "Cannot open file x.";
        QTest::newRow("status, a longer name") << false << "daily-upload-test-site-2"
                                               << "OK";
    }
    void messageBoxesAreAsWideAsTheirTitles() {
        QFETCH(bool, error);
        QFETCH(QString, title);
        QFETCH(QString, text);
        std::optional<QRect> frame;
        int titleBar = 0;
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr);
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (Framed(box)) {
                QTest::qWait(100);
                frame = box->frameGeometry();
                titleBar = box->windowHandle()->frameMargins().top();
            }
            box->done(0);
        });
        QtDialogs dialogs;
        if (error) {
            dialogs.ShowError(&form(), title, text);
        } else {
            dialogs.ShowStatus(&form(), title, text, StatusIcon::None);
        }
        QVERIFY(frame.has_value());
        const QFont font(QString::fromLatin1(XSession::kTitleFontFamily),
                         XSession::kTitleFontPoints, QFont::Bold);
        QImage atDpi(1, 1, QImage::Format_RGB32);
        const int dpi = fontDpi > 0 ? fontDpi : 96;
        atDpi.setDotsPerMeterX(qRound(dpi / 0.0254));
        atDpi.setDotsPerMeterY(qRound(dpi / 0.0254));
        const qreal textWidth = QFontMetricsF(font, &atDpi).horizontalAdvance(title);
        const qreal ratio = form().devicePixelRatioF();
        // Openbox's buttons are no wider than its title bar is high; its paddings are a few
        // pixels at each end.
        const qreal needed = textWidth + 4 * titleBar * ratio + 16;
        QVERIFY2(frame->width() * ratio >= needed,
                 qPrintable(QStringLiteral("the box is %1 px wide, its title needs %2")
                                .arg(frame->width() * ratio)
                                .arg(needed)));
    }
};

int main(int argc, char** argv) {
    std::vector<char*> rest = {argv[0]};
    int width = 0, height = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--font-dpi" && i + 1 < argc) {
            fontDpi = std::stoi(argv[++i]);
        } else if (width == 0 && std::sscanf(arg.c_str(), "%dx%d", &width, &height) == 2) {
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (width <= 0 || height <= 0) {
        std::fprintf(stderr, "usage: window_x11_tests WIDTHxHEIGHT [--font-dpi N] [...]\n");
        return 2;
    }
    XSession session(width, height, fontDpi);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int count = static_cast<int>(rest.size());
    QApplication application(count, rest.data());
    X11WindowTest test;
    return QTest::qExec(&test, count, rest.data());
}

#include "X11WindowTest.moc"
