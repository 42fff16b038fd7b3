/*
 * Records each dialog call in `asked`, in call order across kinds, and returns without showing
 * anything. Open-file and login calls draw on separate queues, so a test may queue answers for one
 * without regard to the other.
 */
#include "tests/window/ScriptedDialogs.h"

std::vector<ScriptedDialogs::Question> ScriptedDialogs::Asked(Kind kind) const {
    std::vector<Question> found;
    for (const Question& q : asked) {
        if (q.kind == kind) found.push_back(q);
    }
    return found;
}

std::optional<QString> ScriptedDialogs::OpenFile(QWidget*, const QStringList& filters,
                                                 int filterIndex, const QString& startFile) {
    // Recorded before the queue is looked at, so a cancelled dialog is found in `asked` too.
    asked.push_back({Kind::OpenFile, {}, {}, filters, filterIndex, startFile});
    if (answers_.empty()) return std::nullopt;  // nothing queued: the person cancels
    const QString answer = answers_.front();
    answers_.pop_front();
    // Null is Cancel, but an empty text that is not null is returned as an answer.
    if (answer.isNull()) return std::nullopt;
    return answer;
}

void ScriptedDialogs::ShowStatus(QWidget*, const QString& title, const QString& text,
                                 StatusIcon icon) {
    asked.push_back({Kind::Status, title, text, {}, 0, {}, icon});
}

void ScriptedDialogs::ShowError(QWidget*, const QString& title, const QString& text) {
    asked.push_back({Kind::Error, title, text, {}, 0, {}});
}

std::optional<ProxyLogin> ScriptedDialogs::AskProxyLogin(QWidget*, const QString& title,
                                                         const QString& text, const QString& user) {
    asked.push_back({Kind::ProxyLogin, title, text, {}, 0, user});
    if (logins_.empty()) return std::nullopt;  // nothing queued: the person cancels
    // Copied before pop_front destroys the element; a queued Cancel is already an empty optional
    // and passes through unchanged.
    const std::optional<ProxyLogin> answer = logins_.front();
    logins_.pop_front();
    return answer;
}
