/*
 * Lets a file dragged onto a line edit, or onto its button, fill the edit with the file's path.
 * One event filter watches both widgets: a drag is accepted when it carries a local file, and the
 * drop then writes the path into the field.
 */
#include "window/FileDrop.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>

// The field is the parent and so deletes this object with itself.
FileDrop::FileDrop(QLineEdit* field, QWidget* button) : QObject(field), field_(field) {
    field->installEventFilter(this);
    button->setAcceptDrops(true);
    button->installEventFilter(this);
}

QString FileDrop::DroppedPath(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) return {};
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) return url.toLocalFile();
    }
    return {};
}

bool FileDrop::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            // Without a local file, as with dragged text, the event goes on to the widget, so the
            // edit's own text drops still work.
            if (DroppedPath(drag->mimeData()).isEmpty()) break;
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const QString path = DroppedPath(drop->mimeData());
            if (path.isEmpty()) break;
            // The whole path replaces the field's text, as a browse does.
            field_->setText(path);
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            return true;
        }
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}
