/*
 * TestDatabase creates the schema in its temporary folder before connecting to it. column reads
 * one column of a query into a single string for easy comparison. The typeInto helpers select all
 * first, so the typed text replaces what was there. hover sends enter and leave events, and
 * HintRecorder collects the status tips those events produce.
 */
#include "support/editingtesting.h"

#include "editing/dbcontrols.h"
#include "store/schema.h"

#include <QEnterEvent>
#include <QLineEdit>
#include <QStatusTipEvent>
#include <QtTest>

namespace editingtesting {

TestDatabase::TestDatabase()
{
    store::createDatabase(dir.path());
    db.setDirectory(dir.path());
    db.connect();
}

QString TestDatabase::iniFileName() const
{
    return dir.filePath(QStringLiteral("pellamy.ini"));
}

QString TestDatabase::column(const QString &sql)
{
    store::QueryDataset q(db);
    q.setSql({sql});
    q.open();
    QStringList out;
    for (int r = 0; r < q.recordCount(); ++r)
        out << (q.isNull(r, 0) ? QStringLiteral("<null>") : q.text(r, 0));
    return out.join(u',');
}

void TestDatabase::exec(const QString &sql)
{
    db.execute(sql);
}

void typeInto(QLineEdit *edit, const QString &text)
{
    edit->selectAll();
    // An empty text would type nothing and leave the selection in place, so Delete clears it.
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Delete);
    else
        QTest::keyClicks(edit, text);
}

void typeInto(editing::LookupCombo *combo, const QString &text)
{
    combo->lineEdit()->selectAll();
    if (text.isEmpty())
        QTest::keyClick(combo, Qt::Key_Delete);
    else
        QTest::keyClicks(combo, text);
}

bool HintRecorder::event(QEvent *e)
{
    // The tip is taken here and reported as handled, so it goes no further.
    if (e->type() == QEvent::StatusTip) {
        tips << static_cast<QStatusTipEvent *>(e)->tip();
        return true;
    }
    return QWidget::event(e);
}

void hover(QWidget *w)
{
    // Entering at (1,1) lies inside the widget; Qt then sends the widget's status tip, if it has
    // one, and on leave an empty tip, both passing up to a HintRecorder parent.
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(w, &enter);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(w, &leave);
}

} // namespace editingtesting
