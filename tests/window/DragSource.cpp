// Not a test: a small window of another program that drags files, as a file manager does.
//   window_drag_source X Y FILE...
// Shows a 40x40 square at X, Y (device-independent pixels), prints "ready" once it is up, and
// on a press of the mouse on it drags the files and prints "dropped" or "not dropped". It
// goes on running, as a file manager does, for the target to fetch the files' names.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QTextStream>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace {

class Source : public QWidget {
  public:
    explicit Source(QList<QUrl> files) : files_(std::move(files)) {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        setFixedSize(40, 40);
    }

  protected:
    void mousePressEvent(QMouseEvent*) override {
        auto* data = new QMimeData;
        data->setUrls(files_);
        QStringList lines;
        for (const QUrl& file : files_) lines << file.toString();
        data->setText(lines.join('\n'));  // as file managers add
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        const Qt::DropAction done = drag->exec(Qt::CopyAction | Qt::LinkAction, Qt::CopyAction);
        QTextStream(stdout) << (done == Qt::IgnoreAction ? "not dropped" : "dropped") << Qt::endl;
    }

  private:
    QList<QUrl> files_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc < 4) {
        QTextStream(stderr) << "usage: window_drag_source X Y FILE...\n";
        return 2;
    }
    QList<QUrl> files;
    for (int i = 3; i < argc; ++i) files << QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i]));
    Source source(files);
    source.move(QString::fromLatin1(argv[1]).toInt(), QString::fromLatin1(argv[2]).toInt());
    source.show();
    QTimer::singleShot(200, [] { QTextStream(stdout) << "ready" << Qt::endl; });
    return application.exec();
}
