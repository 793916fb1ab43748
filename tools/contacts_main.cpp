// pellamy-contacts: imports contacts from a vCard, CSV or LDIF file into a
// database, or exports the database's contacts as vCard 3.0, vCard 4.0, CSV or
// LDIF.
//
//   pellamy-contacts import [--encoding NAME] [--map "Header=Field;..."] DATADIR FILE
//   pellamy-contacts export [--format vcard3|vcard4|csv|ldif] [--out FILE] DATADIR
//
// --map says where a CSV's columns go (fields as the contact list's columns:
// LastName, City, ..., or Note, FullName, Phone, PhoneType; empty or (skip)
// for none); the columns it does not name go where their titles say.
//
// Exit status: 0 success, 1 failure (reason on standard error), 2 usage error.
#include "exchange/contacttransfer.h"
#include "tooloptions.h"
#include "store/engine.h"
#include "util/instancelock.h"

#include <QDir>
#include <QFile>
#include <QCoreApplication>

#include <cstdio>
#include <cstring>

namespace {

int usage(std::FILE *out = stderr)
{
    std::fprintf(out, "usage: pellamy-contacts import [--encoding NAME] [--map \"Header=Field;...\"] DATADIR FILE\n"
                      "       pellamy-contacts export [--format vcard3|vcard4|csv|ldif] [--out FILE] DATADIR\n");
    return 2;
}

int fail(const QString &message)
{
    std::fprintf(stderr, "pellamy-contacts: %s\n", message.toLocal8Bit().constData());
    return 1;
}

QString arg(const char *a)
{
    return QString::fromLocal8Bit(a);
}

void openDatabase(store::Database &db, const QString &dir)
{
    if (!QFileInfo(QDir(dir).filePath(QStringLiteral("contact.dat"))).isFile())
        throw store::EngineError(QStringLiteral("%1 holds no address book").arg(dir));
    db.setDirectory(dir);
    db.connect();
}

// Why a CSV cannot be imported as it is: its columns, and how to name them.
QString unmappedColumns(const QString &reason, const exchange::CsvMapping &mapping)
{
    QStringList columns, fields;
    for (const exchange::CsvColumn &c : mapping)
        columns << QStringLiteral("\"%1\"").arg(c.header);
    for (int t = 0; t < exchange::CsvTargetCount; ++t)
        fields << exchange::csvTargetName(t);
    return QStringLiteral("nothing was imported: %1.\n"
                          "The file's columns: %2\n"
                          "Name them with --map \"Header=Field;Header=Field\", the fields being %3.")
        .arg(reason, columns.join(QStringLiteral(", ")), fields.join(QStringLiteral(", ")));
}

// An import writes into the folder: not under a running Pellamy, which
// would not show the new contacts and could be changing the same tables.
QString importRefusal(const QString &dir)
{
    const QString running = instancelock::runningOnDataFolder(dir);
    return running.isEmpty()
               ? QString()
               : QStringLiteral("%1; close it before importing into its data folder (nothing was imported)")
                     .arg(running);
}

} // namespace

int main(int argc, char *argv[])
{
    if (const int answered = tooloptions::answer(argc, argv, "pellamy-contacts", usage); answered >= 0)
        return answered;
    // No GUI application: the tool runs where there is no display and no
    // platform plugin.
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);

    if (argc < 2)
        return usage();
    const bool import = std::strcmp(argv[1], "import") == 0;
    const bool exportCmd = std::strcmp(argv[1], "export") == 0;
    if (!import && !exportCmd)
        return usage();
    QString encoding, out, formatName = QStringLiteral("vcard3"), map;
    QStringList positional;
    bool haveFormat = false, haveOut = false, haveEncoding = false, haveMap = false;
    for (int i = 2; i < argc; ++i) {
        const char *a = argv[i];
        if (import && std::strcmp(a, "--encoding") == 0 && !haveEncoding && i + 1 < argc) {
            encoding = arg(argv[++i]);
            haveEncoding = true;
        } else if (import && std::strcmp(a, "--map") == 0 && !haveMap && i + 1 < argc) {
            map = arg(argv[++i]);
            haveMap = true;
        } else if (exportCmd && std::strcmp(a, "--format") == 0 && !haveFormat && i + 1 < argc) {
            formatName = arg(argv[++i]);
            haveFormat = true;
        } else if (exportCmd && std::strcmp(a, "--out") == 0 && !haveOut && i + 1 < argc) {
            out = arg(argv[++i]);
            haveOut = true;
        } else if (a[0] == '-' && a[1] != '\0') {
            return usage();
        } else {
            positional << arg(a);
        }
    }
    if (positional.size() != (import ? 2 : 1))
        return usage();
    if (import && !encoding.isEmpty() && !exchange::isKnownEncoding(encoding)) {
        std::fprintf(stderr, "pellamy-contacts: unknown encoding \"%s\"\n", encoding.toLocal8Bit().constData());
        return 2;
    }
    exchange::Format format;
    if (formatName == QLatin1String("vcard3"))
        format = exchange::Format::VCard3;
    else if (formatName == QLatin1String("vcard4"))
        format = exchange::Format::VCard4;
    else if (formatName == QLatin1String("csv"))
        format = exchange::Format::Csv;
    else if (formatName == QLatin1String("ldif"))
        format = exchange::Format::Ldif;
    else
        return usage();

    const QString dir = positional.first();
    if (import) {
        if (const QString refusal = importRefusal(dir); !refusal.isEmpty())
            return fail(refusal);
    }
    try {
        store::Database db;
        openDatabase(db, dir);
        exchange::ContactTransfer transfer(db);
        if (import) {
            const QString &file = positional.at(1);
            const QByteArray data = exchange::ContactTransfer::readFile(file);
            exchange::CsvMapping mapping;
            try {
                mapping = exchange::ContactTransfer::mapColumns(data, encoding,
                                                                haveMap ? std::optional<QString>(map) : std::nullopt);
            } catch (const exchange::MappingError &e) {
                switch (e.reason()) {
                case exchange::MappingError::NotCsv:
                    std::fprintf(stderr, "pellamy-contacts: --map applies to CSV files only\n");
                    return 2;
                case exchange::MappingError::BadMap:
                    return fail(unmappedColumns(QStringLiteral("--map: %1").arg(e.message()), e.columns()));
                case exchange::MappingError::NoContactField:
                    break;
                }
                return fail(
                    unmappedColumns(QStringLiteral("no column of %1 names a contact field").arg(file), e.columns()));
            }
            const exchange::ImportSummary s = transfer.import(data, encoding, mapping);
            std::printf("%s\n", s.text().toLocal8Bit().constData());
            return 0;
        }
        int count = 0;
        if (out.isEmpty()) {
            QFile file;
            if (!file.open(stdout, QIODevice::WriteOnly))
                return fail(QStringLiteral("standard output could not be written"));
            count = transfer.exportTo(file, {}, format);
        } else {
            try {
                count = transfer.exportToFile(out, {}, format);
            } catch (const exchange::ExchangeError &e) {
                return fail(QStringLiteral("%1: %2").arg(out, e.message()));
            }
        }
        std::fprintf(stderr, "Exported %d contacts\n", count);
        return 0;
    } catch (const exchange::ExchangeError &e) {
        return fail(QStringLiteral("%1: %2").arg(import ? QStringLiteral("nothing was imported")
                                                        : QStringLiteral("the export failed"),
                                                 QString::fromUtf8(e.what())));
    } catch (const store::EngineError &e) {
        return fail(e.message());
    }
}
