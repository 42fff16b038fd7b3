/*
 * Lets files dropped on one of three path fields or their buttons fill those fields. One event
 * filter sees the drag and drop events, takes the local paths from them and asks Placement which
 * field gets which path; the same answer decides whether a drag is accepted and what a drop
 * writes. Other events, and drags without local files, go on to the widget.
 */
#include "window/FileDrop.h"

#include <algorithm>

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QRegularExpression>
#include <QUrl>

#include "core/DailyFiles.h"

namespace {

// The daily file whose mask (the one "-d" looks for) the file's name matches, without
// regard to case; -1 for none.
int DailyFileNamed(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    for (std::size_t i = 0; i < kDailyFiles.size(); ++i) {
        // The converted wildcard is anchored, so the mask must fit the whole name; the first
        // fitting mask wins.
        const QRegularExpression mask(QRegularExpression::wildcardToRegularExpression(
                                          QString::fromLatin1(kDailyFiles[i].mask)),
                                      QRegularExpression::CaseInsensitiveOption);
        if (mask.match(name).hasMatch()) return static_cast<int>(i);
    }
    return -1;
}

// Each file into the field its name tells; nothing when a name tells none or two tell one.
std::optional<std::array<QString, 3>> ByName(const QStringList& paths) {
    std::array<QString, 3> placed;
    for (const QString& path : paths) {
        const int file = DailyFileNamed(path);
        // The index goes into an array of three, so kDailyFiles may hold at most three entries.
        if (file < 0 || !placed[file].isEmpty()) return std::nullopt;
        placed[file] = path;
    }
    return placed;
}

}  // namespace

FileDrop::FileDrop(std::array<QLineEdit*, 3> fields, std::array<QWidget*, 3> buttons,
                   std::vector<QWidget*> noPath, QObject* parent)
    : QObject(parent), fields_(fields), buttons_(buttons) {
    for (QLineEdit* field : fields_) field->installEventFilter(this);
    for (QWidget* button : buttons_) {
        button->setAcceptDrops(true);
        button->installEventFilter(this);
    }
    // These widgets are no target: TargetOf gives -1 for them, so Placement refuses files dragged
    // over them.
    for (QWidget* field : noPath) field->installEventFilter(this);
}

QStringList FileDrop::DroppedPaths(const QMimeData* data) {
    QStringList paths;
    if (data == nullptr || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) paths << url.toLocalFile();
    }
    return paths;
}

std::optional<std::array<QString, 3>> FileDrop::Placement(const QStringList& paths, int target) {
    if (paths.isEmpty() || paths.size() > 3 || target < 0 || target > 2) return std::nullopt;
    if (std::any_of(paths.begin(), paths.end(),
                    [](const QString& path) { return QFileInfo(path).isDir(); }))
        return std::nullopt;
    // A single file goes where it was dropped, whatever its name.
    if (paths.size() == 1) {
        std::array<QString, 3> placed;
        placed[target] = paths.front();
        return placed;
    }
    if (auto placed = ByName(paths)) return placed;
    // Three files whose names don't settle it fill the fields in the order given; two such files
    // are refused, since nothing tells which field stays empty.
    if (paths.size() == 3) return std::array<QString, 3>{paths[0], paths[1], paths[2]};
    return std::nullopt;
}

int FileDrop::TargetOf(QObject* watched) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (watched == fields_[i] || watched == buttons_[i]) return static_cast<int>(i);
    }
    return -1;
}

bool FileDrop::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return QObject::eventFilter(watched, event);
    // Drag enter and drag move events derive from QDropEvent, so one cast serves all three types.
    auto* drop = static_cast<QDropEvent*>(event);
    const QStringList paths = DroppedPaths(drop->mimeData());
    // A drag without files is left to the field (a text drop types the text, as usual).
    if (paths.isEmpty()) return QObject::eventFilter(watched, event);
    const std::optional<std::array<QString, 3>> placed = Placement(paths, TargetOf(watched));
    if (!placed) {
        // Returning true after the refusal keeps the widget's own handler from accepting the drag.
        drop->ignore();
        return true;
    }
    if (type == QEvent::Drop) {
        // A whole path replaces a field's text, as a browse does.
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (!(*placed)[i].isEmpty()) fields_[i]->setText((*placed)[i]);
        }
    }
    // A copy tells the drag's source to keep its file, even when it proposed a move.
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    return true;
}
