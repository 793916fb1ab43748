// Test helper, not a test: commits, over and over, one contact and its two
// notes in one transaction, until it is killed; says "ready" after the first. Usage: store_crash_helper DIR FIRST
// (FIRST numbers the first contact; keys are "c<n>", and "a<n>", "b<n>" for
// its notes).
#include "store/engine.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <utility>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3)
        return 2;
    try {
        store::Database db;
        db.setDirectory(args[1]);
        db.connect();
        store::TableDataset contact(db), note(db);
        contact.setTableName(QStringLiteral("contact"));
        note.setTableName(QStringLiteral("note"));
        contact.open();
        note.open();
        // "ready" once the first transaction is in: on a busy machine the
        // kill would otherwise often come before any commit.
        bool first = true;
        for (int n = args[2].toInt();; ++n) {
            const QString id = QString::number(n);
            db.startTransaction();
            contact.insert();
            contact.setFieldText(QStringLiteral("ContactID"), QStringLiteral("c") + id);
            contact.setFieldText(QStringLiteral("LastName"), QStringLiteral("Contact ") + id);
            contact.post();
            for (const char *prefix : {"a", "b"}) {
                note.insert();
                note.setFieldText(QStringLiteral("NoteID"), QLatin1String(prefix) + id);
                note.setFieldText(QStringLiteral("ContactID"), QStringLiteral("c") + id);
                note.setFieldText(QStringLiteral("Note"), QString(300, u'x'));
                note.post();
            }
            db.commit();
            if (std::exchange(first, false)) {
                std::printf("ready\n");
                std::fflush(stdout);
            }
        }
    } catch (const store::EngineError &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
}
