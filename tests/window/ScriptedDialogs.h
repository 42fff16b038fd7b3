// Dialogs answered by the test instead of a person: each question is recorded, and each
// open-file dialog takes the next answer queued beforehand.
#pragma once

#include <deque>
#include <optional>
#include <vector>

#include "window/Dialogs.h"

class ScriptedDialogs : public Dialogs {
  public:
    enum class Kind { OpenFile, Status, Error, ProxyLogin };
    struct Question {
        Kind kind;
        QString title;                       // status, error and proxy login
        QString text;                        // status, error and proxy login
        QStringList filters;                 // open file
        int filterIndex = 0;                 // open file
        QString startFile;                   // open file; the user name filled in for a proxy login
        StatusIcon icon = StatusIcon::None;  // status
    };

    // The answer of the next open-file dialog: a path, or nothing for Cancel (also the
    // answer when none is queued).
    void AnswerOpenFile(const std::optional<QString>& answer) {
        answers_.push_back(answer.value_or(QString()));
    }

    // The answer of the next proxy login dialog: a user name and password, or nothing for
    // Cancel (also the answer when none is queued).
    void AnswerProxyLogin(const std::optional<ProxyLogin>& answer) { logins_.push_back(answer); }

    std::vector<Question> asked;
    std::vector<Question> Asked(Kind kind) const;

    std::optional<QString> OpenFile(QWidget*, const QStringList& filters, int filterIndex,
                                    const QString& startFile) override;
    void ShowStatus(QWidget*, const QString& title, const QString& text, StatusIcon icon) override;
    void ShowError(QWidget*, const QString& title, const QString& text) override;
    std::optional<ProxyLogin> AskProxyLogin(QWidget*, const QString& title, const QString& text,
                                            const QString& user) override;

  private:
    std::deque<QString> answers_;  // a null text stands for Cancel
    std::deque<std::optional<ProxyLogin>> logins_;
};
