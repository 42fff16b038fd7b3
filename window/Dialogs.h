// The modal dialogs the upload window shows, behind an interface so that a script can
// answer them in place of a person; QtDialogs shows Qt's own.
#pragma once

#include <memory>
#include <optional>

#include <QString>
#include <QStringList>

class QWidget;

// The status dialog's icon: none for an accepted upload, the stop icon for any other end.
enum class StatusIcon { None, Stop };

// What the proxy login dialog was answered with.
struct ProxyLogin {
    QString user;
    QString password;
};

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // Open-file dialog listing `filters` (Qt name filters) with entry `filterIndex` (from 1)
    // selected, starting at `startFile` (its folder, and its name when there is one). Returns
    // the chosen full path, or nothing when cancelled; the file need not exist.
    virtual std::optional<QString> OpenFile(QWidget* parent, const QStringList& filters,
                                            int filterIndex, const QString& startFile) = 0;
    // Message with `icon` and one "OK" button that answers Enter and Esc.
    virtual void ShowStatus(QWidget* parent, const QString& title, const QString& text,
                            StatusIcon icon) = 0;
    // The standard error box: stop icon and one OK button.
    virtual void ShowError(QWidget* parent, const QString& title, const QString& text) = 0;
    // Asks for a proxy's user name (`user` filled in) and password (masked) under `text`;
    // nothing when cancelled.
    virtual std::optional<ProxyLogin> AskProxyLogin(QWidget* parent, const QString& title,
                                                    const QString& text, const QString& user) = 0;
};

class QtDialogs : public Dialogs {
  public:
    std::optional<QString> OpenFile(QWidget* parent, const QStringList& filters, int filterIndex,
                                    const QString& startFile) override;
    void ShowStatus(QWidget* parent, const QString& title, const QString& text,
                    StatusIcon icon) override;
    void ShowError(QWidget* parent, const QString& title, const QString& text) override;
    std::optional<ProxyLogin> AskProxyLogin(QWidget* parent, const QString& title,
                                            const QString& text, const QString& user) override;
};

class QDialog;
class QMessageBox;
// The boxes QtDialogs shows, made but not yet shown (for pictures of them, too).
std::unique_ptr<QMessageBox> MakeStatusBox(QWidget* parent, const QString& title,
                                           const QString& text, StatusIcon icon);
std::unique_ptr<QMessageBox> MakeErrorBox(QWidget* parent, const QString& title,
                                          const QString& text);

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
