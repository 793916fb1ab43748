/*
 * Each call appends an entry tagged with its kind, so a test can read the whole exchange in order.
 * confirm, confirmWarning and okCancel share the one reply flag, and askPassword answers with the
 * preset optional.
 */
#include "support/recordingmessages.h"

#include <QStringList>

void RecordingMessages::error(const QString &text)
{
    entries.append({QStringLiteral("error"), text});
}
void RecordingMessages::warning(const QString &text)
{
    entries.append({QStringLiteral("warning"), text});
}
void RecordingMessages::information(const QString &text)
{
    entries.append({QStringLiteral("information"), text});
}

bool RecordingMessages::confirm(const QString &text)
{
    entries.append({QStringLiteral("confirm"), text});
    return reply;
}

bool RecordingMessages::confirmWarning(const QString &text)
{
    entries.append({QStringLiteral("confirmWarning"), text});
    return reply;
}

bool RecordingMessages::okCancel(const QString &text)
{
    entries.append({QStringLiteral("okCancel"), text});
    return reply;
}

// Compares the kind exactly and keeps the entries' order; an unknown kind gives an empty list.
QStringList RecordingMessages::texts(const QString &kind) const
{
    QStringList out;
    for (const Entry &e : entries)
        if (e.kind == kind)
            out << e.text;
    return out;
}

std::optional<QString> RecordingMessages::askPassword(const QString &, const QString &label)
{
    entries.append({QStringLiteral("password"), label});
    return password;
}
