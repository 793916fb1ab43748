// Restores the table files of a folder into a data folder and kills itself
// at a given step of putting them in place (for test_restore).
// restore_crash_helper DATADIR SOURCEDIR STEP
// STEP -1 kills it once the files are unpacked, before anything is put in
// place; STEP "hold" makes it write "held" once they are unpacked and wait
// for a line on its input before it goes on.
#include "store/engine.h"
#include "store/restore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
int killAt = -1;
void hook(int step)
{
    if (step == killAt)
        std::raise(SIGKILL);
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 4)
        return 2;
    const QString data = QString::fromLocal8Bit(argv[1]);
    const QString source = QString::fromLocal8Bit(argv[2]);
    const bool hold = std::strcmp(argv[3], "hold") == 0;
    killAt = hold ? -2 : std::atoi(argv[3]);
    store::internal::restoreStepHook = hook;
    try {
        store::Database db;
        db.setDirectory(data);
        db.connect();
        store::restoreTables(db, [&](const QString &staging) {
            for (const QString &f : QDir(source).entryList({QStringLiteral("*.dat")}, QDir::Files))
                if (!QFile::copy(QDir(source).filePath(f), QDir(staging).filePath(f)))
                    return false;
            if (killAt == -1)
                std::raise(SIGKILL);
            if (hold) {
                std::puts("held");
                std::fflush(stdout);
                char line[16];
                if (!std::fgets(line, sizeof line, stdin))
                    return false;
            }
            return true;
        });
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
