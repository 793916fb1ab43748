#pragma once
// A fresh database in a temporary folder for the editing tests, and small
// helpers that type into the dialogs' controls as a user would.
#include "editing/dbcontrols.h"
#include "store/engine.h"
#include "store/schema.h"

#include <QEnterEvent>
#include <QLineEdit>
#include <QStatusTipEvent>
#include <QTemporaryDir>
#include <QtTest>

namespace editingtesting {

struct TestDatabase {
    QTemporaryDir dir;
    store::Database db;
    TestDatabase()
    {
        store::createDatabase(dir.path());
        db.setDirectory(dir.path());
        db.connect();
    }
    QString iniFileName() const { return dir.filePath(QStringLiteral("pellamy.ini")); }
    // One column of every row of a statement, joined by ",", NULL as "<null>".
    QString column(const QString &sql)
    {
        store::QueryDataset q(db);
        q.setSql({sql});
        q.open();
        QStringList out;
        for (int r = 0; r < q.recordCount(); ++r)
            out << (q.isNull(r, 0) ? QStringLiteral("<null>") : q.text(r, 0));
        return out.join(u',');
    }
    void exec(const QString &sql) { db.execute(sql); }
};

// Types a whole text into an edit, as the user's keys would.
inline void typeInto(QLineEdit *edit, const QString &text)
{
    edit->selectAll();
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Delete);
    else
        QTest::keyClicks(edit, text);
}

// Types into a drop-down and leaves it.
inline void typeInto(editing::LookupCombo *combo, const QString &text)
{
    combo->lineEdit()->selectAll();
    if (text.isEmpty())
        QTest::keyClick(combo, Qt::Key_Delete);
    else
        QTest::keyClicks(combo, text);
}

// A window standing for the main window: it records the hints that reach it.
class HintRecorder : public QWidget {
public:
    QStringList tips;

protected:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::StatusTip) {
            tips << static_cast<QStatusTipEvent *>(e)->tip();
            return true;
        }
        return QWidget::event(e);
    }
};

// The pointer comes to rest on a control, then leaves it.
inline void hover(QWidget *w)
{
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(w, &enter);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(w, &leave);
}

} // namespace editingtesting
