/*
 * Shows Qt's modal file dialog and message boxes and waits for the answer before returning.
 * TOpenDialog keeps the filter list and the last path between calls and asks the Dialogs it was
 * given to show them; with QtDialogs that ends in OpenFile. The chosen path then comes back
 * through FileName.
 */
#include "window/Dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

std::optional<QString> QtDialogs::OpenFile(QWidget* parent, const QStringList& filters,
                                           int filterIndex, const QString& startFile) {
    // Qt's own dialog everywhere, so every desktop gets the same behaviour.
    QFileDialog dialog(parent);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ReadOnly);
    // AnyFile lets a typed name through even when no such file exists; ExistingFile would refuse
    // it.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setSizeGripEnabled(true);
    // Masks match without regard to case, as on the systems the daily files come from.
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    dialog.setNameFilters(filters);
    // The index counts from 1: 2 selects filters[1], while 0, or 5 in a list of four, leaves the
    // dialog's own choice.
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
    box.exec();
}

void QtDialogs::ShowError(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
}

bool TOpenDialog::Execute(QWidget* parent) {
    const std::optional<QString> chosen = dialogs_.OpenFile(parent, Filter, FilterIndex, FileName);
    if (!chosen) return false;
    // Reached on confirmation alone, so a cancelled browse keeps the previous path as the next
    // starting point.
    FileName = *chosen;
    return true;
}
