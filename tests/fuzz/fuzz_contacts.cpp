// libFuzzer target: random and mutated contact files (vCard and CSV) fed to
// exchange::readContacts, and a part of them imported into a database inside
// a transaction that is then rolled back. Aborts when reading throws anything
// but an ExchangeError, when a line number points outside the file, when the
// import fails or its counts do not add up, when a stored text is longer
// than its column, or when anything stays behind after the rollback.
//
// Input: one flag byte, then the file. Flag bits 0-2: the encoding passed
// (none, UTF-8, windows-1252, Shift_JIS, UTF-16LE, ISO-8859-2; 6 and 7 mean
// none). Bits 3-5 all clear: the records are imported too.
#include "exchange/exchange.h"
#include "store/engine.h"
#include "store/schema.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

using namespace exchange;

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

store::Database &database()
{
    static store::Database *db = [] {
        static QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("db"));
        store::createDatabase(path);
        auto *db = new store::Database;
        db->setDirectory(path);
        db->connect();
        return db;
    }();
    return *db;
}

// The highest line number the file can have: every CR or LF byte may end a line.
int maxLine(const QByteArray &data)
{
    return int(data.count('\n') + data.count('\r')) + 1;
}

void checkLine(int line, int max, bool zeroAllowed)
{
    if (line < (zeroAllowed ? 0 : 1) || line > max)
        fail("a line number outside the file");
}

int rows(store::Database &db, const char *table)
{
    store::TableDataset t(db);
    t.setTableName(QString::fromLatin1(table));
    t.open();
    return t.recordCount();
}

void import(const ReadResult &read)
{
    store::Database &db = database();
    db.startTransaction();
    ImportSummary s;
    try {
        s = importRecords(db, read.contacts);
    } catch (const ExchangeError &e) {
        std::fprintf(stderr, "import failed: %s\n", e.what());
        fail("the records read could not be imported");
    }
    if (s.imported + s.duplicates != read.contacts.size())
        fail("imported + duplicates differs from the records given");
    const QList<ContactRecord> stored = readDatabase(db);
    if (stored.size() != s.imported)
        fail("the database holds another number of contacts than imported");
    for (const ContactRecord &r : stored)
        for (int f = 0; f < FieldCount; ++f)
            if (r.fields[std::size_t(f)].size() > fieldSize(Field(f)))
                fail("a stored text is longer than its column");
    // Counted as rows: the reading back leaves out notes that are blank as plain text.
    if (rows(db, "note") != s.notes)
        fail("the database holds another number of notes than imported");
    db.rollback();
    for (const char *table : {"contact", "note", "city", "state", "postal", "category"})
        if (rows(db, table) != 0)
            fail("rows left after the rollback");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_contacts";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static const QtMessageHandler quiet = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &) {});
    (void)quiet;
    if (size < 1)
        return 0;
    static const char *const encodings[8] = {"", "UTF-8", "windows-1252", "Shift_JIS", "UTF-16LE", "ISO-8859-2",
                                             "", ""};
    const uint8_t flags = data[0];
    const QString encoding = QString::fromLatin1(encodings[flags & 7]);
    const QByteArray file(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const int max = maxLine(file);

    ReadResult read;
    try {
        read = readContacts(file, encoding);
    } catch (const ExchangeError &e) {
        checkLine(e.line(), max, true);
        return 0;
    } catch (...) {
        fail("reading threw something other than an ExchangeError");
    }
    for (const ContactRecord &r : read.contacts) {
        checkLine(r.line, max, false);
        if (r.isEmpty())
            fail("an empty record was read");
    }
    for (const Skipped &k : read.skipped)
        checkLine(k.line, max, k.kind == Skipped::Bytes); // stray bytes name no line
    if ((flags & 0x38) == 0)
        import(read);
    return 0;
}
