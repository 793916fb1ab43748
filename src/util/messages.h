#pragma once
// Message boxes and questions go through this seam (see util/seam.h) so that
// tests never wait on a modal box. The program installs a box-showing sink at
// start; the default sink writes to standard error and answers questions
// with "no".
#include "util/seam.h"

#include <QString>
#include <optional>

class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void error(const QString &text) = 0;
    virtual void warning(const QString &text) = 0;
    virtual void information(const QString &text) = 0;
    // A Yes/No question; true for Yes.
    virtual bool confirm(const QString &text) = 0;
    // A Yes/No question in a warning box, for a step that cannot be undone
    // (a deletion); true for Yes.
    virtual bool confirmWarning(const QString &text) { return confirm(text); }
    // An information box with OK and Cancel; true for OK.
    virtual bool okCancel(const QString &text) = 0;
    // A password asked for in a box titled `title` whose `label` names what
    // it is for; nothing when the user cancels. The default asks no one.
    virtual std::optional<QString> askPassword(const QString &title, const QString &label)
    {
        Q_UNUSED(title);
        Q_UNUSED(label);
        return std::nullopt;
    }
};

MessageSink &messages();
// Installs a sink (not owned); nullptr restores the default.
void setMessages(MessageSink *sink);

using ScopedMessages = ScopedSeam<MessageSink, messages, setMessages>;
