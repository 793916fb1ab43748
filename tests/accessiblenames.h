#pragma once
// Every control of a window must carry a name a screen reader can announce.
#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QProgressBar>
#include <QStringList>
#include <QTextEdit>
#include <QWidget>

// The object names of the controls in `window` whose accessible name is empty.
inline QStringList controlsWithoutAccessibleName(QWidget *window)
{
    QStringList missing;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        const bool control = qobject_cast<QAbstractButton *>(w) || qobject_cast<QLabel *>(w)
                             || qobject_cast<QProgressBar *>(w) || qobject_cast<QTextEdit *>(w);
        if (!control)
            continue;
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
        if (!a || a->text(QAccessible::Name).trimmed().isEmpty())
            missing << (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                                  : w->objectName());
    }
    return missing;
}
