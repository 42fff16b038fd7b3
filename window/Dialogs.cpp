#include "window/Dialogs.h"

#include <algorithm>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyle>

namespace {

// Window managers draw a box's title in their own font, often bold and larger than the
// box's, beside an icon and up to three buttons; Qt leaves room for a bare title alone, so
// a short message's box cut its title down to a letter or two.
int TitleBarWidth(const QString& title) {
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * 1.25);
    const QFontMetrics metrics(font);
    const int button = std::max(QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight),
                                metrics.height() + 8);
    return metrics.horizontalAdvance(title) + 4 * button + 2 * metrics.height();
}

// The box's layout takes a strut as wide as the title bar needs, so that the box does too.
void WidenForTitle(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr) return;
    grid->addItem(new QSpacerItem(TitleBarWidth(box.windowTitle()), 0, QSizePolicy::Fixed,
                                  QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

}  // namespace

std::optional<QString> QtDialogs::OpenFile(QWidget* parent, const QStringList& filters,
                                           int filterIndex, const QString& startFile) {
    // Qt's own dialog everywhere, so every desktop gets the same behaviour.
    QFileDialog dialog(parent);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ReadOnly);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setSizeGripEnabled(true);
    // Masks match without regard to case, as on the systems the daily files come from.
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    dialog.setNameFilters(filters);
    if (filterIndex >= 1 && filterIndex <= filters.size()) {
        dialog.selectNameFilter(filters[filterIndex - 1]);
    }
    if (!startFile.isEmpty()) {
        const QFileInfo start(startFile);
        dialog.setDirectory(start.absolutePath());
        dialog.selectFile(start.fileName());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
}

void QtDialogs::ShowStatus(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::NoButton, parent);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    WidenForTitle(box);
    box.exec();
}

void QtDialogs::ShowError(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    WidenForTitle(box);
    box.exec();
}

bool TOpenDialog::Execute(QWidget* parent) {
    const std::optional<QString> chosen = dialogs_.OpenFile(parent, Filter, FilterIndex, FileName);
    if (!chosen) return false;
    FileName = *chosen;
    return true;
}
