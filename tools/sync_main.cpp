// pellamy-sync: synchronizes a data folder's address book with one address
// book on a CardDAV server, or lists the address books a server offers.
//
//   pellamy-sync [--url URL] [--user NAME] [--address-book NAME-OR-URL]
//                [--ca-file FILE] [--password-stdin] DATADIR
//   pellamy-sync --list --url URL [--user NAME] [--ca-file FILE] [--password-stdin]
//
// The password comes from the environment variable PELLAMY_SYNC_PASSWORD or,
// with --password-stdin, from the first line of standard input; never from
// the command line, and it is written nowhere.
//
// Exit status: 0 success, 1 failure (reason on standard error), 2 usage error.
#include "store/engine.h"
#include "sync/account.h"
#include "sync/server.h"
#include "sync/sync.h"
#include "tooloptions.h"
#include "util/instancelock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QUrl>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include <unistd.h>

namespace {

// Exit statuses named in the usage text; success returns 0 directly, so only the two failure codes
// need names.
constexpr int kFailed = 1;
constexpr int kBadArguments = 2;

// Printed to standard error when the arguments cannot be parsed, and to standard output for --help
// through tooloptions::answer.
const char kUsage[] = "usage: pellamy-sync [--url URL] [--user NAME] [--address-book NAME-OR-URL]\n"
                      "                    [--ca-file FILE] [--password-stdin] DATADIR\n"
                      "       pellamy-sync --list --url URL [--user NAME] [--ca-file FILE] [--password-stdin]\n"
                      "\n"
                      "Synchronizes the address book in DATADIR with an address book on a CardDAV\n"
                      "server. The first run needs --url; it keeps the server address, the user and\n"
                      "the address book in DATADIR/sync.dat, so later runs may leave them out.\n"
                      "\n"
                      "  --url URL          the server (https; plain http only for this computer)\n"
                      "  --user NAME        the user name on the server\n"
                      "  --address-book X   the address book, by its name or its address (needed\n"
                      "                     when the server offers more than one)\n"
                      "  --ca-file FILE     a certificate (PEM) to trust besides the system's\n"
                      "  --password-stdin   read the password from the first line of standard input\n"
                      "                     (otherwise from PELLAMY_SYNC_PASSWORD)\n"
                      "  --list             print the server's address books, one a line: its\n"
                      "                     address, a tab, its name\n"
                      "\n"
                      "A sync prints what it did:\n"
                      "  Received: N new, N changed, N deleted\n"
                      "  Sent: N new, N changed, N deleted\n"
                      "  Conflicts: N\n"
                      "  Skipped: N (then one indented line per card skipped, with the reason)\n"
                      "It refuses the data folder of a running Pellamy.\n"
                      "--help shows this text; --version shows the version.\n"
                      "Exit status 0 on success, 1 when the sync failed, 2 on bad arguments.\n";

// Standard error is the default so that a parse failure shows the usage as an error; the --help
// path passes stdout and ignores the return value, because answer itself returns 0.
int usage(std::FILE *out = stderr)
{
    std::fputs(kUsage, out);
    return kBadArguments;
}

// Reports something wrong with what was given on the command line, so the run ends with status 2
// before any sync work.
int badArgument(const QString &message)
{
    std::fprintf(stderr, "pellamy-sync: %s\n", message.toLocal8Bit().constData());
    return kBadArguments;
}

// Same message format as badArgument, but exit status 1, for a run that was valid and failed while
// working.
int fail(const QString &message)
{
    std::fprintf(stderr, "pellamy-sync: %s\n", message.toLocal8Bit().constData());
    return kFailed;
}

QString errorText(const cardsync::SyncError &e)
{
    QString text = e.message();
    if (e.url().isValid() && !text.contains(e.url().host())) {
        const bool stop = text.endsWith(QLatin1Char('.'));
        if (stop)
            text.chop(1);
        text += QStringLiteral(" (%1)").arg(e.url().toDisplayString(QUrl::RemoveUserInfo));
        if (stop)
            text += QLatin1Char('.');
    }
    return text;
}

// The have flags tell an option given with an empty value from one left out; main overrides a
// stored account field only when its flag is set.
struct Arguments {
    QString url, user, addressBook, caFile, dataDir;
    bool haveUrl = false, haveUser = false, haveBook = false, haveCa = false;
    bool list = false, passwordStdin = false;
};

// Each option at most once, as "--name VALUE" or "--name=VALUE"; "--" ends
// the options.
bool parse(int argc, char **argv, Arguments &a)
{
    QStringList positional;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        QString arg = QString::fromLocal8Bit(argv[i]);
        // After "--", or for any word not starting with "--", the word is positional; while
        // options are still read, a single-dash word such as "-x" is rejected, but a lone "-"
        // passes as positional.
        if (!options || !arg.startsWith(QLatin1String("--"))) {
            if (options && arg.startsWith(QLatin1Char('-')) && arg.size() > 1)
                return false;
            positional << arg;
            continue;
        }
        if (arg == QLatin1String("--")) {
            options = false;
            continue;
        }
        QString value;
        bool hasValue = false;
        // Only an '=' after the start splits the word, so "--url=" gives an empty value that still
        // counts as given.
        if (const qsizetype eq = arg.indexOf(QLatin1Char('=')); eq > 0) {
            value = arg.mid(eq + 1);
            arg = arg.left(eq);
            hasValue = true;
        }
        // Flags take no value: "--list=yes" or a second --list makes the whole command line
        // invalid.
        if (arg == QLatin1String("--list") || arg == QLatin1String("--password-stdin")) {
            bool &flag = arg == QLatin1String("--list") ? a.list : a.passwordStdin;
            if (hasValue || flag)
                return false;
            flag = true;
            continue;
        }
        // One table for the four options that take a value, so each shares the same duplicate and
        // missing-value checks.
        struct Valued {
            const char *name;
            QString *value;
            bool *seen;
        } valued[] = {{"--url", &a.url, &a.haveUrl},
                      {"--user", &a.user, &a.haveUser},
                      {"--address-book", &a.addressBook, &a.haveBook},
                      {"--ca-file", &a.caFile, &a.haveCa}};
        bool known = false;
        for (Valued &v : valued) {
            if (arg != QLatin1String(v.name))
                continue;
            if (*v.seen)
                return false;
            // Without '=' the next word is taken as the value whatever it looks like, so "--user
            // --list" sets the user to "--list"; a valued option as the last word fails.
            if (!hasValue) {
                if (++i >= argc)
                    return false;
                value = QString::fromLocal8Bit(argv[i]);
            }
            *v.value = value;
            *v.seen = true;
            known = true;
        }
        // Any other "--name" is unknown and rejects the command line.
        if (!known)
            return false;
    }
    if (a.list) {
        // --list talks to the server only: no data folder, no address book.
        if (!positional.isEmpty() || !a.haveUrl || a.haveBook)
            return false;
    } else {
        // A sync needs exactly one data folder; none or two fall back to the usage text.
        if (positional.size() != 1)
            return false;
        a.dataDir = positional.first();
    }
    return true;
}

// Without --password-stdin an unset variable gives an empty password; with it, only the first line
// is read and end of input gives an empty password.
QString readPassword(bool fromStdin)
{
    if (!fromStdin)
        return qEnvironmentVariable("PELLAMY_SYNC_PASSWORD");
    std::string line;
    std::getline(std::cin, line);
    // Drops the carriage return that a CRLF line ending leaves behind, which would otherwise
    // become part of the password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromUtf8(line.data(), qsizetype(line.size()));
}

// The files of a running Pellamy are not written under it (as the archive
// tool refuses to restore there): it holds a lock in its data folder, and
// this user's running Pellamy names its data folder in its instance lock.
QString runningRefusal(const QString &dir)
{
    // First asks the lock kept inside the data folder itself; a non-empty answer already describes
    // the running program.
    if (const QString running = instancelock::runningOnDataFolder(dir); !running.isEmpty())
        return QStringLiteral("%1; close it before synchronizing its data folder").arg(running);
    // Empty when the folder cannot be resolved, for example when it does not exist; then no
    // instance lock can name it.
    const QString target = QFileInfo(dir).canonicalFilePath();
    if (target.isEmpty())
        return {};
    // The default lock and the lock under the temporary folder may be the same path; removing
    // duplicates keeps one lock from being read twice.
    QStringList locks = {instancelock::defaultLockFile(), instancelock::lockFileFor(QString(), QDir::tempPath())};
    locks.removeDuplicates();
    for (const QString &lock : std::as_const(locks)) {
        const QString running = instancelock::runningDataDir(lock);
        // Both sides are canonical paths, so a relative path or a symbolic link to the same folder
        // is still recognized.
        if (!running.isEmpty() && target == QFileInfo(running).canonicalFilePath())
            return QStringLiteral("Pellamy is running on %1; close it before synchronizing its data folder")
                .arg(running);
    }
    return {};
}

// The address book named by --address-book: an address as it is, else the
// one whose name (or last path part) it is.
QUrl chooseAddressBook(const cardsync::Account &account, const QString &password, const QString &wanted)
{
    // A URL counts only with a scheme and a host, so a plain name such as "Contacts" is not taken
    // as a relative address.
    const QUrl asUrl(wanted, QUrl::StrictMode);
    if (!wanted.isEmpty() && asUrl.isValid() && !asUrl.scheme().isEmpty() && !asUrl.host().isEmpty())
        return asUrl;
    // The server is asked only when a name, or nothing, was given.
    const QList<cardsync::AddressBookInfo> books = cardsync::discoverAddressBooks(account, password);
    QStringList names;
    QList<QUrl> matches;
    for (const cardsync::AddressBookInfo &b : books) {
        // The second-to-last '/' part is the last path segment of a collection path ending in '/':
        // "/dav/u/contacts/" gives "contacts".
        const QString last = b.url.path().section(QLatin1Char('/'), -2, -2);
        names << QStringLiteral("  %1\t%2").arg(b.url.toString(), b.displayName);
        // An empty wanted name matches every book, so a server with exactly one book needs no
        // --address-book.
        if (wanted.isEmpty() || b.displayName == wanted || last == wanted)
            matches << b.url;
    }
    if (matches.size() == 1)
        return matches.first();
    // Reached also when wanted is empty and the server lists no books at all.
    if (matches.isEmpty())
        throw cardsync::SyncError(cardsync::SyncError::NotFound,
                                  QStringLiteral("The server has no address book \"%1\". It has:\n%2")
                                      .arg(wanted, names.join(QLatin1Char('\n'))));
    // More than one match: the user must pick, so every book is listed with its address and name.
    throw cardsync::SyncError(cardsync::SyncError::Local,
                              QStringLiteral("The server has %1 address books; name one with --address-book:\n%2")
                                  .arg(matches.size())
                                  .arg(names.join(QLatin1Char('\n'))));
}

// SIGINT and SIGTERM cancel the run (its state stays consistent): the
// handler only writes to a pipe, which the run's event loop watches.
int g_signalPipe[2] = {-1, -1};

// Writing one byte to a pipe is all the handler does, keeping it within what a signal handler may
// call; a failed write is ignored as there is nothing useful to do there.
extern "C" void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &c, 1);
}

} // namespace

int main(int argc, char *argv[])
{
    // Checked before anything else, so --help or --version answers even when the rest of the
    // command line is invalid.
    if (const int answered = tooloptions::answer(argc, argv, "pellamy-sync", [](std::FILE *out) { usage(out); });
        answered >= 0)
        return answered;
    // Qt sees only the program name, so it neither consumes nor interprets the tool's options;
    // qtArgc must outlive app, which keeps a reference to it.
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);

    Arguments a;
    if (!parse(argc, argv, a))
        return usage();
    // The address is checked before any password is read or any connection made, so a bad address
    // exits with status 2.
    if (a.haveUrl) {
        const QString why = cardsync::checkServerAddress(QUrl(a.url));
        if (!why.isEmpty())
            return badArgument(why);
    }
    if (a.haveCa && !QFileInfo(a.caFile).isFile())
        return badArgument(QStringLiteral("the certificate file \"%1\" does not exist").arg(a.caFile));

    try {
        // Listing builds the account from the options alone; no data folder is opened and nothing
        // is stored.
        if (a.list) {
            cardsync::Account account;
            account.url = QUrl(a.url);
            account.user = a.user;
            account.caFile = a.caFile;
            const QString password = readPassword(a.passwordStdin);
            // Fully encoded addresses and simplified names keep each book on one line with a
            // single tab, since simplified turns tabs and newlines inside a name into spaces.
            for (const cardsync::AddressBookInfo &b : cardsync::discoverAddressBooks(account, password))
                std::printf("%s\t%s\n", b.url.toString(QUrl::FullyEncoded).toUtf8().constData(),
                            b.displayName.simplified().toUtf8().constData());
            return 0;
        }

        const QString dir = a.dataDir;
        // A folder without contact.dat is refused before any lock is examined or the database
        // opened.
        if (!QFileInfo(QDir(dir).filePath(QStringLiteral("contact.dat"))).isFile())
            return fail(QStringLiteral("%1 holds no address book").arg(dir));
        if (const QString refusal = runningRefusal(dir); !refusal.isEmpty())
            return fail(refusal);

        store::Database db;
        db.setDirectory(dir);
        db.connect();
        const std::optional<cardsync::Account> stored = cardsync::storedAccount(db);
        // On a first run there is no stored account to fall back on, so --url is required.
        if (!stored && !a.haveUrl)
            return badArgument(QStringLiteral("%1 has no server yet; give it with --url").arg(dir));
        cardsync::Account account = stored.value_or(cardsync::Account{});
        // A new server or user makes the stored address book meaningless, so it is cleared and
        // chosen again below; a new certificate file keeps it.
        if (a.haveUrl && QUrl(a.url) != account.url) {
            account.url = QUrl(a.url);
            account.addressBook.clear(); // found again on the new server
        }
        if (a.haveUser && a.user != account.user) {
            account.user = a.user;
            account.addressBook.clear();
        }
        if (a.haveCa)
            account.caFile = a.caFile;
        const QString password = readPassword(a.passwordStdin);
        if (a.haveBook || account.addressBook.isEmpty())
            account.addressBook = chooseAddressBook(account, password, a.haveBook ? a.addressBook : QString());
        // Written only on a first run or when something differs, so an unchanged account leaves
        // sync.dat untouched.
        if (!stored || !(*stored == account))
            cardsync::storeAccount(db, account);

        std::unique_ptr<cardsync::AddressBookServer> server = cardsync::openAddressBook(account, password);
        std::unique_ptr<QSocketNotifier> cancelOnSignal;
        // If the pipe cannot be made the run goes on without cancellation and the signals keep
        // their default action.
        if (::pipe(g_signalPipe) == 0) {
            cancelOnSignal = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
            // The lambda holds server by reference; cancelOnSignal is declared after server, so it
            // is destroyed first and cannot fire on a destroyed server.
            QObject::connect(cancelOnSignal.get(), &QSocketNotifier::activated, cancelOnSignal.get(),
                             [&server] { server->cancel(); });
            std::signal(SIGINT, onSignal);
            std::signal(SIGTERM, onSignal);
        }
        const cardsync::SyncSummary summary = cardsync::synchronize(db, *server);
        for (const QString &line : summary.lines())
            std::printf("%s\n", line.toUtf8().constData());
        return 0;
    } catch (const cardsync::SyncError &e) {
        return fail(errorText(e));
    } catch (const std::exception &e) {
        return fail(QString::fromLocal8Bit(e.what()));
    }
}
