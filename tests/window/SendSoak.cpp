// Sends from one window many times to the reference receiver and prints the process's memory
// every hundred sends, for a heap profiler to watch (docs/development.md); with a bound, fails
// when what the heap holds in use grew by more than that from the hundredth send to the last.
//   window_send_soak [SENDS] [--qt-dialogs] [--max-heap-growth KIB]
// --qt-dialogs: Qt's own message boxes, each closed as soon as it is up.
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QTextStream>
#include <QTimer>
#include <QWidget>

#include <malloc.h>

#include <fstream>
#include <string>

#include "core/Process.h"
#include "tests/support/Peers.h"
#include "tests/support/TempDir.h"
#include "window/Dialogs.h"
#include "window/uMain.h"

namespace {

// Counts the boxes and keeps nothing, so that the driver itself does not grow; with `shown`,
// Qt's own boxes are shown too.
class CountingDialogs : public QtDialogs {
  public:
    explicit CountingDialogs(bool shown) : shown_(shown) {}
    void ShowStatus(QWidget* parent, const QString& title, const QString& text,
                    StatusIcon icon) override {
        ++status;
        if (shown_) QtDialogs::ShowStatus(parent, title, text, icon);
    }
    void ShowError(QWidget* parent, const QString& title, const QString& text) override {
        ++errors;
        if (shown_) QtDialogs::ShowError(parent, title, text);
    }
    long status = 0;
    long errors = 0;

  private:
    bool shown_;
};

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// The resident memory, what the program's heap holds in use, and what the allocator holds
// from the system for it (in use or kept for later), in KiB.
QString Memory() {
    const struct mallinfo2 heap = ::mallinfo2();
    return QStringLiteral("%1 %2 %3")
        .arg(ResidentKiB())
        .arg((heap.uordblks + heap.hblkhd) / 1024)
        .arg((heap.arena + heap.hblkhd) / 1024);
}

long HeapInUseKiB() {
    const struct mallinfo2 heap = ::mallinfo2();
    return static_cast<long>((heap.uordblks + heap.hblkhd) / 1024);
}

void FillFields(TForm1& form, const TempDir& dir, const Receiver& receiver) {
    form.Ecoduser->setText("U042");
    form.Epassword->setText("secret");
    form.EHost->setText(QString::fromStdString(receiver.Url()));
    form.EStock->setText(QString::fromStdString(dir.Write("STO1.txt", "ART1;5\r\n")));
    form.EDelivery->setText(QString::fromStdString(dir.Write("DEL1.txt", "D1;2\r\n")));
    form.EOpenOrders->setText(QString::fromStdString(dir.Write("OPE1.txt", "O1;3\r\n")));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    long sends = 1000, maxGrowth = -1;
    bool shown = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--qt-dialogs") {
            shown = true;
        } else if (arg == "--max-heap-growth" && i + 1 < argc) {
            maxGrowth = std::stol(argv[++i]);
        } else {
            sends = std::stol(arg);
        }
    }
    TempDir dir;
    Receiver receiver;
    ProcessState process;
    process.LogFileName = dir.Path() + "/window_send_soak.log";
    CountingDialogs dialogs(shown);
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QWidget* box = QApplication::activeModalWidget()) box->close();
    });
    if (shown) closer.start(5);
    TForm1 form(process, dialogs);
    form.FormCreate();
    FillFields(form, dir, receiver);
    QTextStream out(stdout);
    out << "sends rss_kib heap_in_use_kib heap_held_kib\n0 " << Memory() << Qt::endl;
    long settled = -1;  // the heap in use after the hundredth send
    for (long i = 1; i <= sends; ++i) {
        QEventLoop loop;
        QObject::connect(&form, &TForm1::SendFinished, &loop, &QEventLoop::quit);
        QTimer::singleShot(0, &form, &TForm1::Button2Click);
        loop.exec();
        if (i % 100 == 0) out << i << ' ' << Memory() << Qt::endl;
        if (i == 100) settled = HeapInUseKiB();
    }
    if (dialogs.errors != 0 || dialogs.status != sends) {
        QTextStream(stderr) << dialogs.errors << " of " << sends << " sends failed\n";
        return 1;
    }
    const long growth = HeapInUseKiB() - settled;
    if (maxGrowth >= 0 && settled >= 0 && growth > maxGrowth) {
        QTextStream(stderr) << "the heap in use grew by " << growth << " KiB from send 100 to "
                            << sends << " (at most " << maxGrowth << ")\n";
        return 1;
    }
    return 0;
}
