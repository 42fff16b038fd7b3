// The modal dialogs the upload window shows, behind an interface so that a script can
// answer them in place of a person; QtDialogs shows Qt's own.
#pragma once

#include <optional>

#include <QString>
#include <QStringList>

class QWidget;

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // Open-file dialog listing `filters` (Qt name filters) with entry `filterIndex` (from 1)
    // selected, starting at `startFile` (its folder, and its name when there is one). Returns
    // the chosen full path, or nothing when cancelled; the file need not exist.
    virtual std::optional<QString> OpenFile(QWidget* parent, const QStringList& filters,
                                            int filterIndex, const QString& startFile) = 0;
    // Message with no icon and one "OK" button that answers Enter and Esc.
    virtual void ShowStatus(QWidget* parent, const QString& title, const QString& text) = 0;
    // The standard error box: stop icon and one OK button.
    virtual void ShowError(QWidget* parent, const QString& title, const QString& text) = 0;
};

class QtDialogs : public Dialogs {
  public:
    std::optional<QString> OpenFile(QWidget* parent, const QStringList& filters, int filterIndex,
                                    const QString& startFile) override;
    void ShowStatus(QWidget* parent, const QString& title, const QString& text) override;
    void ShowError(QWidget* parent, const QString& title, const QString& text) override;
};

// The open-file dialog the browse buttons share: its filter list, the entry to select and
// the last file chosen, from which the next browse starts.
class TOpenDialog {
  public:
    TOpenDialog(Dialogs& dialogs, QStringList filter)
        : Filter(std::move(filter)), dialogs_(dialogs) {}

    QStringList Filter;
    int FilterIndex = 1;
    QString FileName;

    // Shows the dialog; true, with FileName set, when the user confirmed a file.
    bool Execute(QWidget* parent);

  private:
    Dialogs& dialogs_;
};
