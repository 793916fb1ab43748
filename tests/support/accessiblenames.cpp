/*
 * Walks every descendant of the window, keeps only buttons, labels, progress bars and text edits,
 * and lists each one that has no accessible interface or whose accessible name is blank after
 * trimming. A control is named by its object name, or by its class name when it has none.
 */
#include "support/accessiblenames.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QProgressBar>
#include <QTextEdit>
#include <QWidget>

QStringList controlsWithoutAccessibleName(QWidget *window)
{
    QStringList missing;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        const bool control = qobject_cast<QAbstractButton *>(w) || qobject_cast<QLabel *>(w) ||
                             qobject_cast<QProgressBar *>(w) || qobject_cast<QTextEdit *>(w);
        if (!control)
            continue;
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
        if (!a || a->text(QAccessible::Name).trimmed().isEmpty())
            missing << (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                                  : w->objectName());
    }
    return missing;
}
