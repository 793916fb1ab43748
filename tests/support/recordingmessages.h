#pragma once
// A message sink that records every message and question and answers the
// questions with a preset reply.
#include "util/messages.h"

#include <QList>
#include <QString>

class RecordingMessages : public MessageSink {
public:
    struct Entry {
        QString kind; // "error", "warning", "information", "confirm", "confirmWarning", "okCancel", "password"
        QString text;
    };
    QList<Entry> entries;
    bool reply = true;
    // The answer to a password question (nothing: the user cancels).
    std::optional<QString> password;
    void error(const QString &text) override;
    void warning(const QString &text) override;
    void information(const QString &text) override;
    bool confirm(const QString &text) override;
    bool confirmWarning(const QString &text) override;
    bool okCancel(const QString &text) override;
    // Records the label.
    std::optional<QString> askPassword(const QString &title, const QString &label) override;
    // The texts of the entries of one kind, in order.
    QStringList texts(const QString &kind) const;
};
