// pellamy-mkdb DIR [--sample N]: creates an empty database in DIR, refusing a
// directory that already holds one; with --sample, fills it with N contacts.
#include "sample.h"
#include "tooloptions.h"

#include "store/engine.h"
#include "store/schema.h"
#include "util/instancelock.h"

#include <QDir>

#include <cstdio>
#include <cstring>

namespace {

// The value 2 is also the exit status for every usage error, and tooloptions::answer is given this
// function for --help.
int usage(std::FILE *out = stderr)
{
    std::fprintf(out, "usage: pellamy-mkdb DIR [--sample N]\n"
                      "  Creates an empty Pellamy database in DIR (made if missing).\n"
                      "  --sample N  fills it with N sample contacts.\n"
                      "  --help      shows this text; --version shows the version.\n");
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    // A non-negative result is an exit status to return at once; a negative one means the
    // arguments are left for the loop below.
    if (const int answered = tooloptions::answer(argc, argv, "pellamy-mkdb", usage); answered >= 0)
        return answered;
    QString dir;
    long long sample = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sample") == 0) {
            // A second --sample, or one with no value after it, is a usage error.
            if (sample >= 0 || i + 1 >= argc)
                return usage();
            bool ok = false;
            sample = QString::fromLocal8Bit(argv[++i]).toLongLong(&ok);
            // A value that is not a number, or is outside 0 to 10000000, is rejected; this bound
            // also makes the int(sample) cast below exact.
            if (!ok || sample < 0 || sample > 10'000'000) {
                std::fprintf(stderr, "pellamy-mkdb: --sample needs a number of contacts from 0 to 10000000\n");
                return 2;
            }
        } else if (argv[i][0] == '-' || !dir.isEmpty()) {
            return usage();
        } else {
            dir = QString::fromLocal8Bit(argv[i]);
        }
    }
    if (dir.isEmpty())
        return usage();

    // Not under a running Pellamy, whose folder it is (one started on a
    // folder without tables runs, showing the engine's message).
    if (const QString running = instancelock::runningOnDataFolder(dir); !running.isEmpty()) {
        std::fprintf(stderr, "pellamy-mkdb: %s; close it before making a database there\n",
                     running.toLocal8Bit().constData());
        return 1;
    }
    try {
        store::createDatabase(dir);
    } catch (const store::EngineError &e) {
        std::fprintf(stderr, "pellamy-mkdb: %s\n", e.what());
        return 1;
    }
    const QByteArray shown = QDir::toNativeSeparators(QDir(dir).absolutePath()).toLocal8Bit();
    // With no --sample (-1), or with --sample 0, only the empty database is made.
    if (sample <= 0) {
        std::printf("Created an empty database in %s\n", shown.constData());
        return 0;
    }
    try {
        store::Database db;
        db.setDirectory(dir);
        db.connect();
        const sample::Counts c = sample::fill(db, int(sample));
        std::printf("Created a database in %s with %d contacts, %d notes, %d cities, %d states, "
                    "%d postal codes and %d categories\n",
                    shown.constData(), c.contacts, c.notes, c.cities, c.states, c.postalCodes, c.categories);
    } catch (const store::EngineError &e) {
        // The database made above stays in place; fill rolls back its own rows, so the tables stay
        // empty.
        std::fprintf(stderr, "pellamy-mkdb: the sample could not be written (the database is left empty): %s\n",
                     e.what());
        return 1;
    }
    return 0;
}
