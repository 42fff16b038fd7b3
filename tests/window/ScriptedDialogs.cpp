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
    asked.push_back({Kind::OpenFile, {}, {}, filters, filterIndex, startFile});
    if (answers_.empty()) return std::nullopt;  // nothing queued: the person cancels
    const QString answer = answers_.front();
    answers_.pop_front();
    if (answer.isNull()) return std::nullopt;
    return answer;
}

void ScriptedDialogs::ShowStatus(QWidget*, const QString& title, const QString& text) {
    asked.push_back({Kind::Status, title, text, {}, 0, {}});
}

void ScriptedDialogs::ShowError(QWidget*, const QString& title, const QString& text) {
    asked.push_back({Kind::Error, title, text, {}, 0, {}});
}
