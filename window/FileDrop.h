// Dropping a file on a path field, or on the "..." button beside it, sets that field's path.
#pragma once

#include <QObject>
#include <QString>

class QEvent;
class QLineEdit;
class QMimeData;

class FileDrop : public QObject {
    Q_OBJECT

  public:
    // Takes drops on `field` and on `button` (made to accept drops) into `field`.
    FileDrop(QLineEdit* field, QWidget* button);

    // The path of the first local file the drag carries; empty when it carries none.
    static QString DroppedPath(const QMimeData* data);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QLineEdit* field_;
};
