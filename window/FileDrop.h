// Files dropped on the window: on a path field, or on the "..." button beside it, they set
// the paths; the other fields take no file (their text is no place for one).
#pragma once

#include <array>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

class QEvent;
class QLineEdit;
class QMimeData;
class QWidget;

class FileDrop : public QObject {
    Q_OBJECT

  public:
    // The three path fields in the order of the daily files, the button beside each (made to
    // accept drops), and the fields that hold no path.
    FileDrop(std::array<QLineEdit*, 3> fields, std::array<QWidget*, 3> buttons,
             std::vector<QWidget*> noPath, QObject* parent);

    // The paths of the local files the drag carries, in its order.
    static QStringList DroppedPaths(const QMimeData* data);
    // The new text of each path field for `paths` dropped on field `target` (0 to 2): one
    // file goes into that field; two or three files go into the fields whose masks their
    // names match, or, where the names do not tell, three go in the fields' order; empty
    // where a field keeps its text. Nothing when the drop is refused: a folder, more files
    // than fields, or two whose names do not tell.
    static std::optional<std::array<QString, 3>> Placement(const QStringList& paths, int target);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    int TargetOf(QObject* watched) const;

    std::array<QLineEdit*, 3> fields_;
    std::array<QWidget*, 3> buttons_;
};
