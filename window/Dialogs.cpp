#include "window/Dialogs.h"

#include <algorithm>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyle>
#include <QVBoxLayout>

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

std::unique_ptr<QMessageBox> MakeStatusBox(QWidget* parent, const QString& title,
                                           const QString& text, StatusIcon icon) {
    auto box = std::make_unique<QMessageBox>(
        icon == StatusIcon::Stop ? QMessageBox::Critical : QMessageBox::NoIcon, title, text,
        QMessageBox::NoButton, parent);
    QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    WidenForTitle(*box);
    return box;
}

std::unique_ptr<QMessageBox> MakeErrorBox(QWidget* parent, const QString& title,
                                          const QString& text) {
    auto box =
        std::make_unique<QMessageBox>(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    box->setDefaultButton(QMessageBox::Ok);
    box->setEscapeButton(QMessageBox::Ok);
    WidenForTitle(*box);
    return box;
}

void QtDialogs::ShowStatus(QWidget* parent, const QString& title, const QString& text,
                           StatusIcon icon) {
    MakeStatusBox(parent, title, text, icon)->exec();
}

void QtDialogs::ShowError(QWidget* parent, const QString& title, const QString& text) {
    MakeErrorBox(parent, title, text)->exec();
}

std::optional<ProxyLogin> QtDialogs::AskProxyLogin(QWidget* parent, const QString& title,
                                                   const QString& text, const QString& user) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("ProxyLogin"));
    dialog.setWindowTitle(title);
    auto* question = new QLabel(text, &dialog);
    question->setWordWrap(true);
    question->setTextFormat(Qt::PlainText);
    auto* userEdit = new QLineEdit(user, &dialog);
    userEdit->setObjectName(QStringLiteral("ProxyUser"));
    auto* passwordEdit = new QLineEdit(&dialog);
    passwordEdit->setObjectName(QStringLiteral("ProxyPassword"));
    passwordEdit->setEchoMode(QLineEdit::Password);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&User name:"), userEdit);
    form->addRow(QStringLiteral("&Password:"), passwordEdit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(question);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // Wide enough for the question's usual length and the title bar.
    dialog.setMinimumWidth(
        std::max(question->fontMetrics().averageCharWidth() * 60, TitleBarWidth(title)));
    (user.isEmpty() ? userEdit : passwordEdit)->setFocus(Qt::OtherFocusReason);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return ProxyLogin{userEdit->text(), passwordEdit->text()};
}

bool TOpenDialog::Execute(QWidget* parent) {
    const std::optional<QString> chosen = dialogs_.OpenFile(parent, Filter, FilterIndex, FileName);
    if (!chosen) return false;
    // Reached on confirmation alone, so a cancelled browse keeps the previous path as the next
    // starting point.
    FileName = *chosen;
    return true;
}
