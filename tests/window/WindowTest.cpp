// The upload window on Qt's offscreen platform: its controls, keyboard, browse buttons and
// sends against the reference receiver, with the dialogs answered by a script.
#include <QAbstractItemModel>
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <QtTest>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>

#include "core/Process.h"
#include "tests/support/KerberosRealm.h"
#include "tests/support/Peers.h"
#include "tests/support/Replies.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScriptServer.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/window/FormProbes.h"
#include "tests/window/ScriptedDialogs.h"
#include "window/WindowGeometry.h"
#include "window/WindowMessages.h"
#include "window/uMain.h"

using Kind = ScriptedDialogs::Kind;

namespace {

const QStringList kFilters = {"Stock (STO*.txt)", "Delivery (DEL*.txt)", "Open Order (OPE*.txt)",
                              "Tutti i files (*)"};

// The memo's text as the log file's bytes would show it.
QString AsMemo(const std::string& bytes) {
    return DisplayText(bytes).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

QString Caption(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
    if (auto* button = qobject_cast<QPushButton*>(widget)) return button->text();
    if (auto* memo = qobject_cast<QPlainTextEdit*>(widget)) return memo->toPlainText();
    return {};
}

// `words` with a count of the body ("1300 of 9000 bytes") as "N of M bytes" when it counts less
// than the whole, so that rows can name it.
QString Counted(QString words) {
    static const QRegularExpression count(QStringLiteral("^(\\d+) of (\\d+) bytes"));
    const QRegularExpressionMatch match = count.match(words);
    if (match.hasMatch() && match.captured(1).toULongLong() < match.captured(2).toULongLong())
        words.replace(count, QStringLiteral("N of M bytes"));
    return words;
}

// The body bytes of the request in `received` (head and body as the peer got them), and the
// size its Content-Length names.
std::pair<std::size_t, std::size_t> BodyReceived(const std::string& received) {
    const std::size_t end = received.find("\r\n\r\n");
    const std::size_t length = received.find("Content-Length: ");
    if (end == std::string::npos || length == std::string::npos || length > end) return {0, 0};
    return {received.size() - end - 4, std::stoull(received.substr(length + 16))};
}

// A peer on 127.0.0.1 that takes one connection and answers nothing; once the client's first
// bytes (a TLS client's hello) have come, the client waits for the answer.
class MutePeer {
  public:
    MutePeer() {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), size) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        port_ = ntohs(at.sin_port);
    }
    ~MutePeer() {
        if (connection_ >= 0) ::close(connection_);
        ::close(listener_);
    }
    MutePeer(const MutePeer&) = delete;
    MutePeer& operator=(const MutePeer&) = delete;
    int Port() const { return port_; }
    // Whether a connection came and sent something within 10 s.
    bool AwaitFirstBytes() {
        pollfd ready{listener_, POLLIN, 0};
        if (::poll(&ready, 1, 10000) != 1) return false;
        connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        ready = {connection_, POLLIN, 0};
        return connection_ >= 0 && ::poll(&ready, 1, 10000) == 1;
    }

  private:
    int listener_ = -1;
    int connection_ = -1;
    int port_ = 0;
};

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<ProcessState> process_;
    std::unique_ptr<ScriptedDialogs> dialogs_;
    std::unique_ptr<TForm1> form_;
    // The NTLM squid and its winbindd, started by the first row that needs them.
    std::unique_ptr<Winbind> winbind_;
    std::unique_ptr<Squid> ntlmSquid_;

    TForm1& form() { return *form_; }
    // The widgets Tab visits, in order, starting from the window itself.
    QStringList FocusChain() {
        QStringList names;
        for (QWidget* w = form().nextInFocusChain(); w != &form(); w = w->nextInFocusChain()) {
            if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(&form())) {
                names << w->objectName();
            }
        }
        return names;
    }
    // Three small daily files; the fields point at them and at `address`.
    void FillFields(const QString& address) {
        form().Ecoduser->setText("U042");
        form().Epassword->setText("p%s w");
        form().EHost->setText(address);
        form().EStock->setText(QString::fromStdString(dir_->Write("STO1.txt", "ART1;5\r\n")));
        form().EDelivery->setText(QString::fromStdString(dir_->Write("DEL1.txt", "D1;2\r\n")));
        form().EOpenOrders->setText(QString::fromStdString(dir_->Write("OPE1.txt", "O1;3\r\n")));
    }
    QStringList FieldTexts() { return ::FieldTexts(form()); }
    // Presses Send and waits until the send has ended.
    void Send() {
        QSignalSpy ended(&form(), &TForm1::SendFinished);
        QTest::mouseClick(form().Button2, Qt::LeftButton);
        QVERIFY(ended.wait(30000));
    }

    // What the bar says, whole; the label shows it within its width, cut in the middle where
    // it does not fit.
    QString BarWords() {
        const QLabel* label = form().Label10;
        const QString shown = label->text();
        if (label->fontMetrics().horizontalAdvance(shown) > label->width())
            return "(wider than the label: " + shown + ")";
        if (shown != label->toolTip() && !shown.contains(QChar(0x2026)))
            return "(not the words of its tooltip: " + shown + ")";
        return label->toolTip();
    }
    // Presses Esc where the focus is, or on the window when no control has it.
    void PressEsc() {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus != nullptr ? focus : &form(), Qt::Key_Escape);
    }

    // Drags `data` onto `target` and drops it there, as a file manager would; true when the
    // target took the drag and the drop.
    bool Drop(QWidget* target, const QMimeData& data) {
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data,
                              Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data,
                        Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        return drop.isAccepted();
    }

  private slots:
    void init() {
        dir_ = std::make_unique<TempDir>();
        process_ = std::make_unique<ProcessState>();
        process_->LogFileName = dir_->Path() + "/window_tests.log";
        dialogs_ = std::make_unique<ScriptedDialogs>();
        form_ = std::make_unique<TForm1>(*process_, *dialogs_);
        form().FormCreate();
        QVERIFY(QTest::qWaitForWindowActive(&form()));
    }
    void cleanup() {
        form_.reset();
        dialogs_.reset();
        process_.reset();
        dir_.reset();
    }

    void controlsStandWhereTheyBelong_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("tab");  // place in the Tab walk, -1 when never focused by Tab
        const QString host = DisplayText(InitialUploadValues().address);
        struct Row {
            const char* name;
            const char* kind;
            const char* parent;
            QRect geometry;
            QString caption;
            int tab;
        };
        const Row rows[] = {
            {"Label1", "QLabel", "ClientArea", {16, 10, 22, 13}, "&User", -1},
            {"Ecoduser", "QLineEdit", "ClientArea", {16, 24, 233, 21}, "", 0},
            {"Label3", "QLabel", "ClientArea", {256, 10, 46, 13}, "&Password", -1},
            {"Epassword", "QLineEdit", "ClientArea", {256, 24, 193, 21}, "", 1},
            {"Label2", "QLabel", "ClientArea", {16, 50, 60, 13}, "P&roxy Server", -1},
            {"EProxyServer", "QLineEdit", "ClientArea", {16, 64, 233, 21}, "", 2},
            {"Label6", "QLabel", "ClientArea", {256, 50, 48, 13}, "Proxy Por&t", -1},
            {"EProxyPort", "QLineEdit", "ClientArea", {256, 64, 65, 21}, "8080", 3},
            {"Label5", "QLabel", "ClientArea", {16, 90, 22, 13}, "&Host", -1},
            {"EHost", "QLineEdit", "ClientArea", {16, 104, 433, 21}, host, 4},
            {"Button2", "QPushButton", "ClientArea", {224, 280, 73, 25}, "&Send", 5},
            {"MResponse", "QPlainTextEdit", "ClientArea", {16, 312, 513, 177}, "", 6},
            {"Label7", "QLabel", "ClientArea", {16, 296, 77, 13}, "Ser&ver response", -1},
            {"Button3", "QPushButton", "ClientArea", {224, 496, 73, 25}, "&Exit", 7},
            {"Panel1", "QFrame", "ClientArea", {16, 136, 513, 137}, "", -1},
            {"Label4", "QLabel", "Panel1", {8, 6, 28, 13}, "Stoc&k", -1},
            {"EStock", "QLineEdit", "Panel1", {8, 20, 465, 21}, "", 8},
            {"Button1", "QPushButton", "Panel1", {480, 18, 25, 25}, "...", 9},
            {"Label8", "QLabel", "Panel1", {8, 46, 46, 13}, "&Deliveries", -1},
            {"EDelivery", "QLineEdit", "Panel1", {8, 60, 465, 21}, "", 10},
            {"Button4", "QPushButton", "Panel1", {480, 58, 25, 25}, "...", 11},
            {"Label9", "QLabel", "Panel1", {8, 86, 55, 13}, "&Open Order", -1},
            {"EOpenOrders", "QLineEdit", "Panel1", {8, 100, 465, 21}, "", 12},
            {"Button5", "QPushButton", "Panel1", {480, 98, 25, 25}, "...", 13},
            {"ProgressBar1", "QProgressBar", "ClientArea", {16, 490, 513, 5}, "", -1},
            {"Label10", "QLabel", "ClientArea", {120, 296, 409, 13}, "", -1},
        };
        for (const Row& r : rows) {
            QTest::newRow(r.name) << r.kind << r.parent << r.geometry << r.caption << r.tab;
        }
    }
    void controlsStandWhereTheyBelong() {
        QFETCH(QString, kind);
        QFETCH(QString, parent);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        QFETCH(int, tab);
        const QString name = QTest::currentDataTag();
        auto* widget = form().findChild<QWidget*>(name);
        QVERIFY(widget != nullptr);
        QCOMPARE(widget->metaObject()->className(), kind);
        QCOMPARE(widget->parentWidget()->objectName(), parent);
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            // A label is never narrower than designed and always wide enough for its caption.
            geometry.setWidth(std::max(geometry.width(), label->sizeHint().width()));
        }
        QCOMPARE(widget->geometry(), geometry);
        QCOMPARE(Caption(widget), caption);
        QCOMPARE(FocusChain().indexOf(name), tab);
    }

    void membersAreTheNamedControls() {
        const std::pair<QWidget*, const char*> members[] = {
            {form().Label1, "Label1"},
            {form().Label2, "Label2"},
            {form().Label3, "Label3"},
            {form().Label4, "Label4"},
            {form().Label5, "Label5"},
            {form().Label6, "Label6"},
            {form().Label7, "Label7"},
            {form().Label8, "Label8"},
            {form().Label9, "Label9"},
            {form().Ecoduser, "Ecoduser"},
            {form().Epassword, "Epassword"},
            {form().EProxyServer, "EProxyServer"},
            {form().EProxyPort, "EProxyPort"},
            {form().EHost, "EHost"},
            {form().EStock, "EStock"},
            {form().EDelivery, "EDelivery"},
            {form().EOpenOrders, "EOpenOrders"},
            {form().Button1, "Button1"},
            {form().Button2, "Button2"},
            {form().Button3, "Button3"},
            {form().Button4, "Button4"},
            {form().Button5, "Button5"},
            {form().MResponse, "MResponse"},
            {form().Panel1, "Panel1"},
            {form().ProgressBar1, "ProgressBar1"},
            {form().Label10, "Label10"},
        };
        for (const auto& [widget, name] : members) QCOMPARE(widget->objectName(), name);
        // Exactly these controls and nothing else on the window.
        QStringList named;
        for (QWidget* w : form().findChildren<QWidget*>()) {
            if (w->objectName().contains(
                    QRegularExpression("^(Label|E|Button|MResponse|Panel|ProgressBar)")))
                named << w->objectName();
        }
        QCOMPARE(named.size(), static_cast<qsizetype>(std::size(members)));
    }

    void windowHasItsFixedFrameAndFont() {
        QCOMPARE(form().windowTitle(), QStringLiteral("Vandrel Daily Data Upload"));
        QCOMPARE(form().size(), QSize(545, 527));
        QCOMPARE(form().minimumSize(), QSize(545, 527));
        QCOMPARE(form().maximumSize(), QSize(545, 527));
        QCOMPARE(form().pos(), QPoint(279, 126));
        QVERIFY(form().windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(!(form().windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(form().windowFlags() & Qt::WindowCloseButtonHint);
        QCOMPARE(form().font().pointSize(), 8);
        QCOMPARE(form().EHost->font().pointSize(), 8);
        QCOMPARE(QFontInfo(form().font()).styleHint(), QFont::SansSerif);
    }

    // On every screen the tests run on: the whole frame on the available area, the controls
    // in the font's dialog units with no caption cut, and where the client area is too big
    // for the screen, it scrolls and Tab reaches Exit into view.
    void windowFitsItsScreen() {
        const QRect available = form().screen()->availableGeometry();
        QVERIFY2(available.contains(form().frameGeometry()),
                 qPrintable(QStringLiteral("frame %1,%2 %3x%4 on %5x%6")
                                .arg(form().frameGeometry().x())
                                .arg(form().frameGeometry().y())
                                .arg(form().frameGeometry().width())
                                .arg(form().frameGeometry().height())
                                .arg(available.width())
                                .arg(available.height())));
        const DialogUnits units = DialogUnits::Of(form().font(), form().ClientArea);
        const QSize content = units.Scaled(QSize(545, 527));
        QCOMPARE(form().ClientArea->size(), content);
        QCOMPARE(form().Button3->geometry(), units.Scaled(QRect(224, 496, 73, 25)));
        QCOMPARE(form().EOpenOrders->geometry(), units.Scaled(QRect(8, 100, 465, 21)));
        for (QLabel* label : form().ClientArea->findChildren<QLabel*>()) {
            QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
            QVERIFY2(label->height() >= label->sizeHint().height(), qPrintable(label->text()));
        }
        const QMargins frame = form().windowHandle()->frameMargins();
        const bool fits = content.width() + frame.left() + frame.right() <= available.width() &&
                          content.height() + frame.top() + frame.bottom() <= available.height();
        QCOMPARE(form().size() == content, fits);
        QCOMPARE(form().ScrollBox1->verticalScrollBar()->isVisible() ||
                     form().ScrollBox1->horizontalScrollBar()->isVisible(),
                 !fits);
        form().Ecoduser->setFocus();
        for (int i = 0; i < 7; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(FocusName(), QStringLiteral("Button3"));
        const QRect exit(form().Button3->mapTo(&form(), QPoint()), form().Button3->size());
        QVERIFY(form().ScrollBox1->viewport()->geometry().contains(exit));
    }

    // How a window is fitted to the available area: where designed when it fits, else moved
    // onto it, else as large as the area with scroll bars.
    void fitOnScreenKeepsTheFrameOnTheArea_data() {
        QTest::addColumn<QSize>("content");
        QTest::addColumn<QPoint>("wanted");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QSize>("client");
        QTest::addColumn<QPoint>("topLeft");
        const QSize designed(545, 527);
        QTest::newRow("fits where designed")
            << designed << QPoint(279, 126) << QRect(0, 0, 1366, 768) << designed
            << QPoint(279, 126);
        QTest::newRow("moved up to fit on 1024x600")
            << designed << QPoint(279, 126) << QRect(0, 0, 1024, 600) << designed
            << QPoint(279, 42);
        QTest::newRow("panels around the area")
            << designed << QPoint(0, 0) << QRect(48, 24, 1318, 744) << designed << QPoint(48, 24);
        QTest::newRow("too tall: a vertical bar, wider by it")
            << QSize(818, 791) << QPoint(279, 126) << QRect(0, 0, 1366, 768) << QSize(834, 737)
            << QPoint(279, 0);
        QTest::newRow("too tall and too wide: both bars")
            << QSize(1090, 1054) << QPoint(279, 126) << QRect(0, 0, 960, 540) << QSize(958, 509)
            << QPoint(0, 0);
        QTest::newRow("too wide, and the bar then too tall")
            << QSize(545, 500) << QPoint(279, 126) << QRect(0, 0, 500, 540) << QSize(498, 509)
            << QPoint(0, 0);
        QTest::newRow("too wide only: a horizontal bar, taller by it")
            << QSize(545, 300) << QPoint(279, 126) << QRect(0, 0, 500, 540) << QSize(498, 316)
            << QPoint(0, 126);
    }
    void fitOnScreenKeepsTheFrameOnTheArea() {
        QFETCH(QSize, content);
        QFETCH(QPoint, wanted);
        QFETCH(QRect, available);
        QFETCH(QSize, client);
        QFETCH(QPoint, topLeft);
        const QMargins frame(1, 26, 1, 5);
        const WindowFit fit = FitOnScreen(content, wanted, available, frame, 16);
        QCOMPARE(fit.client, client);
        QCOMPARE(fit.topLeft, topLeft);
        QVERIFY(available.contains(QRect(fit.topLeft, fit.client.grownBy(frame))));
    }

    // Dialog units follow the font: the designed pixels at 96 dpi, half as much again at 144.
    void dialogUnitsScaleTheDesignWithTheFont() {
        QFont font = form().font();
        QImage at96(1, 1, QImage::Format_RGB32), at144(1, 1, QImage::Format_RGB32);
        at96.setDotsPerMeterX(3780);
        at96.setDotsPerMeterY(3780);
        at144.setDotsPerMeterX(5669);
        at144.setDotsPerMeterY(5669);
        const DialogUnits same = DialogUnits::Of(font, &at96);
        QCOMPARE(same.Scaled(QRect(16, 312, 513, 177)), QRect(16, 312, 513, 177));
        const DialogUnits larger = DialogUnits::Of(font, &at144);
        QVERIFY2(larger.x > 1.35 && larger.x < 1.6, qPrintable(QString::number(larger.x)));
        QVERIFY2(larger.y > 1.35 && larger.y < 1.6, qPrintable(QString::number(larger.y)));
        // Edges scale, so that the fields' right edges still line up.
        const QRect host = larger.Scaled(QRect(16, 104, 433, 21));
        const QRect password = larger.Scaled(QRect(256, 24, 193, 21));
        QCOMPARE(host.right(), password.right());
    }

    void passwordShowsStars() {
        QTest::keyClicks(form().Epassword, "s3cr%t");
        QCOMPARE(form().Epassword->text(), QStringLiteral("s3cr%t"));
        QCOMPARE(form().Epassword->displayText(), QStringLiteral("******"));
    }

    void browseButtonsHintCerca() {
        for (QPushButton* b : {form().Button1, form().Button4, form().Button5}) {
            QCOMPARE(b->toolTip(), QStringLiteral("Cerca..."));
        }
    }

    // A screen reader reads each field by its label's caption, and each "..." button by
    // what it browses for.
    void labelsNameTheirFields_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("name");
        QTest::newRow("user") << "Label1"
                              << "Ecoduser"
                              << "User";
        QTest::newRow("password") << "Label3"
                                  << "Epassword"
                                  << "Password";
        QTest::newRow("proxy_server") << "Label2"
                                      << "EProxyServer"
                                      << "Proxy Server";
        QTest::newRow("proxy_port") << "Label6"
                                    << "EProxyPort"
                                    << "Proxy Port";
        QTest::newRow("host") << "Label5"
                              << "EHost"
                              << "Host";
        QTest::newRow("memo") << "Label7"
                              << "MResponse"
                              << "Server response";
        QTest::newRow("stock") << "Label4"
                               << "EStock"
                               << "Stock";
        QTest::newRow("deliveries") << "Label8"
                                    << "EDelivery"
                                    << "Deliveries";
        QTest::newRow("open_orders") << "Label9"
                                     << "EOpenOrders"
                                     << "Open Order";
    }
    void labelsNameTheirFields() {
        QFETCH(QString, label);
        QFETCH(QString, field);
        QFETCH(QString, name);
        auto* labelWidget = form().findChild<QLabel*>(label);
        auto* fieldWidget = form().findChild<QWidget*>(field);
        QVERIFY(labelWidget != nullptr && fieldWidget != nullptr);
        QCOMPARE(labelWidget->buddy(), fieldWidget);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(fieldWidget);
        QVERIFY(accessible != nullptr);
        QCOMPARE(accessible->text(QAccessible::Name), name);
    }

    void browseButtonsSayWhatTheyBrowseFor_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("name");
        QTest::newRow("stock") << "Button1"
                               << "Browse for the stock file";
        QTest::newRow("deliveries") << "Button4"
                                    << "Browse for the deliveries file";
        QTest::newRow("open_orders") << "Button5"
                                     << "Browse for the open orders file";
    }
    void browseButtonsSayWhatTheyBrowseFor() {
        QFETCH(QString, button);
        QFETCH(QString, name);
        auto* widget = form().findChild<QPushButton*>(button);
        QVERIFY(widget != nullptr);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(accessible != nullptr);
        QCOMPARE(accessible->text(QAccessible::Name), name);
        QCOMPARE(widget->text(), QStringLiteral("..."));  // the caption stays
    }

    // A file dragged from a file manager onto a path field or its "..." button.
    void droppedFileSetsThatFieldsPath_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("field");
        QTest::newRow("stock_field") << "EStock"
                                     << "EStock";
        QTest::newRow("stock_button") << "Button1"
                                      << "EStock";
        QTest::newRow("deliveries_field") << "EDelivery"
                                          << "EDelivery";
        QTest::newRow("deliveries_button") << "Button4"
                                           << "EDelivery";
        QTest::newRow("open_orders_field") << "EOpenOrders"
                                           << "EOpenOrders";
        QTest::newRow("open_orders_button") << "Button5"
                                            << "EOpenOrders";
    }
    void droppedFileSetsThatFieldsPath() {
        QFETCH(QString, target);
        QFETCH(QString, field);
        auto* targetWidget = form().findChild<QWidget*>(target);
        QVERIFY(targetWidget != nullptr);
        const QStringList before = FieldTexts();
        for (QLineEdit* edit : {form().EStock, form().EDelivery, form().EOpenOrders})
            edit->setText(QStringLiteral("/old/path.txt"));
        const QString path = QString::fromStdString(dir_->Write("del 2026 é.txt", "D;1\r\n"));
        QMimeData data;
        data.setUrls(
            {QUrl(QStringLiteral("https://example.com/x.txt")), QUrl::fromLocalFile(path)});

        QVERIFY(Drop(targetWidget, data));

        for (QLineEdit* edit : {form().EStock, form().EDelivery, form().EOpenOrders}) {
            QCOMPARE(edit->text(),
                     edit->objectName() == field ? path : QStringLiteral("/old/path.txt"));
        }
        QCOMPARE(FieldTexts().mid(0, 5), before.mid(0, 5));  // the other fields keep theirs
    }

    void dropWithoutALocalFileIsRefused_data() {
        QTest::addColumn<QString>("target");
        QTest::newRow("field") << "EStock";
        QTest::newRow("button") << "Button1";
    }
    void dropWithoutALocalFileIsRefused() {
        QFETCH(QString, target);
        auto* targetWidget = form().findChild<QWidget*>(target);
        form().EStock->setText(QStringLiteral("/old/path.txt"));
        QMimeData data;
        data.setUrls({QUrl(QStringLiteral("https://example.com/sto1.txt"))});

        QVERIFY(!Drop(targetWidget, data));
        QCOMPARE(form().EStock->text(), QStringLiteral("/old/path.txt"));
    }

    // Files dropped together: by the names' masks (those of -d), else three in the fields'
    // order; one goes where it is dropped. Each row: the names dropped, the target, and the
    // names the three path fields end with ("" keeps the old path).
    void droppedFilesGoToTheirFields_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("fields");
        QTest::newRow("three by name, in another order")
            << QStringList{"OPE0101.TXT", "sto0101.txt", "Del0101.Txt"} << "EStock"
            << QStringList{"sto0101.txt", "Del0101.Txt", "OPE0101.TXT"};
        QTest::newRow("three by name, on a button")
            << QStringList{"del1.txt", "ope1.txt", "sto1.txt"} << "Button5"
            << QStringList{"sto1.txt", "del1.txt", "ope1.txt"};
        QTest::newRow("three whose names do not tell: the fields' order")
            << QStringList{"c.csv", "a.csv", "b.csv"} << "EOpenOrders"
            << QStringList{"c.csv", "a.csv", "b.csv"};
        QTest::newRow("three, two of one mask: the fields' order")
            << QStringList{"sto1.txt", "sto2.txt", "ope1.txt"} << "EDelivery"
            << QStringList{"sto1.txt", "sto2.txt", "ope1.txt"};
        QTest::newRow("two by name") << QStringList{"ope9.txt", "STO9.txt"} << "EDelivery"
                                     << QStringList{"STO9.txt", "", "ope9.txt"};
        QTest::newRow("one goes where dropped, whatever its name")
            << QStringList{"sto1.txt"} << "EOpenOrders" << QStringList{"", "", "sto1.txt"};
    }
    void droppedFilesGoToTheirFields() {
        QFETCH(QStringList, names);
        QFETCH(QString, target);
        QFETCH(QStringList, fields);
        const std::array<QLineEdit*, 3> paths{form().EStock, form().EDelivery, form().EOpenOrders};
        for (QLineEdit* edit : paths) edit->setText(QStringLiteral("/old/path.txt"));
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& name : names)
            urls << QUrl::fromLocalFile(
                QString::fromStdString(dir_->Write(name.toStdString(), "x")));
        data.setUrls(urls);

        QVERIFY(Drop(form().findChild<QWidget*>(target), data));

        for (std::size_t i = 0; i < paths.size(); ++i) {
            const QString expected =
                fields[qsizetype(i)].isEmpty()
                    ? QStringLiteral("/old/path.txt")
                    : QString::fromStdString(dir_->Path()) + "/" + fields[qsizetype(i)];
            QCOMPARE(paths[i]->text(), expected);
        }
    }

    // A drop that does not tell where its files go changes nothing.
    void unclearDropsAreRefused_data() {
        QTest::addColumn<QStringList>("names");  // a name ending in "/" is a folder
        QTest::newRow("a folder") << QStringList{"daily/"};
        QTest::newRow("a folder with two files") << QStringList{"sto1.txt", "daily/", "ope1.txt"};
        QTest::newRow("four files") << QStringList{"sto1.txt", "del1.txt", "ope1.txt", "sto2.txt"};
        QTest::newRow("two whose names do not tell") << QStringList{"a.txt", "del1.txt"};
        QTest::newRow("two of one mask") << QStringList{"del1.txt", "DEL2.txt"};
    }
    void unclearDropsAreRefused() {
        QFETCH(QStringList, names);
        for (QLineEdit* edit : {form().EStock, form().EDelivery, form().EOpenOrders})
            edit->setText(QStringLiteral("/old/path.txt"));
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& name : names) {
            std::string path = dir_->Path() + "/" + name.toStdString();
            if (name.endsWith('/')) {
                QVERIFY(QDir().mkpath(QString::fromStdString(path)));
                path.pop_back();
            } else {
                path = dir_->Write(name.toStdString(), "x");
            }
            urls << QUrl::fromLocalFile(QString::fromStdString(path));
        }
        data.setUrls(urls);
        for (QWidget* target :
             {static_cast<QWidget*>(form().EStock), static_cast<QWidget*>(form().Button4)}) {
            QVERIFY(!Drop(target, data));
        }
        for (QLineEdit* edit : {form().EStock, form().EDelivery, form().EOpenOrders})
            QCOMPARE(edit->text(), QStringLiteral("/old/path.txt"));
    }

    // A file dropped on a field that holds no path would type its file:// address there.
    void fieldsWithoutAPathTakeNoFile_data() {
        QTest::addColumn<QString>("field");
        for (const char* field :
             {"Ecoduser", "Epassword", "EProxyServer", "EProxyPort", "EHost", "MResponse"})
            QTest::newRow(field) << QString(field);
    }
    void fieldsWithoutAPathTakeNoFile() {
        QFETCH(QString, field);
        QWidget* widget = form().findChild<QWidget*>(field);
        if (auto* memo = qobject_cast<QPlainTextEdit*>(widget)) widget = memo->viewport();
        form().MResponse->setPlainText("reply");
        const QStringList before = FieldTexts();
        QMimeData file;
        file.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir_->Write("sto1.txt", "x")))});
        file.setText(file.urls().front().toString());  // as file managers add
        QVERIFY(!Drop(widget, file));
        QCOMPARE(FieldTexts(), before);
        QCOMPARE(form().MResponse->toPlainText(), QStringLiteral("reply"));
        // Text still drops as text.
        QMimeData text;
        text.setText(QStringLiteral("typed"));
        QVERIFY(Drop(widget, text));
        const QString now = qobject_cast<QLineEdit*>(widget) != nullptr
                                ? qobject_cast<QLineEdit*>(widget)->text()
                                : form().MResponse->toPlainText();
        QVERIFY2(now.contains("typed"), qPrintable(now));
    }

    void progressBarAndPanelSayWhatTheyAre_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("name");
        QTest::newRow("bar") << "ProgressBar1"
                             << "Upload progress";
        QTest::newRow("panel") << "Panel1"
                               << "Daily files";
    }
    void progressBarAndPanelSayWhatTheyAre() {
        QFETCH(QString, control);
        QFETCH(QString, name);
        QAccessibleInterface* accessible =
            QAccessible::queryAccessibleInterface(form().findChild<QWidget*>(control));
        QVERIFY(accessible != nullptr);
        QCOMPARE(accessible->text(QAccessible::Name), name);
        QVERIFY(!accessible->text(QAccessible::Description).isEmpty());
    }

    void memoIsEditableWithBothScrollBarsAndNoWrap() {
        QPlainTextEdit* memo = form().MResponse;
        QVERIFY(!memo->isReadOnly());
        QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::NoWrap);
        memo->setFocus();
        QTest::keyClicks(memo, "typed");
        QCOMPARE(memo->toPlainText(), QStringLiteral("typed"));
    }

    void panelHasALoweredBevel() {
        QCOMPARE(form().Panel1->frameShape(), QFrame::Panel);
        QCOMPARE(form().Panel1->frameShadow(), QFrame::Sunken);
        QCOMPARE(form().Panel1->lineWidth(), 1);
    }

    void tabWalksUserToOpenOrderBrowseAndRoundAgain() {
        QCOMPARE(FocusName(), QStringLiteral("Ecoduser"));
        const QStringList order = {"Epassword", "EProxyServer", "EProxyPort", "EHost",
                                   "Button2",   "MResponse",    "Button3",    "EStock",
                                   "Button1",   "EDelivery",    "Button4",    "EOpenOrders",
                                   "Button5",   "Ecoduser"};
        QStringList visited;
        for (qsizetype i = 0; i < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << FocusName();
        }
        QCOMPARE(visited, order);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(FocusName(), QStringLiteral("Button5"));
    }

    void enterAndEscPressNothing_data() {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        struct Key {
            const char* name;
            Qt::Key key;
        };
        const Key keys[] = {
            {"Return", Qt::Key_Return}, {"Enter", Qt::Key_Enter}, {"Esc", Qt::Key_Escape}};
        for (const char* focus : {"Ecoduser", "EHost", "Button2", "Button3", "EStock", "Button1"}) {
            for (const Key& k : keys) {
                QTest::newRow(QByteArray(k.name) + " in " + focus) << QString(focus) << int(k.key);
            }
        }
    }
    void enterAndEscPressNothing() {
        QFETCH(QString, focus);
        QFETCH(int, key);
        form().MResponse->setPlainText("earlier reply");
        const QStringList before = FieldTexts();
        auto* target = form().findChild<QWidget*>(focus);
        target->setFocus();
        QTest::keyClick(target, Qt::Key(key));
        QTest::qWait(20);
        QVERIFY(dialogs_->asked.empty());
        QVERIFY(form().isVisible());
        QCOMPARE(FieldTexts(), before);
        QCOMPARE(form().MResponse->toPlainText(), QStringLiteral("earlier reply"));
        QCOMPARE(FocusName(), focus);
    }

    void altSPressesSend() {
        QTest::keyClick(&form(), Qt::Key_S, Qt::AltModifier);
        // A mnemonic shows the button pressed for a moment before it clicks.
        QTRY_COMPARE(dialogs_->Asked(Kind::Error).size(), size_t(1));
        QCOMPARE(
            dialogs_->Asked(Kind::Error)[0].text,
            QStringLiteral("Cannot open file \r\nNo stock file given: type its path in the Stock "
                           "field, or choose the file with the \"...\" button beside it."));
    }

    // Every label of a field has an access key of its own, none of them Send's or Exit's.
    void accessKeysAreDistinct() {
        QStringList keys;
        for (QWidget* control : form().ClientArea->findChildren<QWidget*>()) {
            QString caption;
            auto* label = qobject_cast<QLabel*>(control);
            if (label != nullptr) caption = label->text();
            if (auto* button = qobject_cast<QPushButton*>(control)) caption = button->text();
            const QKeySequence key = QKeySequence::mnemonic(caption);
            if (label != nullptr && label != form().Label10)
                QVERIFY2(!key.isEmpty(), qPrintable(control->objectName()));
            if (!key.isEmpty()) keys << key.toString();
        }
        QCOMPARE(keys.size(), qsizetype(11));  // nine labels, Send and Exit
        QCOMPARE(QSet<QString>(keys.begin(), keys.end()).size(), keys.size());
        QCOMPARE(QKeySequence::mnemonic(form().Button2->text()), QKeySequence("Alt+S"));
        QCOMPARE(QKeySequence::mnemonic(form().Button3->text()), QKeySequence("Alt+E"));
    }

    void accessKeyMovesToItsFieldAndTypesNothing_data() {
        QTest::addColumn<QChar>("key");
        QTest::addColumn<QString>("field");
        const std::pair<char, const char*> keys[] = {
            {'U', "Ecoduser"},   {'P', "Epassword"}, {'R', "EProxyServer"},
            {'T', "EProxyPort"}, {'H', "EHost"},     {'V', "MResponse"},
            {'K', "EStock"},     {'D', "EDelivery"}, {'O', "EOpenOrders"}};
        for (const auto& [key, field] : keys)
            QTest::newRow(qPrintable(QStringLiteral("Alt+%1").arg(key)))
                << QChar(key) << QString(field);
    }
    void accessKeyMovesToItsFieldAndTypesNothing() {
        QFETCH(QChar, key);
        QFETCH(QString, field);
        for (const char* from : {"Ecoduser", "EOpenOrders"}) {
            form().Ecoduser->setText("0042");
            form().MResponse->setPlainText("reply");
            const QStringList before = FieldTexts();
            form().findChild<QWidget*>(from)->setFocus();
            QTest::keyClick(QApplication::focusWidget(), key.toLower().toLatin1(), Qt::AltModifier);
            QCOMPARE(FocusName(), field);
            QCOMPARE(FieldTexts(), before);
            QCOMPARE(form().MResponse->toPlainText(), QStringLiteral("reply"));
        }
    }

    // Alt with a letter that is no access key types nothing; the letter alone still does.
    void altLetterWithoutAnAccessKeyTypesNothing_data() {
        QTest::addColumn<QString>("field");
        for (const char* field : {"Ecoduser", "Epassword", "EProxyServer", "EProxyPort", "EHost",
                                  "MResponse", "EStock", "EDelivery", "EOpenOrders"})
            QTest::newRow(field) << QString(field);
    }
    void altLetterWithoutAnAccessKeyTypesNothing() {
        QFETCH(QString, field);
        QWidget* widget = form().findChild<QWidget*>(field);
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) edit->clear();
        form().MResponse->clear();
        widget->setFocus();
        QTest::keyClicks(widget, "ab");
        for (char letter : {'z', 'q', 'w', '1'}) QTest::keyClick(widget, letter, Qt::AltModifier);
        QTest::keyClick(widget, 'c');
        QCOMPARE(Caption(widget), QStringLiteral("abc"));
        QCOMPARE(FocusName(), field);
    }

    void altEAndExitCloseTheWindow_data() {
        QTest::addColumn<bool>("byKey");
        QTest::newRow("Alt+E") << true;
        QTest::newRow("Exit clicked") << false;
    }
    void altEAndExitCloseTheWindow() {
        QFETCH(bool, byKey);
        if (byKey) {
            QTest::keyClick(&form(), Qt::Key_E, Qt::AltModifier);
        } else {
            QTest::mouseClick(form().Button3, Qt::LeftButton);
        }
        QTRY_VERIFY(!form().isVisible());
        QVERIFY(dialogs_->asked.empty());
    }

    // Each step presses a browse button and answers its dialog ("" cancels); the last
    // column gives the texts of the three path fields at the end.
    void browseOpensWithItsOwnFilterFromTheLastChoice_data() {
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QList<int>>("filterIndexes");
        QTest::addColumn<QStringList>("startFiles");
        QTest::addColumn<QStringList>("paths");
        QTest::newRow("stock") << QStringList{"Button1"} << QStringList{"/d/STO1.txt"}
                               << QList<int>{1} << QStringList{""}
                               << QStringList{"/d/STO1.txt", "d0", "o0"};
        QTest::newRow("deliveries after stock")
            << QStringList{"Button1", "Button4"} << QStringList{"/d/STO1.txt", "/e/DEL2.txt"}
            << QList<int>{1, 2} << QStringList{"", "/d/STO1.txt"}
            << QStringList{"/d/STO1.txt", "/e/DEL2.txt", "o0"};
        QTest::newRow("open order after deliveries")
            << QStringList{"Button4", "Button5"} << QStringList{"/e/DEL2.txt", "/f/new.txt"}
            << QList<int>{2, 3} << QStringList{"", "/e/DEL2.txt"}
            << QStringList{"s0", "/e/DEL2.txt", "/f/new.txt"};
        QTest::newRow("cancel changes nothing")
            << QStringList{"Button5"} << QStringList{""} << QList<int>{3} << QStringList{""}
            << QStringList{"s0", "d0", "o0"};
        QTest::newRow("cancel keeps the last choice as start")
            << QStringList{"Button1", "Button4", "Button5"}
            << QStringList{"/d/STO1.txt", "", "/d/OPE3.txt"} << QList<int>{1, 2, 3}
            << QStringList{"", "/d/STO1.txt", "/d/STO1.txt"}
            << QStringList{"/d/STO1.txt", "d0", "/d/OPE3.txt"};
    }
    void browseOpensWithItsOwnFilterFromTheLastChoice() {
        QFETCH(QStringList, buttons);
        QFETCH(QStringList, answers);
        QFETCH(QList<int>, filterIndexes);
        QFETCH(QStringList, startFiles);
        QFETCH(QStringList, paths);
        form().EStock->setText("s0");
        form().EDelivery->setText("d0");
        form().EOpenOrders->setText("o0");
        for (qsizetype i = 0; i < buttons.size(); ++i) {
            dialogs_->AnswerOpenFile(answers[i].isEmpty() ? std::nullopt
                                                          : std::optional<QString>(answers[i]));
            QTest::mouseClick(form().findChild<QPushButton*>(buttons[i]), Qt::LeftButton);
        }
        const auto asked = dialogs_->Asked(Kind::OpenFile);
        QCOMPARE(asked.size(), static_cast<size_t>(buttons.size()));
        for (qsizetype i = 0; i < buttons.size(); ++i) {
            QCOMPARE(asked[i].filters, kFilters);
            QCOMPARE(asked[i].filterIndex, filterIndexes[i]);
            QCOMPARE(asked[i].startFile, startFiles[i]);
        }
        QCOMPARE((QStringList{form().EStock->text(), form().EDelivery->text(),
                              form().EOpenOrders->text()}),
                 paths);
    }

    // Qt's open-file dialog: the filter entry selected, the start folder, masks matched
    // without regard to case, and a name that does not exist accepted.
    void fileDialogListsTheFilterMatchesAndAcceptsNewNames() {
        const std::string start = dir_->Write("STO1.txt", "");
        dir_->Write("sto2.TXT", "");
        dir_->Write("Sto3.Txt", "");
        dir_->Write("DEL1.txt", "");
        QString selectedFilter, directory;
        QStringList listed;
        bool listedInTime = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) return;
            selectedFilter = dialog->selectedNameFilter();
            directory = dialog->directory().absolutePath();
            auto* view = dialog->findChild<QListView*>("listView");
            listedInTime =
                QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) >= 3; });
            for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
                listed << view->model()->index(row, 0, view->rootIndex()).data().toString();
            }
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText("sto-new.txt");
            QMetaObject::invokeMethod(dialog, "accept");
            if (dialog->isVisible()) dialog->reject();
        });
        QtDialogs dialogs;
        const auto chosen = dialogs.OpenFile(&form(), kFilters, 1, QString::fromStdString(start));
        listed.sort();
        QVERIFY(listedInTime);
        QCOMPARE(selectedFilter, kFilters[0]);
        QCOMPARE(directory, QString::fromStdString(dir_->Path()));
        QCOMPARE(listed, (QStringList{"STO1.txt", "Sto3.Txt", "sto2.TXT"}));
        QCOMPARE(chosen,
                 std::optional<QString>(QString::fromStdString(dir_->Path()) + "/sto-new.txt"));
    }

    void fileDialogCancelGivesNothing() {
        QTimer::singleShot(0, [] {
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()))
                dialog->reject();
        });
        QtDialogs dialogs;
        QCOMPARE(dialogs.OpenFile(&form(), kFilters, 2, {}), std::nullopt);
    }

    // The status-line box and the error box as Qt shows them, closed by the given key.
    void messageBoxesHaveOneOkButton_data() {
        QTest::addColumn<bool>("error");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("stop");  // a status box of an upload that was not accepted
        QTest::newRow("status, Enter") << false << int(Qt::Key_Return) << false;
        QTest::newRow("status, Esc") << false << int(Qt::Key_Escape) << false;
        QTest::newRow("status with the stop icon, Esc") << false << int(Qt::Key_Escape) << true;
        QTest::newRow("error, Enter") << true << int(Qt::Key_Return) << false;
        QTest::newRow("error, Esc") << true << int(Qt::Key_Escape) << false;
    }
    void messageBoxesHaveOneOkButton() {
        QFETCH(bool, error);
        QFETCH(int, key);
        QFETCH(bool, stop);
        QMessageBox::Icon icon{};
        QString title, text, buttonText;
        qsizetype buttons = 0;
        bool closedByKey = false;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            icon = box->icon();
            title = box->windowTitle();
            text = box->text();
            buttons = box->buttons().size();
            if (buttons > 0) buttonText = box->buttons().first()->text().remove('&');
            QTest::keyClick(box, Qt::Key(key));
            closedByKey = !box->isVisible();
            if (!closedByKey) box->done(0);
        });
        QtDialogs dialogs;
        if (error) {
            dialogs.ShowError(&form(), "window_tests", "Cannot open file x.");
        } else {
            dialogs.ShowStatus(&form(), "window_tests", "HTTP/1.0 200 OK",
                               stop ? StatusIcon::Stop : StatusIcon::None);
        }
        QCOMPARE(icon, error || stop ? QMessageBox::Critical : QMessageBox::NoIcon);
        QCOMPARE(title, QStringLiteral("window_tests"));
        QCOMPARE(text,
                 error ? QStringLiteral("Cannot open file x.") : QStringLiteral("HTTP/1.0 200 OK"));
        QCOMPARE(buttons, 1);
        QCOMPARE(buttonText, QStringLiteral("OK"));
        QVERIFY(closedByKey);
    }

    // Qt's proxy login dialog: the question, the user filled in, the password masked; OK gives
    // what was typed, Cancel and Esc nothing.
    void proxyLoginDialogMasksThePassword_data() {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("OK") << true;
        QTest::newRow("Esc") << false;
    }
    void proxyLoginDialogMasksThePassword() {
        QFETCH(bool, confirm);
        QString title, question, user, shownPassword;
        QLineEdit::EchoMode echo = QLineEdit::Normal;
        bool passwordFocused = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) return;
            title = dialog->windowTitle();
            for (QLabel* label : dialog->findChildren<QLabel*>())
                if (label->wordWrap()) question = label->text();
            auto* userEdit = dialog->findChild<QLineEdit*>("ProxyUser");
            auto* passwordEdit = dialog->findChild<QLineEdit*>("ProxyPassword");
            if (userEdit == nullptr || passwordEdit == nullptr) return dialog->reject();
            user = userEdit->text();
            echo = passwordEdit->echoMode();
            passwordFocused = dialog->focusWidget() == passwordEdit;
            QTest::keyClicks(passwordEdit, "Right42");
            shownPassword = passwordEdit->displayText();
            if (confirm)
                QTest::keyClick(passwordEdit, Qt::Key_Return);
            else
                QTest::keyClick(passwordEdit, Qt::Key_Escape);
            if (dialog->isVisible()) dialog->reject();
        });
        QtDialogs dialogs;
        const std::optional<ProxyLogin> login =
            dialogs.AskProxyLogin(&form(), "window_tests", "The proxy asks.", "clerk");
        QCOMPARE(title, QStringLiteral("window_tests"));
        QCOMPARE(question, QStringLiteral("The proxy asks."));
        QCOMPARE(user, QStringLiteral("clerk"));
        QCOMPARE(echo, QLineEdit::Password);
        QVERIFY(passwordFocused);
        QVERIFY(!shownPassword.contains("Right42"));
        QCOMPARE(login.has_value(), confirm);
        if (confirm) {
            QCOMPARE(login->user, QStringLiteral("clerk"));
            QCOMPARE(login->password, QStringLiteral("Right42"));
        }
    }

    void displayTextKeepsEveryByte_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ascii") << QByteArray("OK\r\nsaved") << QStringLiteral("OK\r\nsaved");
        QTest::newRow("utf-8") << QByteArray("citt\xC3\xA0 \xE2\x82\xAC")
                               << QStringLiteral("citt\u00E0 \u20AC");
        QTest::newRow("latin-1") << QByteArray("citt\xE0") << QStringLiteral("citt\u00E0");
        QTest::newRow("mixed") << QByteArray("\xC3\xA0\xE0") << QStringLiteral("\u00E0\u00E0");
        QTest::newRow("cut sequence") << QByteArray("\xE2\x82") << QStringLiteral("\u00E2\u0082");
        QTest::newRow("overlong") << QByteArray("\xC0\xAF") << QStringLiteral("\u00C0\u00AF");
        QTest::newRow("surrogate")
            << QByteArray("\xED\xA0\x80") << QStringLiteral("\u00ED\u00A0\u0080");
        QTest::newRow("four bytes")
            << QByteArray("\xF0\x9F\x98\x80") << QString::fromUcs4(U"\U0001F600");
    }
    void displayTextKeepsEveryByte() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        QCOMPARE(DisplayText(std::string_view(bytes.constData(), bytes.size())), shown);
    }

    // What each way a send ends shows, dialog after dialog: "status:" a status dialog without
    // an icon, "stop:" one with the stop icon, "error:" an error box, each with the status line
    // or the failure's message first. %d: the temporary folder, %p: the service's port, %c: a
    // closed port. The focus ends on the field at fault, else on Send.
    void eachEndShowsItsDialogsInOrder_data() {
        QTest::addColumn<QString>("reply");  // what the service answers
        QTest::addColumn<QString>("field");  // set to `value` before the send; empty: none
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("dialogs");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("exitCode");
        const QString ok = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nOK\r\n";
        QTest::newRow("accepted")
            << ok << "" << ""
            << QStringList{"status:HTTP/1.1 200 OK\r\nThe upload was delivered and accepted (the "
                           "service answered \"OK\")."}
            << "Button2" << 0;
        QTest::newRow("refused: 200 with ERROR")
            << "HTTP/1.1 200 OK\r\nContent-Length: 36\r\n\r\nERROR wrong password for user "
               "0042\r\n"
            << "" << ""
            << QStringList{"stop:HTTP/1.1 200 OK\r\nThe service did not accept the upload: ERROR "
                           "wrong password for user 0042."}
            << "Button2" << 1;
        QTest::newRow("500")
            << "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"
            << "" << ""
            << QStringList{"stop:HTTP/1.1 500 Internal Server Error\r\nThe service did not accept "
                           "the upload: HTTP/1.1 500 Internal Server Error.",
                           "error:HTTP/1.1 500 Internal Server Error.\r\nThe service at 127.0.0.1 "
                           "port %p failed to take the upload (status 500). Send again later; if "
                           "it goes on, tell the service's administrators."}
            << "Button2" << 1;
        QTest::newRow("404") << "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"
                             << "" << ""
                             << QStringList{"stop:HTTP/1.1 404 Not Found\r\nThe service did not "
                                            "accept the upload: HTTP/1.1 404 Not Found.",
                                            "error:HTTP/1.1 404 Not Found.\r\nThe service at "
                                            "127.0.0.1 port %p did not take the request (status "
                                            "404). Check the address in the Host field."}
                             << "EHost" << 1;
        QTest::newRow("refused port: an empty status line on a fresh start")
            << ok << "EHost"
            << "http://127.0.0.1:%c/upload"
            << QStringList{"stop:No reply came from the service.",
                           "error:Socket Error # 10061\r\nConnection refused.\r\nThe service at "
                           "127.0.0.1 port %c refused the connection. Check the port in the Host "
                           "field, or whether the service is running."}
            << "EHost" << 1;
        QTest::newRow("the proxy refused")
            << ok << "EProxyServer"
            << "127.0.0.1"
            << QStringList{"stop:No reply came from the service.",
                           "error:Socket Error # 10061\r\nConnection refused.\r\nThe proxy "
                           "127.0.0.1 port %c refused the connection. Check the Proxy Port field, "
                           "or whether the proxy is running."}
            << "EProxyPort" << 1;
        QTest::newRow("missing file")
            << ok << "EStock"
            << "%d/STO9.txt"
            << QStringList{"stop:Nothing was sent, so no reply came.",
                           "error:Cannot open file %d/STO9.txt.\r\nCannot read the stock file: no "
                           "such file. Check the path in the Stock field, or choose the file with "
                           "the \"...\" button beside it."}
            << "EStock" << 1;
        QTest::newRow("a folder")
            << ok << "EOpenOrders"
            << "%d"
            << QStringList{"stop:Nothing was sent, so no reply came.",
                           "error:Cannot open file %d.\r\nCannot read the open orders file: it is "
                           "a "
                           "folder, not a file. Choose the file in it with the \"...\" button "
                           "beside the Open Order field."}
            << "EOpenOrders" << 1;
        QTest::newRow("an empty field")
            << ok << "EDelivery"
            << ""
            << QStringList{"stop:Nothing was sent, so no reply came.",
                           "error:Cannot open file \r\nNo deliveries file given: type its path in "
                           "the Deliveries field, or choose the file with the \"...\" button "
                           "beside it."}
            << "EDelivery" << 1;
    }
    void eachEndShowsItsDialogsInOrder() {
        QFETCH(QString, reply);
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QStringList, dialogs);
        QFETCH(QString, focus);
        QFETCH(int, exitCode);
        ScriptServer server(Script::Answer(reply.toStdString()));
        const QString closed = QString::number(FreeLoopbackPort());
        const auto filled = [&](QString text) {
            return text.replace("%d", QString::fromStdString(dir_->Path()))
                .replace("%p", QString::number(server.Port()))
                .replace("%c", closed);
        };
        FillFields(QString::fromStdString(server.Address("/upload")));
        if (field == "EProxyServer") form().EProxyPort->setText(closed);
        if (!field.isEmpty()) form().findChild<QLineEdit*>(field)->setText(filled(value));
        form().Button2->setFocus();
        Send();
        QStringList shown;
        for (const auto& question : dialogs_->asked) {
            const bool stop = question.kind == Kind::Status && question.icon == StatusIcon::Stop;
            const QString kind = question.kind == Kind::Error ? "error" : stop ? "stop" : "status";
            QCOMPARE(question.title, QStringLiteral("window_tests"));
            shown << kind + ":" + question.text;
        }
        QStringList expected;
        for (const QString& dialog : dialogs) expected << filled(dialog);
        QCOMPARE(shown, expected);
        QCOMPARE(FocusName(), focus);
        QCOMPARE(process_->ExitCode.load(), exitCode);
    }

    // After an accepted send, the status line of a send that got no reply is the earlier one's,
    // and the dialog says so.
    void aStatusLineOfAnEarlierSendIsSaidToBeOne_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("verdict");
        QTest::newRow("the stock field cleared")
            << "EStock"
            << "Nothing was sent, so no reply came; the status line above is an earlier send's.";
        QTest::newRow("a closed port") << "EHost"
                                       << "No reply came from the service; the status line above "
                                          "is an earlier send's.";
    }
    void aStatusLineOfAnEarlierSendIsSaidToBeOne() {
        QFETCH(QString, field);
        QFETCH(QString, verdict);
        ScriptServer server(Script::Answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK"));
        FillFields(QString::fromStdString(server.Address("/upload")));
        Send();
        form().findChild<QLineEdit*>(field)->setText(
            field == "EHost" ? QStringLiteral("http://127.0.0.1:%1/").arg(FreeLoopbackPort())
                             : QString());
        Send();
        const auto status = dialogs_->Asked(Kind::Status);
        QCOMPARE(status.size(), size_t(2));
        QCOMPARE(status[0].icon, StatusIcon::None);
        QCOMPARE(status[1].text, "HTTP/1.1 200 OK\r\n" + verdict);
        QCOMPARE(status[1].icon, StatusIcon::Stop);
        QCOMPARE(dialogs_->Asked(Kind::Error).size(), size_t(1));
        QCOMPARE(FocusName(), field);
    }

    // What cannot be brought about on 127.0.0.1 in a moment (names not found, time-outs), worded
    // from a failure as the net layer gives it: who failed, what waited, and the field at fault.
    void reasonsSayWhoFailedAndWhere_data() {
        QTest::addColumn<bool>("viaProxy");
        QTest::addColumn<int>("cause");  // an errno, or -1 for host not found
        QTest::addColumn<int>("stage");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("field");
        const int notFound = -1;
        QTest::newRow("the service's name not found")
            << false << notFound << int(Stage::Resolve) << "Socket Error # 11001\r\nHost not found."
            << "The host name uploads.example.com was not found. Check the address in the Host "
               "field."
            << int(FaultField::Host);
        QTest::newRow("the proxy's name not found")
            << true << notFound << int(Stage::Resolve) << "Socket Error # 11001\r\nHost not found."
            << "The proxy's host name proxy.lan was not found. Check the Proxy Server field."
            << int(FaultField::ProxyServer);
        QTest::newRow("no connection to the service in time")
            << false << ETIMEDOUT << int(Stage::Connect) << "Connect timed out."
            << "No connection to the service at uploads.example.com port 80 within 30 s. Check "
               "the address in the Host field, and this computer's network."
            << int(FaultField::Host);
        QTest::newRow("no connection to the proxy in time")
            << true << ETIMEDOUT << int(Stage::Connect) << "Connect timed out."
            << "No connection to the proxy proxy.lan port 3128 within 30 s. Check the Proxy "
               "Server and Proxy Port fields, and this computer's network."
            << int(FaultField::ProxyServer);
        QTest::newRow("no answer in time")
            << true << ETIMEDOUT << int(Stage::Request) << "Read timed out."
            << "The service at uploads.example.com port 80 did not answer in time (it may stand "
               "still for 120 s, and take 300 s for its whole reply). Send again later."
            << int(FaultField::None);
        QTest::newRow("reset on the way")
            << false << ECONNRESET << int(Stage::Request)
            << "Socket Error # 10054\r\nConnection reset by peer."
            << "The connection to the service at uploads.example.com port 80 failed: connection "
               "reset. Send again."
            << int(FaultField::None);
    }
    void reasonsSayWhoFailedAndWhere() {
        QFETCH(bool, viaProxy);
        QFETCH(int, cause);
        QFETCH(int, stage);
        QFETCH(QString, message);
        QFETCH(QString, reason);
        QFETCH(int, field);
        UploadValues values = InitialUploadValues();
        values.address = "http://uploads.example.com/upload";
        if (viaProxy) {
            values.proxyServer = "proxy.lan";
            values.proxyPort = "3128";
        }
        SendOutcome outcome;
        outcome.route = SendTarget(values).Route();
        UploadError failure(FailureKind::Connection, message.toStdString(),
                            cause < 0 ? std::error_code(Cause::HostNotFound) : SystemCause(cause));
        failure.SetRoute(outcome.route);
        failure.SetStage(Stage(stage));
        outcome.failure = failure;
        const ErrorWords words = ErrorBoxWords(values, outcome, failure);
        QCOMPARE(QString::fromStdString(words.text), message + "\r\n" + reason);
        QCOMPARE(int(words.field), field);
        QCOMPARE(QString::fromStdString(StatusDialogWords(outcome).text),
                 QStringLiteral("No reply came from the service."));
    }

    void sendShowsTheReplyAndItsStatusLine() {
        Receiver receiver;
        FillFields(QString::fromStdString(receiver.Url()));
        form().MResponse->setPlainText("typed by hand");
        Send();
        QVERIFY(dialogs_->Asked(Kind::Error).empty());
        const std::string log = ReadFile(process_->LogFileName);
        QVERIFY(log.starts_with("OK\r\ncoduser: U042\r\n"));
        QCOMPARE(form().MResponse->toPlainText(), AsMemo(log));
        const auto status = dialogs_->Asked(Kind::Status);
        QCOMPARE(status.size(), size_t(1));
        QCOMPARE(status[0].title, QStringLiteral("window_tests"));
        QCOMPARE(status[0].text, QStringLiteral("HTTP/1.0 200 OK\r\nThe upload was delivered and "
                                                "accepted (the service answered \"OK\")."));
        QCOMPARE(status[0].icon, StatusIcon::None);
        QCOMPARE(process_->ExitCode.load(), 0);
    }

    // The error box: the message first, then why and what to do; the focus on the field at
    // fault.
    void failingSendShowsTheErrorAndKeepsTheValues_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");  // %1: the temporary folder, %2: a closed port
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing file")
            << "EDelivery"
            << "%1/DEL9.txt"
            << "Cannot open file %1/DEL9.txt."
            << "Cannot read the deliveries file: no such file. Check the path in the Deliveries "
               "field, or choose the file with the \"...\" button beside it.";
        QTest::newRow("refused connection")
            << "EHost"
            << "http://127.0.0.1:%2/uploadmanager/ricevifile.asp"
            << "Socket Error # 10061\r\nConnection refused."
            << "The service at 127.0.0.1 port %2 refused the connection. Check the port in the "
               "Host field, or whether the service is running.";
        QTest::newRow("proxy port not a number")
            << "EProxyPort"
            << "80 80"
            << "'80 80' is not a valid integer value."
            << "The Proxy Port field must hold the proxy's port: a number from 1 to 65535, such "
               "as 8080.";
        const QString address =
            "The upload address in the Host field cannot be used: type the "
            "whole address, such as http://HOST:PORT/PATH or https://HOST/PATH.";
        QTest::newRow("password in the address")
            << "EHost"
            << "ftp://alice:secret@127.0.0.1:%2/x"
            << "Unsupported address \"ftp://****@127.0.0.1:%2/x\": use an http:// address."
            << address;
        QTest::newRow("password with a hash in the address")
            << "EHost"
            << "http://alice:S3cret#x@127.0.0.1:%2/x"
            << "'****' is not a valid integer value." << address;
    }
    void failingSendShowsTheErrorAndKeepsTheValues() {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, message);
        QFETCH(QString, reason);
        const QString folder = QString::fromStdString(dir_->Path());
        const QString closedPort = QString::number(FreeLoopbackPort());
        const auto filled = [&](QString text) {
            return text.replace("%1", folder).replace("%2", closedPort);
        };
        Receiver receiver;
        FillFields(QString::fromStdString(receiver.Url()));
        if (field == "EProxyPort") form().EProxyServer->setText("127.0.0.1");
        form().findChild<QLineEdit*>(field)->setText(filled(value));
        const QStringList before = FieldTexts();
        Send();
        const auto errors = dialogs_->Asked(Kind::Error);
        QCOMPARE(errors.size(), size_t(1));
        QCOMPARE(errors[0].title, QStringLiteral("window_tests"));
        QCOMPARE(errors[0].text, filled(message) + "\r\n" + filled(reason));
        QCOMPARE(dialogs_->Asked(Kind::Status).size(), size_t(1));
        QCOMPARE(FieldTexts(), before);
        QCOMPARE(ReadFile(process_->LogFileName), std::string());
        QCOMPARE(process_->ExitCode.load(), 1);
        QVERIFY(form().isVisible());
        QVERIFY(form().Button2->isEnabled());
        QCOMPARE(FocusName(), field);
    }

    void aLogThatCannotBeWrittenIsShownAsCannotCreateFile_data() {
        QTest::addColumn<bool>("fifo");  // else a folder in the log's place
        QTest::addColumn<std::size_t>("connections");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a folder: found before sending")
            << false << std::size_t(0) << 1
            << "The reply log cannot be written (is a directory), so nothing was sent. Make its "
               "folder writable, or move away what stands in its place.";
        // Nobody reads the FIFO: found once the service has accepted the upload.
        QTest::newRow("a FIFO without a reader: after the reply")
            << true << std::size_t(1) << 0
            << "The upload was delivered and accepted (the service answered \"OK\"), but its "
               "reply could not be logged: no such device or address. Do not send it again.";
    }
    void aLogThatCannotBeWrittenIsShownAsCannotCreateFile() {
        QFETCH(bool, fifo);
        QFETCH(std::size_t, connections);
        QFETCH(int, exitCode);
        QFETCH(QString, reason);
        ScriptServer server(Script::Answer(kOk));
        FillFields(QString::fromStdString(server.Address("/upload")));
        const std::string& log = process_->LogFileName;
        QVERIFY(fifo ? ::mkfifo(log.c_str(), 0600) == 0 : ::mkdir(log.c_str(), 0700) == 0);
        form().MResponse->setPlainText("an earlier reply");
        Send();
        const auto errors = dialogs_->Asked(Kind::Error);
        QCOMPARE(errors.size(), size_t(1));
        QCOMPARE(errors[0].text,
                 QString::fromStdString("Cannot create file " + log + ".\r\n") + reason);
        QVERIFY(dialogs_->Asked(Kind::Status).empty());
        QCOMPARE(form().MResponse->toPlainText(), QStringLiteral("an earlier reply"));
        QCOMPARE(server.Connections(), connections);
        QCOMPARE(process_->ExitCode.load(), exitCode);
    }

    // A service that answers "OK" while the upload still goes out, then stops reading and
    // drops the connection, has not got the files: the send fails, the error box says how far
    // the upload came, and neither the memo nor the log holds the early reply.
    void earlySuccessBeforeTheWholeUploadFailsTheSend_data() {
        QTest::addColumn<bool>("reset");  // else a close
        QTest::newRow("then a close") << false;
        QTest::newRow("then a reset") << true;
    }
    void earlySuccessBeforeTheWholeUploadFailsTheSend() {
        QFETCH(bool, reset);
        Script script;
        script.ReadHead().ReadBody(64 << 10).Send(kOk);
        if (reset)
            script.Reset();
        else
            script.CloseUnread();
        ScriptServer server(script);
        FillFields(QString::fromStdString(server.Address("/upload")));
        form().EStock->setText(
            QString::fromStdString(dir_->Write("STO2.txt", std::string(16 << 20, 'x'))));
        form().MResponse->setPlainText("an earlier reply");
        Send();
        const auto errors = dialogs_->Asked(Kind::Error);
        QCOMPARE(errors.size(), size_t(1));
        // The system's reason as the window words it, then how far the upload came.
        const QRegularExpression message(
            R"(^Socket Error # 10054\r\nConnection reset by peer\.\r\nThe service answered )"
            R"(before it had the whole upload: [0-9]+ of [0-9]+ bytes went out\.\r\n)"
            R"(The service did not get the upload whole, but may keep what it got: find out )"
            R"(from the service before you send it again\.$)");
        QVERIFY2(message.match(errors[0].text).hasMatch(), qPrintable(errors[0].text));
        // A success that is none does not look like one.
        const auto status = dialogs_->Asked(Kind::Status);
        QCOMPARE(status.size(), size_t(1));
        QCOMPARE(status[0].text, QStringLiteral("HTTP/1.1 200 OK\r\nThe service answered before it "
                                                "had the whole upload, so it did not get it."));
        QCOMPARE(status[0].icon, StatusIcon::Stop);
        QCOMPARE(form().MResponse->toPlainText(), QString());
        QCOMPARE(ReadFile(process_->LogFileName), std::string());
        QCOMPARE(process_->ExitCode.load(), 1);
        QCOMPARE(server.Connections(), size_t(1));
        QVERIFY(form().Button2->isEnabled());
    }

    void serverTextInDialogsHasItsControlsSpelledOut() {
        ScriptServer server(Script::Answer("HTTP/1.1 500 \x1B]0;owned\x07\x1B[2J.\r\n\r\n"));
        FillFields(QString::fromStdString(server.Address("/upload")));
        Send();
        const QString shown = QStringLiteral("HTTP/1.1 500 \\x1B]0;owned\\x07\\x1B[2J.");
        const auto errors = dialogs_->Asked(Kind::Error);
        QCOMPARE(errors.size(), size_t(1));
        QVERIFY2(errors[0].text.startsWith(shown + "\r\n"), qPrintable(errors[0].text));
        QVERIFY(!errors[0].text.contains(QChar(0x1B)));
        const auto status = dialogs_->Asked(Kind::Status);
        QCOMPARE(status.size(), size_t(1));
        QCOMPARE(status[0].text, shown + "\r\nThe service did not accept the upload: " + shown);
        QCOMPARE(process_->ExitCode.load(), 1);
    }

    // The Proxy Server field takes a user and password, or a user whose password the window
    // asks for (not the environment, which is batch mode's); the password shows in no dialog
    // and leaves the field. Cancel ends the send with the error box.
    void proxyThatAsksWhoWeAre_data() {
        QTest::addColumn<QString>("server");       // %1: the proxy's port is in EProxyPort
        QTest::addColumn<QString>("environment");  // DAILY_UPLOAD_PROXY_PASSWORD; empty: unset
        QTest::addColumn<QString>("typed");        // the dialog's password for bob; empty: Cancel
        QTest::addColumn<bool>("proxyAccepts");    // the answer to its challenge
        QTest::addColumn<QString>("error");        // empty: the upload goes through
        QTest::addColumn<QString>("authorization");
        QTest::newRow("user and password in the field") << "bob:S3cr%40t@127.0.0.1"
                                                        << ""
                                                        << "" << true << ""
                                                        << "Basic Ym9iOlMzY3JAdA==";  // bob:S3cr@t
        QTest::newRow("the environment is not read: the dialog asks")
            << "bob@127.0.0.1"
            << "Env-S3cret"
            << "Typed-S3cret" << true << ""
            << "Basic Ym9iOlR5cGVkLVMzY3JldA==";  // bob:Typed-S3cret
        QTest::newRow("refused, then cancelled")
            << "bob:S3cr%40t@127.0.0.1"
            << ""
            << "" << false
            << "The proxy 127.0.0.1 port %1 refused the user name and password given (Basic); "
               "nothing reached the service. Send again and give them when the window asks."
            << "";
        QTest::newRow("none given, then cancelled")
            << "127.0.0.1"
            << ""
            << "" << false
            << "The proxy 127.0.0.1 port %1 asks for a user name and password (it offers Basic); "
               "nothing reached the service. Send again and give them when the window asks."
            << "";
        QTest::newRow("user without a password, then cancelled")
            << "bob@127.0.0.1"
            << "Env-S3cret"
            << "" << true
            << "No password for the proxy user bob; nothing was sent. Send again and give it "
               "when the window asks."
            << "";
    }
    void proxyThatAsksWhoWeAre() {
        QFETCH(QString, server);
        QFETCH(QString, environment);
        QFETCH(QString, typed);
        QFETCH(bool, proxyAccepts);
        QFETCH(QString, error);
        QFETCH(QString, authorization);
        const std::string challenge =
            "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
            "realm=\"r\"\r\nContent-Length: 0\r\n\r\n";
        const Script challenged = Script().ReadHead().Send(challenge).Close();
        ScriptServer proxy(std::vector<Script>{
            challenged, proxyAccepts ? Script::Answer("HTTP/1.0 200 OK\r\nContent-Length: "
                                                      "2\r\n\r\nOK")
                                     : challenged});
        if (!environment.isEmpty())
            ::setenv("DAILY_UPLOAD_PROXY_PASSWORD", environment.toStdString().c_str(), 1);
        struct Unset {
            ~Unset() { ::unsetenv("DAILY_UPLOAD_PROXY_PASSWORD"); }
        } unset;
        if (!typed.isEmpty()) dialogs_->AnswerProxyLogin(ProxyLogin{"bob", typed});
        FillFields("http://upload.example/upload");
        form().EProxyServer->setText(server);
        form().EProxyPort->setText(QString::number(proxy.Port()));
        Send();
        for (const auto& question : dialogs_->asked)
            for (const QString& secret : {QStringLiteral("S3cr"), QStringLiteral("Env-S3cret")})
                QVERIFY2(!question.text.contains(secret), qPrintable(question.text));
        QVERIFY(!form().EProxyServer->text().contains("S3cr"));
        const auto errors = dialogs_->Asked(Kind::Error);
        if (error.isEmpty()) {
            QVERIFY(errors.empty());
            QCOMPARE(form().MResponse->toPlainText(), QStringLiteral("OK"));
            QVERIFY(proxy.Received(1).find(
                        "\r\nProxy-Authorization: " + authorization.toStdString() + "\r\n") !=
                    std::string::npos);
            QCOMPARE(dialogs_->Asked(Kind::ProxyLogin).size(), size_t(typed.isEmpty() ? 0 : 1));
            QCOMPARE(process_->ExitCode.load(), 0);
            return;
        }
        QCOMPARE(dialogs_->Asked(Kind::ProxyLogin).size(), size_t(1));
        QCOMPARE(errors.size(), size_t(1));
        QCOMPARE(errors[0].text, QString(error).arg(proxy.Port()));
        QCOMPARE(FocusName(), QStringLiteral("EProxyServer"));
        QCOMPARE(ReadFile(process_->LogFileName), std::string());
        QCOMPARE(process_->ExitCode.load(), 1);
    }

    // Through Debian's squid asking for NTLM, which its winbindd checks: the field takes the
    // user as DOMAIN\USER, the backslash also as %5C, with the password in it or typed when
    // the window asks.
    void ntlmProxyThatAsksWhoWeAre_data() {
        QTest::addColumn<QString>("server");  // the proxy's port is in EProxyPort
        QTest::addColumn<QString>("typed");   // the login dialog's password; empty: not asked
        QTest::addColumn<QString>("error");   // %1: the proxy's port; empty: it goes through
        const QString user = QString::fromStdString(Winbind::Domain()) + "\\dave";
        QTest::newRow("user and password in the field") << user + ":Ntlm-r1ght@127.0.0.1"
                                                        << ""
                                                        << "";
        QTest::newRow("backslash as %5C")
            << QString::fromStdString(Winbind::Domain()) + "%5Cdave:Ntlm-r1ght@127.0.0.1"
            << ""
            << "";
        QTest::newRow("password typed when the window asks") << user + "@127.0.0.1"
                                                             << "Ntlm-r1ght"
                                                             << "";
        QTest::newRow("wrong password, then cancelled")
            << user + ":Ntlm-wr0ng@127.0.0.1"
            << ""
            << "The proxy 127.0.0.1 port %1 refused the user name and password given (NTLM); "
               "nothing reached the service. Send again and give them when the window asks.";
    }
    void ntlmProxyThatAsksWhoWeAre() {
        QFETCH(QString, server);
        QFETCH(QString, typed);
        QFETCH(QString, error);
        if (!Winbind::Unavailable().empty()) QSKIP(Winbind::Unavailable().c_str());
        if (!ntlmSquid_) {
            winbind_ = std::make_unique<Winbind>(Winbind::Users{{"dave", "Ntlm-r1ght"}});
            ntlmSquid_ =
                std::make_unique<Squid>(Squid::Auth{{Squid::Scheme::Ntlm}, {}, winbind_.get()});
        }
        Receiver receiver;
        const QString user = QString::fromStdString(Winbind::Domain()) + "\\dave";
        if (!typed.isEmpty()) dialogs_->AnswerProxyLogin(ProxyLogin{user, typed});
        FillFields(QString::fromStdString(receiver.Url()));
        form().EProxyServer->setText(server);
        form().EProxyPort->setText(QString::number(ntlmSquid_->Port()));
        Send();
        const auto errors = dialogs_->Asked(Kind::Error);
        const QDir saved(QString::fromStdString(receiver.Saved().Path()));
        if (error.isEmpty()) {
            QVERIFY(errors.empty());
            QVERIFY(form().MResponse->toPlainText().startsWith("OK\n"));
            QCOMPARE(ReadFile(receiver.Saved().Path() + "/stock"), std::string("ART1;5\r\n"));
            QCOMPARE(ReadFile(receiver.Saved().Path() + "/openorder"), std::string("O1;3\r\n"));
            // Squid names the user NTLM gave it (its log writes the backslash twice).
            const std::string log = ntlmSquid_->AccessLog();
            const std::size_t at = log.rfind(receiver.Url());
            QVERIFY2(at != std::string::npos, log.c_str());
            const std::string line = log.substr(at, log.find('\n', at) - at);
            QVERIFY2(line.find(" " + Winbind::Domain() + "\\\\dave ") != std::string::npos,
                     line.c_str());
            return;
        }
        QCOMPARE(errors.size(), size_t(1));
        QCOMPARE(errors[0].text, QString(error).arg(ntlmSquid_->Port()));
        for (const auto& question : dialogs_->asked)
            QVERIFY2(!question.text.contains("Ntlm-"), qPrintable(question.text));
        QVERIFY(saved.isEmpty());
        QCOMPARE(ReadFile(process_->LogFileName), std::string());
        QCOMPARE(process_->ExitCode.load(), 1);
        QCOMPARE(dialogs_->Asked(Kind::ProxyLogin).size(), size_t(1));
    }

    // A password typed into the Proxy Server field leaves it once the field is left (undo does
    // not bring it back) and is kept for the run, for that user at that host only.
    void proxyPasswordLeavesTheFieldWhenTheFieldIsLeft() {
        form().EProxyServer->setFocus();
        QTest::keyClicks(form().EProxyServer, "clerk:Wrong%2199@proxy.lan");
        QTest::keyClick(form().EProxyServer, Qt::Key_Tab);
        QCOMPARE(FocusName(), QStringLiteral("EProxyPort"));
        QCOMPARE(form().EProxyServer->text(), QStringLiteral("clerk@proxy.lan"));
        form().EProxyServer->setFocus();
        QTest::keyClick(form().EProxyServer, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(form().EProxyServer->text(), QStringLiteral("clerk@proxy.lan"));
        const UploadValues values = form().Values();
        QCOMPARE(values.proxyServer, std::string("clerk@proxy.lan"));
        QCOMPARE(form().Target(values).Proxy().ProxyPassword, std::string("Wrong!99"));
        for (const char* other : {"clerk@other.lan", "someone@proxy.lan"}) {
            form().EProxyServer->setText(other);
            const std::optional<UploadError> failure = form().Target(form().Values()).Failure();
            QVERIFY(failure);
            QVERIFY(failure->Cause() == Cause::ProxyPasswordMissing);
        }
        form().EProxyServer->setText("proxy.lan");
        QCOMPARE(form().Target(form().Values()).Proxy().ProxyPassword, std::string());
    }

    // Squid asks who we are: the window asks for the user name and password in its dialog,
    // sends once more with what was typed, and asks again after a refusal; the password shows
    // in no field, memo or dialog.
    void squidThatAsksGetsTheLoginTypedInItsDialog_data() {
        QTest::addColumn<QString>("server");     // typed into the Proxy Server field
        QTest::addColumn<QStringList>("typed");  // the dialog's passwords for clerk, in turn
        QTest::addColumn<QStringList>("asked");  // how each dialog began
        QTest::addColumn<QString>("shown");      // the Proxy Server field at the end
        const QString asks = "The proxy 127.0.0.1 port %1 asks for a user name and password";
        const QString refused = "The proxy 127.0.0.1 port %1 refused the user name and password";
        QTest::newRow("asked, then sent once more")
            << "127.0.0.1" << QStringList{"Right42"} << QStringList{asks} << "clerk@127.0.0.1";
        QTest::newRow("typed in the field and refused: asked again")
            << "clerk:Wrong99@127.0.0.1" << QStringList{"Right42"} << QStringList{refused}
            << "clerk@127.0.0.1";
        QTest::newRow("refused in the dialog: asked again")
            << "127.0.0.1" << QStringList{"Wrong99", "Right42"} << QStringList{asks, refused}
            << "clerk@127.0.0.1";
        QTest::newRow("a user without a password: asked")
            << "clerk@127.0.0.1" << QStringList{"Right42"}
            << QStringList{"The proxy 127.0.0.1 port %1 takes a password for its user"}
            << "clerk@127.0.0.1";
    }
    void squidThatAsksGetsTheLoginTypedInItsDialog() {
        QFETCH(QString, server);
        QFETCH(QStringList, typed);
        QFETCH(QStringList, asked);
        QFETCH(QString, shown);
        const Squid squid(Squid::Schemes::Basic, {{"clerk", "Right42"}});
        Receiver receiver;
        FillFields(QString::fromStdString(receiver.Url()));
        form().EProxyPort->setText(QString::number(squid.Port()));
        form().EProxyServer->clear();
        form().EProxyServer->setFocus();
        QTest::keyClicks(form().EProxyServer, server);
        for (const QString& password : typed)
            dialogs_->AnswerProxyLogin(ProxyLogin{"clerk", password});
        Send();

        const auto logins = dialogs_->Asked(Kind::ProxyLogin);
        QCOMPARE(logins.size(), size_t(typed.size()));
        for (qsizetype i = 0; i < asked.size(); ++i) {
            QVERIFY2(logins[i].text.startsWith(asked[i].arg(squid.Port())),
                     qPrintable(logins[i].text));
            QCOMPARE(logins[i].startFile, i == 0 && server == "127.0.0.1" ? "" : "clerk");
        }
        QVERIFY(dialogs_->Asked(Kind::Error).empty());
        const auto status = dialogs_->Asked(Kind::Status);
        QCOMPARE(status.size(), size_t(1));
        QVERIFY2(status[0].text.startsWith("HTTP/1.1 200 OK\r\nThe upload was delivered"),
                 qPrintable(status[0].text));
        QVERIFY(form().MResponse->toPlainText().startsWith("OK\n"));
        QCOMPARE(
            QDir(QString::fromStdString(receiver.Saved().Path())).entryList(QDir::Files).size(), 3);
        QCOMPARE(process_->ExitCode.load(), 0);
        QCOMPARE(form().EProxyServer->text(), shown);
        QVERIFY(squid.AccessLog().find(" clerk ") != std::string::npos);
        for (const QString& secret : {QStringLiteral("Wrong99"), QStringLiteral("Right42")}) {
            QVERIFY(!form().EProxyServer->text().contains(secret));
            QVERIFY(!form().MResponse->toPlainText().contains(secret));
            for (const auto& question : dialogs_->asked)
                QVERIFY2(!question.text.contains(secret), qPrintable(question.text));
        }
        // The next send takes the login kept for the run and asks nothing.
        Send();
        QCOMPARE(dialogs_->Asked(Kind::ProxyLogin).size(), size_t(typed.size()));
        QCOMPARE(dialogs_->Asked(Kind::Status).size(), size_t(2));
        QVERIFY(dialogs_->Asked(Kind::Error).empty());
    }

    // Cancel ends the send as a failure: the 407's status line and its verdict, then the error
    // box, and the focus on the Proxy Server field.
    void cancelledProxyLoginEndsTheSend() {
        const Squid squid(Squid::Schemes::Basic, {{"clerk", "Right42"}});
        Receiver receiver;
        FillFields(QString::fromStdString(receiver.Url()));
        form().EProxyServer->setText("127.0.0.1");
        form().EProxyPort->setText(QString::number(squid.Port()));
        Send();
        QStringList kinds;
        for (const auto& question : dialogs_->asked)
            kinds << (question.kind == Kind::ProxyLogin ? "login"
                      : question.kind == Kind::Status   ? "status"
                                                        : "error");
        QCOMPARE(kinds, (QStringList{"login", "status", "error"}));
        const auto status = dialogs_->Asked(Kind::Status);
        QVERIFY2(status[0].text.startsWith("HTTP/1.1 407 "), qPrintable(status[0].text));
        QVERIFY2(status[0].text.endsWith(QStringLiteral("\r\nNo reply from the service: the proxy "
                                                        "127.0.0.1 port %1 did not let the upload "
                                                        "through.")
                                             .arg(squid.Port())),
                 qPrintable(status[0].text));
        QCOMPARE(status[0].icon, StatusIcon::Stop);
        QVERIFY(dialogs_->Asked(Kind::Error)[0].text.contains("asks for a user name and password"));
        QCOMPARE(FocusName(), QStringLiteral("EProxyServer"));
        QCOMPARE(process_->ExitCode.load(), 1);
        QVERIFY(QDir(QString::fromStdString(receiver.Saved().Path())).isEmpty());
    }

    // Negotiate with a Kerberos ticket at hand answers squid without a dialog.
    void kerberosTicketNeedsNoDialog() {
        const KerberosRealm realm;
        realm.Kinit();
        const ScopedEnv env(realm.ClientEnv());
        const Squid squid(realm, Squid::Schemes::Basic, {{"clerk", "Right42"}});
        Receiver receiver;
        FillFields(QString::fromStdString(receiver.Url()));
        form().EProxyServer->setText("localhost");
        form().EProxyPort->setText(QString::number(squid.Port()));
        Send();
        QVERIFY(dialogs_->Asked(Kind::ProxyLogin).empty());
        QVERIFY(dialogs_->Asked(Kind::Error).empty());
        QVERIFY(form().MResponse->toPlainText().startsWith("OK\n"));
        QVERIFY(squid.AccessLog().find(realm.UserPrincipal()) != std::string::npos);
    }

    void secondSendCarriesTheCookieOfTheFirstReply() {
        Receiver receiver;
        FillFields(QString::fromStdString(receiver.Url()));
        Send();
        QVERIFY(form().MResponse->toPlainText().contains("\ncookie: none\n"));
        Send();
        QVERIFY(form().MResponse->toPlainText().contains("\ncookie: upload-session=1\n"));
        QVERIFY(dialogs_->Asked(Kind::Error).empty());
        QCOMPARE(dialogs_->Asked(Kind::Status).size(), size_t(2));
    }

    void failureThenSuccessLeavesExitCodeOne() {
        Receiver receiver;
        FillFields(QString::fromStdString(receiver.Url()));
        const QString stock = form().EStock->text();
        form().EStock->setText(stock + ".missing");
        Send();
        QCOMPARE(process_->ExitCode.load(), 1);
        form().EStock->setText(stock);
        Send();
        QVERIFY(form().MResponse->toPlainText().startsWith("OK\n"));
        QCOMPARE(dialogs_->Asked(Kind::Error).size(), size_t(1));
        QCOMPARE(process_->ExitCode.load(), 1);
    }

    // The send runs on a thread of its own: one the system refuses (here for want of address
    // space for its stack) fails that send with the system's words, and the next one goes out.
    void aSenderThreadTheSystemRefusesFailsTheSendAndTheWindowCarriesOn() {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer's shadow memory needs address space under any limit");
#endif
        Receiver receiver;
        FillFields(QString::fromStdString(receiver.Url()));
        rlimit before{};
        QCOMPARE(::getrlimit(RLIMIT_AS, &before), 0);
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        QVERIFY(pages > 0);
        // Room for what the click allocates, not for a thread's stack.
        const rlimit tight{static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (1 << 20),
                           before.rlim_max};
        QCOMPARE(::setrlimit(RLIMIT_AS, &tight), 0);
        QTest::mouseClick(form().Button2, Qt::LeftButton);
        QCOMPARE(::setrlimit(RLIMIT_AS, &before), 0);

        const auto errors = dialogs_->Asked(Kind::Error);
        QCOMPARE(errors.size(), size_t(1));
        QCOMPARE(errors[0].text,
                 QStringLiteral("Resource temporarily unavailable.\r\nThe system refused what the "
                                "send needed: close other programs, then send again."));
        QCOMPARE(process_->ExitCode.load(), 1);
        QVERIFY(form().Button2->isEnabled());
        const QDir saved(QString::fromStdString(receiver.Saved().Path()));
        QVERIFY(saved.isEmpty());

        Send();
        QVERIFY(form().MResponse->toPlainText().startsWith("OK\n"));
        QCOMPARE(dialogs_->Asked(Kind::Error).size(), size_t(1));
        QVERIFY(!saved.isEmpty());
    }

    // While a slow receiver takes the body and thinks, the window keeps handling events,
    // Send stays disabled, and the bar counts the body out and then waits for the reply.
    void slowSendKeepsTheWindowResponsive() {
        const auto receiver = Receiver::Slow("2");
        FillFields(QString::fromStdString(receiver->Url()));
        form().EStock->setText(
            QString::fromStdString(dir_->Write("STO2.txt", std::string(12 << 20, 'x'))));
        struct Sample {
            bool sendEnabled;
            int maximum;
            int value;
        };
        std::vector<Sample> samples;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, [&] {
            samples.push_back({form().Button2->isEnabled(), form().ProgressBar1->maximum(),
                               form().ProgressBar1->value()});
        });
        connect(&form(), &TForm1::SendFinished, &sampler, &QTimer::stop);
        QSignalSpy ended(&form(), &TForm1::SendFinished);
        QTest::mouseClick(form().Button2, Qt::LeftButton);
        sampler.start(10);
        QVERIFY(form().Sending());
        form().Button2Click();  // pressed again meanwhile: ignored
        QVERIFY(ended.wait(30000));

        QVERIFY(samples.size() > 100);  // at least two seconds of events handled
        QSet<int> counts;
        bool awaited = false;
        for (const Sample& s : samples) {
            QVERIFY(!s.sendEnabled);
            if (s.maximum == 0) awaited = true;
            if (s.maximum > 0 && s.value > 0 && s.value < s.maximum) counts.insert(s.value);
        }
        QVERIFY2(counts.size() >= 2, "the bar did not move while the body went out");
        QVERIFY(awaited);
        QVERIFY(form().Button2->isEnabled());
        QCOMPARE(form().ProgressBar1->value(), 0);
        const std::string log = ReadFile(process_->LogFileName);
        QVERIFY(log.starts_with("OK\r\nslow: "));
        QCOMPARE(form().MResponse->toPlainText(), AsMemo(log));
        QCOMPARE(dialogs_->Asked(Kind::Status).size(), size_t(1));
        QVERIFY(dialogs_->Asked(Kind::Error).empty());
        QCOMPARE(process_->ExitCode.load(), 0);
    }

    // Closing while the receiver sits on the request stops the send at once: no dialog,
    // exit code 1.
    void closeDuringSendAbortsItWithExitCodeOne() {
        const auto receiver = Receiver::Slow("60");
        FillFields(QString::fromStdString(receiver->Url()));
        QTest::mouseClick(form().Button2, Qt::LeftButton);
        QTRY_COMPARE(form().ProgressBar1->maximum(), 0);  // the reply is awaited
        QCOMPARE(process_->ExitCode.load(), 0);
        const auto start = std::chrono::steady_clock::now();
        QVERIFY(form().close());
        QVERIFY(std::chrono::steady_clock::now() - start < std::chrono::seconds(10));
        QVERIFY(!form().Sending());
        QVERIFY(!form().isVisible());
        QTest::qWait(50);
        QVERIFY(dialogs_->asked.empty());
        QCOMPARE(process_->ExitCode.load(), 1);
    }

    // Esc stops a send at each of its steps, wherever the focus is: the bar has said what the
    // send was doing, the values stay, the dialogs say how far it had come, the exit code is 1
    // and the focus is where it was. %p: the peer's port (the service's or the proxy's).
    void escStopsTheSendAtEachStep_data() {
        // silent: never connects; mute: takes the connection and answers nothing; a script
        // that holds the request's head (tunnel), part of its body (body) or all of it (reply)
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("viaProxy");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QString>("words");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("reason");
        const QString nothing = "The send was stopped before anything was sent, so no reply came.";
        const QString nothingReason =
            "The send was stopped before the upload went out; nothing reached the service. Send "
            "again when you are ready.";
        const QString delivered =
            "The send was stopped after the whole upload had gone out, so the service may have "
            "it.";
        const QString findOut =
            " Find out from the service whether it has it before you send it again.";
        const QString longHost =
            "uploads.the-service-that-takes-the-daily-files-of-every-shop-in-the-region.example";
        QTest::newRow("connecting to the service")
            << "silent" << false << "http://127.0.0.1:%p/upload"
            << "Ecoduser"
            << "Connecting to 127.0.0.1 port %p..." << nothing << nothingReason;
        QTest::newRow("connecting to the proxy")
            << "silent" << true << "http://upload.example/upload"
            << "EStock"
            << "Connecting to the proxy 127.0.0.1 port %p..." << nothing << nothingReason;
        QTest::newRow("asking the proxy for a tunnel, to a long name")
            << "tunnel" << true << "https://" + longHost + "/upload"
            << "MResponse"
            << "Asking the proxy 127.0.0.1 port %p for a tunnel to " + longHost + " port 443..."
            << nothing << nothingReason;
        QTest::newRow("opening the secure connection")
            << "mute" << false << "https://127.0.0.1:%p/upload"
            << "Button3"
            << "Opening a secure connection to 127.0.0.1 port %p..." << nothing << nothingReason;
        QTest::newRow("sending the body")
            << "body" << false << "http://127.0.0.1:%p/upload"
            << "EHost"
            << "N of M bytes have reached 127.0.0.1 port %p"
            << "The send was stopped before the service had the whole upload, so it did not get "
               "it."
            << "The send was stopped before the service had the whole upload, so it did not get "
               "it. Send again when you are ready.";
        QTest::newRow("waiting for the reply")
            << "reply" << false << "http://127.0.0.1:%p/upload"
            << "Button2"
            << "Waiting for the reply from 127.0.0.1 port %p..." << delivered
            << "The send was stopped after the service at 127.0.0.1 port %p had received the "
               "whole upload, so it may have it." +
                   findOut;
        QTest::newRow("waiting for the reply through the proxy")
            << "reply" << true << "http://upload.example/upload"
            << "EDelivery"
            << "Waiting for the reply from upload.example port 80..." << delivered
            << "The send was stopped after the proxy 127.0.0.1 port %p had received the whole "
               "upload, so the service may have it." +
                   findOut;
    }
    void escStopsTheSendAtEachStep() {
        QFETCH(QString, peer);
        QFETCH(bool, viaProxy);
        QFETCH(QString, address);
        QFETCH(QString, focus);
        QFETCH(QString, words);
        QFETCH(QString, verdict);
        QFETCH(QString, reason);
        const auto gate = std::make_shared<Gate>();
        std::unique_ptr<SilentListener> silent;
        std::unique_ptr<MutePeer> mute;
        std::unique_ptr<ScriptServer> server;
        if (peer == "silent") {
            silent = std::make_unique<SilentListener>("127.0.0.1");
        } else if (peer == "mute") {
            mute = std::make_unique<MutePeer>();
        } else {
            Script script;
            if (peer == "body")
                script.ReceiveBuffer(64 << 10)
                    .ReadHead()
                    .ReadBody(64 << 10)
                    .WaitAt(gate)
                    .ReadBody();
            else if (peer == "reply")
                script.ReadRequest().WaitAt(gate);
            else
                script.ReadHead().WaitAt(gate);
            server = std::make_unique<ScriptServer>(script);
        }
        const int peerPort = silent ? silent->Port() : mute ? mute->Port() : server->Port();
        const QString port = QString::number(peerPort);
        const auto filled = [&](QString text) { return text.replace("%p", port); };
        FillFields(filled(address));
        if (viaProxy) {
            form().EProxyServer->setText("127.0.0.1");
            form().EProxyPort->setText(port);
        }
        if (peer == "body")
            form().EStock->setText(
                QString::fromStdString(dir_->Write("STO2.txt", std::string(8 << 20, 's'))));
        form().MResponse->setPlainText("the previous reply");
        const QStringList before = FieldTexts();
        QWidget* focused = form().findChild<QWidget*>(focus);
        focused->setFocus();
        QTest::keyClick(focused, Qt::Key_S, Qt::AltModifier);
        QTRY_VERIFY(form().Sending());  // a mnemonic clicks a moment later
        if (server) QVERIFY(gate->AwaitReached());
        if (mute) QVERIFY(mute->AwaitFirstBytes());
        QTRY_COMPARE(Counted(BarWords()), filled(words));
        QVERIFY(!form().MResponse->isEnabled());
        QVERIFY(!form().Button2->isEnabled());
        QCOMPARE(process_->ExitCode.load(), 0);

        QSignalSpy ended(&form(), &TForm1::SendFinished);
        const auto pressed = std::chrono::steady_clock::now();
        PressEsc();
        QVERIFY(ended.count() == 1 || ended.wait(10000));
        QVERIFY(std::chrono::steady_clock::now() - pressed < std::chrono::seconds(5));
        gate->Open();
        QCOMPARE(dialogs_->asked.size(), size_t(2));
        QCOMPARE(dialogs_->asked[0].kind, Kind::Status);
        QCOMPARE(dialogs_->asked[0].icon, StatusIcon::Stop);
        QCOMPARE(dialogs_->asked[0].text, verdict);
        QCOMPARE(dialogs_->asked[1].kind, Kind::Error);
        QCOMPARE(dialogs_->asked[1].text, "Operation aborted.\r\n" + filled(reason));
        QCOMPARE(FieldTexts(), before);
        QCOMPARE(process_->ExitCode.load(), 1);
        QVERIFY(form().MResponse->isEnabled());
        QVERIFY(form().Button2->isEnabled());
        QCOMPARE(form().Label10->text(), QString());
        QCOMPARE(FocusName(), focus);
        if (peer == "body") {
            // The reset dropped what the system still held of the body.
            const auto [got, size] = BodyReceived(server->Received());
            QVERIFY2(got < size, qPrintable(QStringLiteral("%1 of %2").arg(got).arg(size)));
        }
    }

    // One send that goes through: the bar tells its steps in their order, counts the body as
    // the service takes it in, waits for the reply, and says nothing once the send has ended;
    // the memo is greyed meanwhile.
    void barFollowsASendThroughItsSteps() {
        const auto inBody = std::make_shared<Gate>(), answering = std::make_shared<Gate>();
        ScriptServer server(Script()
                                .ReceiveBuffer(64 << 10)
                                .ReadHead()
                                .ReadBody(64 << 10)
                                .WaitAt(inBody)
                                .ReadBody()
                                .WaitAt(answering)
                                .Send(kOk));
        FillFields(QString::fromStdString(server.Address("/upload")));
        form().EStock->setText(
            QString::fromStdString(dir_->Write("STO2.txt", std::string(8 << 20, 's'))));
        QStringList seen;
        const auto sample = [&] {
            const QString words = BarWords();
            if (seen.isEmpty() || seen.last() != words) seen << words;
        };
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, sample);
        sampler.start(2);
        QSignalSpy ended(&form(), &TForm1::SendFinished);
        QTest::mouseClick(form().Button2, Qt::LeftButton);
        QVERIFY(inBody->AwaitReached());
        QTRY_VERIFY(Counted(BarWords()).startsWith("N of M bytes"));
        QVERIFY(!form().MResponse->isEnabled());
        inBody->Open();
        QVERIFY(answering->AwaitReached());
        const QString at = " 127.0.0.1 port " + QString::number(server.Port());
        QTRY_COMPARE(BarWords(), "Waiting for the reply from" + at + "...");
        QCOMPARE(form().ProgressBar1->maximum(), 0);  // busy
        QVERIFY(!form().MResponse->isEnabled());
        answering->Open();
        QVERIFY(ended.count() == 1 || ended.wait(10000));
        sampler.stop();
        sample();
        QCOMPARE(dialogs_->Asked(Kind::Status).size(), size_t(1));
        QVERIFY(dialogs_->Asked(Kind::Error).empty());
        QVERIFY(form().MResponse->isEnabled());
        QCOMPARE(form().MResponse->toPlainText(), QStringLiteral("OK"));
        QCOMPARE(BarWords(), QString());

        const QStringList steps = {
            "", "Connecting to" + at + "...", "Sending the upload to" + at + "...",
            "N of M bytes have reached" + at, "Waiting for the reply from" + at + "..."};
        qsizetype step = 0;
        std::uint64_t lastCount = 0;
        QCOMPARE(seen.last(), QString());  // once the send has ended
        for (const QString& words : seen.first(seen.size() - 1)) {
            const qsizetype found = steps.indexOf(Counted(words));
            QVERIFY2(found >= step, qPrintable(seen.join(" | ")));
            if (found == 3) {
                const std::uint64_t count = words.section(' ', 0, 0).toULongLong();
                QVERIFY2(count >= lastCount, qPrintable(seen.join(" | ")));
                lastCount = count;
            }
            step = found;
        }
        QVERIFY2(seen.contains("Waiting for the reply from" + at + "..."),
                 qPrintable(seen.join(" | ")));
    }

    // An Esc that comes once the send's post has ended (here while the reply goes into a log
    // that is a FIFO whose reader has not read yet) stops nothing: the send ends as it would
    // have, and the next one goes out.
    void escAfterThePostHasEndedStopsNothing() {
        const std::string fifo = dir_->Path() + "/reply.fifo";
        QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
        QVERIFY(capacity > 0);
        process_->LogFileName = fifo;
        constexpr std::size_t kReply = 1 << 20;
        ScriptServer server(Script::AnswerLarge(kReply));
        FillFields(QString::fromStdString(server.Address("/upload")));
        QSignalSpy ended(&form(), &TForm1::SendFinished);
        QTest::mouseClick(form().Button2, Qt::LeftButton);
        // The pipe is full: the sending thread waits in the log, its post over.
        int queued = 0;
        QTRY_VERIFY(::ioctl(reader, FIONREAD, &queued) == 0 && queued == capacity);
        QVERIFY(form().Sending());
        PressEsc();
        std::size_t drained = 0;
        char buffer[64 << 10];
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) > 0;)
                    drained += static_cast<std::size_t>(got);
                return drained >= kReply;
            }(),
            10000);
        ::close(reader);
        QVERIFY(ended.count() == 1 || ended.wait(10000));
        QCOMPARE(drained, kReply);
        QVERIFY(dialogs_->Asked(Kind::Error).empty());
        QCOMPARE(dialogs_->Asked(Kind::Status).back().icon, StatusIcon::None);
        QCOMPARE(process_->ExitCode.load(), 0);

        process_->LogFileName = dir_->Path() + "/window_tests.log";
        Send();
        QVERIFY(dialogs_->Asked(Kind::Error).empty());
        QCOMPARE(dialogs_->Asked(Kind::Status).size(), size_t(2));
        QCOMPARE(dialogs_->Asked(Kind::Status).back().icon, StatusIcon::None);
        QCOMPARE(process_->ExitCode.load(), 0);
    }

    // The bar's words for what the sends above cannot show for long: each step by the route.
    void barWordsNameTheOtherSide_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("proxy");  // the Proxy Server field; port 3128
        QTest::addColumn<int>("phase");      // -1: none yet
        QTest::addColumn<qulonglong>("sent");
        QTest::addColumn<qulonglong>("total");
        QTest::addColumn<QString>("words");
        const QString https = "https://uploads.example.com/upload";
        QTest::newRow("before the first step") << https << "" << -1 << 0ull << 0ull << "";
        QTest::newRow("looking up the service")
            << https << "" << int(net::Phase::Resolve) << 0ull << 0ull
            << "Connecting to uploads.example.com port 443...";
        QTest::newRow("looking up the proxy")
            << https << "proxy.lan" << int(net::Phase::Resolve) << 0ull << 0ull
            << "Connecting to the proxy proxy.lan port 3128...";
        QTest::newRow("an IPv6 service")
            << "http://[::1]:8080/upload"
            << "" << int(net::Phase::Connect) << 0ull << 0ull << "Connecting to [::1] port 8080...";
        QTest::newRow("TLS in the proxy's tunnel")
            << https << "proxy.lan" << int(net::Phase::Tls) << 0ull << 0ull
            << "Opening a secure connection to uploads.example.com port 443...";
        QTest::newRow("the body not counted yet, through the proxy")
            << "http://uploads.example.com/upload"
            << "proxy.lan" << int(net::Phase::Send) << 0ull << 0ull
            << "Sending the upload to the proxy proxy.lan port 3128...";
        QTest::newRow("the body counted by the proxy")
            << "http://uploads.example.com/upload"
            << "proxy.lan" << int(net::Phase::Send) << 1300298ull << 16778105ull
            << "1300298 of 16778105 bytes have reached the proxy proxy.lan port 3128";
        QTest::newRow("a password in the address never shows")
            << "http://alice:secret@uploads.example.com/upload"
            << "" << int(net::Phase::Reply) << 0ull << 0ull
            << "Waiting for the reply from uploads.example.com port 80...";
    }
    void barWordsNameTheOtherSide() {
        QFETCH(QString, address);
        QFETCH(QString, proxy);
        QFETCH(int, phase);
        QFETCH(qulonglong, sent);
        QFETCH(qulonglong, total);
        QFETCH(QString, words);
        UploadValues values = InitialUploadValues();
        values.address = address.toStdString();
        values.proxyServer = proxy.toStdString();
        values.proxyPort = "3128";
        const std::optional<net::Phase> step =
            phase < 0 ? std::nullopt : std::optional(net::Phase(phase));
        QCOMPARE(
            QString::fromStdString(ProgressWords(SendTarget(values).Route(), step, sent, total)),
            words);
    }

    // A program that opens a file for writing while the window sends it is not kept waiting,
    // though the lease break lands in this very process; the send fails naming the file, the
    // window carries on, and the next send takes the file as it is then.
    void writerDuringSendFailsItAndTheWindowCarriesOn() {
        const auto receiver = Receiver::Slow("0");
        FillFields(QString::fromStdString(receiver->Url()));
        const std::string stock = dir_->Write("STO2.txt", std::string(12 << 20, 'x'));
        form().EStock->setText(QString::fromStdString(stock));
        QSignalSpy ended(&form(), &TForm1::SendFinished);
        QTest::mouseClick(form().Button2, Qt::LeftButton);
        QTRY_VERIFY(form().ProgressBar1->value() > 0);  // the body is going out

        const auto start = std::chrono::steady_clock::now();
        const int writer = ::open(stock.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        QVERIFY(std::chrono::steady_clock::now() - start < std::chrono::seconds(10));
        QVERIFY(writer >= 0);
        QCOMPARE(::write(writer, "y", 1), ssize_t(1));
        ::close(writer);
        QVERIFY(ended.wait(30000));

        const auto errors = dialogs_->Asked(Kind::Error);
        QCOMPARE(errors.size(), size_t(1));
        QCOMPARE(errors[0].text,
                 QString::fromStdString("File " + stock + " changed while it was being sent.") +
                     "\r\nThe service did not get it whole: send again once the program that "
                     "writes it has finished.");
        QCOMPARE(process_->ExitCode.load(), 1);
        QVERIFY(form().Button2->isEnabled());
        Send();
        QVERIFY(ReadFile(process_->LogFileName).starts_with("OK\r\nslow: "));
        QCOMPARE(dialogs_->Asked(Kind::Error).size(), size_t(1));
    }
};

QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
