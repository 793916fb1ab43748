// Runs one sync of a data folder with a CardDAV address book, for the test
// that kills it with SIGKILL at random moments:
//   sync_crash_helper DATADIR ADDRESS-BOOK-URL USER   (password in PELLAMY_SYNC_PASSWORD)
// Prints a line "progress" at every step of the run (so that the test can
// kill it in the middle), then the summary; exit 0 on success, 1 on a failed
// sync.
#include "store/engine.h"
#include "sync/sync.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    QTextStream out(stdout), err(stderr);
    try {
        store::Database db;
        db.setDirectory(args[1]);
        db.connect();
        cardsync::Account account;
        account.url = QUrl(args[2]);
        account.addressBook = QUrl(args[2]);
        account.user = args[3];
        const auto server = cardsync::openAddressBook(account, qEnvironmentVariable("PELLAMY_SYNC_PASSWORD"));
        const auto progress = [](const QString &, int, int) {
            std::fputs("progress\n", stdout);
            std::fflush(stdout);
            return true;
        };
        for (const QString &line : cardsync::synchronize(db, *server, progress).lines())
            out << line << '\n';
        return 0;
    } catch (const cardsync::SyncError &e) {
        err << e.message() << '\n';
    } catch (const std::exception &e) {
        err << e.what() << '\n';
    }
    return 1;
}
