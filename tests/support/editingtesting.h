#pragma once
// A fresh database in a temporary folder for the editing tests, and small
// helpers that type into the dialogs' controls as a user would.
#include "store/engine.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

class QLineEdit;
namespace editing {
class LookupCombo;
}

namespace editingtesting {

struct TestDatabase {
    QTemporaryDir dir;
    store::Database db;
    TestDatabase();
    QString iniFileName() const;
    // One column of every row of a statement, joined by ",", NULL as "<null>".
    QString column(const QString &sql);
    void exec(const QString &sql);
};

// Types a whole text into an edit, as the user's keys would.
void typeInto(QLineEdit *edit, const QString &text);
// Types into a drop-down and leaves it.
void typeInto(editing::LookupCombo *combo, const QString &text);

// A window standing for the main window: it records the hints that reach it.
class HintRecorder : public QWidget {
public:
    QStringList tips;

protected:
    bool event(QEvent *e) override;
};

// The pointer comes to rest on a control, then leaves it.
void hover(QWidget *w);

} // namespace editingtesting
