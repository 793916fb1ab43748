// The import into the database (one transaction) and the reading of the
// contacts for export.
#include "exchange.h"

#include "store/engine.h"
#include "util/clock.h"

#include <QCryptographicHash>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHashSeed>
#include <QSet>

#include <QScopeGuard>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace exchange {

namespace {

// A note as it is stored: control characters other than tabs and line ends
// do not show and would not come out again.
void cleanNote(QString &text)
{
    text.removeIf([](QChar c) { return c.unicode() < 0x20 && c != u'\t' && c != u'\n' && c != u'\r'; });
}

bool droppedFromNotes(QChar c)
{
    return c.unicode() < 0x20 && c != u'\t' && c != u'\n' && c != u'\r';
}

// A 128-bit digest (see FoldedDigest), kept without an allocation of its own.
struct Digest {
    size_t a = 0, b = 0;
    bool operator==(const Digest &o) const { return a == o.a && b == o.b; }
    bool operator<(const Digest &o) const { return a != o.a ? a < o.a : b < o.b; }
};
// The digest is already a seeded hash.
size_t qHash(const Digest &d, size_t seed)
{
    return d.a ^ seed;
}

// A 128-bit digest of texts case-folded, taken a piece at a time, so that a
// long text is never copied whole. Two lanes of the hash function Qt uses for
// its tables, whose seed is new in every process: texts cannot be made to
// collide, and it is far quicker than a cryptographic hash.
class FoldedDigest {
public:
    void add(QChar c)
    {
        piece_ += c;
        if (piece_.size() >= 4096 && !c.isHighSurrogate())
            flush();
    }
    void add(QStringView s)
    {
        if (piece_.isEmpty() && s.size() < 4096) {
            addBytes(folded(s.toString()));
            return;
        }
        for (QChar c : s)
            add(c);
    }
    // A text whose contents may go: folded in place.
    void addFolding(QString &s)
    {
        if (piece_.isEmpty() && s.size() < 4096) {
            foldInPlace(s);
            addBytes(s);
        } else {
            add(QStringView(s));
        }
    }
    void mark(char m)
    {
        flush();
        addRaw(QByteArrayView(&m, 1));
    }
    void addDigest(const Digest &d)
    {
        flush();
        char bytes[2 * sizeof(size_t)];
        std::memcpy(bytes, &d.a, sizeof(size_t));
        std::memcpy(bytes + sizeof(size_t), &d.b, sizeof(size_t));
        addRaw(QByteArrayView(bytes, sizeof bytes));
    }
    Digest result()
    {
        flush();
        return {a_, b_};
    }

private:
    void addRaw(QByteArrayView bytes)
    {
        // The length goes into the seed, so that pieces cannot shift across
        // a boundary.
        a_ = qHash(bytes, a_ ^ 0x9E3779B97F4A7C15ull ^ size_t(bytes.size()));
        b_ = qHash(bytes, b_ ^ 0xC2B2AE3D27D4EB4Full ^ size_t(bytes.size()));
    }
    void addBytes(const QString &folded)
    {
        addRaw(QByteArrayView(reinterpret_cast<const char *>(folded.constData()), folded.size() * 2));
    }
    void flush()
    {
        if (piece_.isEmpty())
            return;
        addBytes(folded(std::move(piece_)));
        piece_.clear();
    }
    // ASCII folded here (most texts are ASCII), the rest by Qt.
    static void foldInPlace(QString &s)
    {
        QChar *d = s.data();
        for (qsizetype i = 0, n = s.size(); i < n; ++i) {
            const char16_t c = d[i].unicode();
            if (c >= 0x80) {
                s = std::move(s).toCaseFolded();
                return;
            }
            if (c >= u'A' && c <= u'Z')
                d[i] = QChar(char16_t(c + 32));
        }
    }
    static QString folded(QString s)
    {
        foldInPlace(s);
        return s;
    }
    size_t a_ = QHashSeed::globalSeed(), b_ = ~a_;
    QString piece_;
};

// A note as the key sees it: the characters a note keeps (see cleanNote()),
// line ends as "\n", as the stored note reads back (a non-breaking space as
// a blank), without surrounding blanks, case-folded.
std::optional<Digest> noteDigest(QStringView note)
{
    auto skip = [](QChar c) { return c.isSpace() || droppedFromNotes(c); };
    qsizetype b = 0, e = note.size();
    while (b < e && skip(note[b]))
        ++b;
    while (e > b && skip(note[e - 1]))
        --e;
    FoldedDigest d;
    bool plain = true; // nothing to map: the text goes in as it is
    for (qsizetype i = b; i < e && plain; ++i) {
        const char16_t c = note[i].unicode();
        plain = c >= 0x20 ? c != 0x00A0 && c != 0x2028 && c != 0x2029 : c == u'\t' || c == u'\n';
    }
    if (plain) {
        if (b == e)
            return std::nullopt;
        d.add(note.sliced(b, e - b));
        return d.result();
    }
    for (qsizetype i = b; i < e; ++i) {
        const QChar c = note[i];
        if (c == u'\r') {
            if (i + 1 < e && note[i + 1] == u'\n')
                continue;
            d.add(u'\n');
        } else if (c == QChar(0x2028) || c == QChar(0x2029)) {
            d.add(u'\n');
        } else if (c == QChar(0x00A0)) {
            d.add(u' ');
        } else if (!droppedFromNotes(c)) {
            d.add(c);
        }
    }
    if (b == e)
        return std::nullopt;
    return d.result();
}

// What makes two contacts the same: every stored field and the notes, without
// regard to case and surrounding blanks (nor to the order of the notes and
// how their lines end). Kept as a digest, so that the keys of a large book
// take little memory. The fields are gathered in a buffer that is kept from
// one contact to the next.
class DuplicateKeys {
public:
    Digest operator()(const std::array<QString, FieldCount> &fields, const QStringList &notes)
    {
        qsizetype total = 0;
        for (const QString &f : fields)
            total += f.size() + 1;
        all_.resize(total); // keeps the buffer's storage
        QChar *out = all_.data();
        for (const QString &f : fields) {
            const QStringView t = QStringView(f).trimmed();
            std::copy(t.begin(), t.end(), out);
            out += t.size();
            *out++ = QChar(0x1F);
        }
        all_.truncate(out - all_.constData());
        FoldedDigest key;
        key.addFolding(all_); // the fields are short: folded and hashed at once
        digests_.clear();
        for (const QString &n : notes)
            if (const std::optional<Digest> d = noteDigest(n))
                digests_.push_back(*d);
        std::sort(digests_.begin(), digests_.end());
        for (const Digest &d : digests_)
            key.addDigest(d);
        return key.result();
    }

private:
    QString all_;
    std::vector<Digest> digests_;
};

// A text for the summary: a very long one (a damaged or hostile file) is
// shown by its start and its length, so that the summary stays small.
QString forSummary(QStringView text)
{
    constexpr qsizetype kShown = 1000;
    if (text.size() <= kShown)
        return text.toString();
    qsizetype end = kShown;
    if (text[end - 1].isHighSurrogate())
        --end;
    return text.first(end).toString() + QStringLiteral("... (%1 characters)").arg(text.size());
}

QString displayName(const ContactRecord &r)
{
    if (!r[LastName].isEmpty() && !r[FirstName].isEmpty())
        return forSummary(r[LastName]) + QStringLiteral(", ") + forSummary(r[FirstName]);
    for (Field f : {LastName, FirstName, BusinessName, Email})
        if (!r[f].isEmpty())
            return forSummary(r[f]);
    return QStringLiteral("(line %1)").arg(r.line);
}

// One lookup table: its texts (case-folded) to keys, and new entries.
class Lookup {
public:
    Lookup(store::Database &db, const char *table, const char *key, const char *text)
        : db_(db), table_(QString::fromLatin1(table)), key_(QString::fromLatin1(key)), text_(QString::fromLatin1(text))
    {
        store::TableDataset ds(db);
        ds.setTableName(table_);
        ds.open();
        const int k = ds.fieldIndex(key_), t = ds.fieldIndex(text_);
        ids_.reserve(ds.recordCount());
        for (int row = 0; row < ds.recordCount(); ++row) {
            const QString folded = ds.text(row, t).trimmed().toCaseFolded();
            if (!folded.isEmpty() && !ids_.contains(folded))
                ids_.insert(folded, ds.text(row, k));
        }
    }
    // The key for a text, adding an entry when none matches.
    QString idFor(const QString &value, int &added)
    {
        if (value.isEmpty())
            return {};
        // Most texts repeat as they were: the ones met lately are found by a
        // quick hash and checked in full (a miss only asks the tables below),
        // the others matched without folding them.
        Recent &slot = recent_[quickHash(value) % recent_.size()];
        if (slot.text == value)
            return slot.id;
        if (auto it = exact_.constFind(value); it != exact_.constEnd()) {
            slot = {value, *it};
            return *it;
        }
        const QString folded = value.toCaseFolded();
        if (auto it = ids_.constFind(folded); it != ids_.constEnd()) {
            exact_.insert(value, *it);
            return *it;
        }
        if (auto it = ids_.constFind(folded); it != ids_.constEnd())
            return *it;
        if (!out_) {
            out_ = std::make_unique<store::RowAppender>(db_, table_);
            keyColumn_ = out_->fieldIndex(key_);
            textColumn_ = out_->fieldIndex(text_);
        }
        out_->setText(textColumn_, value);
        const QString id = out_->appendWithNewKey(keyColumn_);
        ids_.insert(folded, id);
        exact_.insert(value, id);
        ++added;
        return id;
    }
    void finish()
    {
        if (out_)
            out_->finish();
    }

private:
    static size_t quickHash(QStringView s)
    {
        size_t h = size_t(s.size());
        for (QChar c : s)
            h = h * 31 + c.unicode();
        return h;
    }
    struct Recent {
        QString text, id;
    };

    store::Database &db_;
    QString table_, key_, text_;
    std::array<Recent, 1024> recent_;
    QHash<QString, QString> ids_, exact_;
    std::unique_ptr<store::RowAppender> out_;
    int keyColumn_ = 0, textColumn_ = 0;
};

} // namespace

FileKind detectKind(const QByteArray &data, const QString &encoding)
{
    QString head;
    try {
        head = decodeText(data.left(64 * 1024), encoding).trimmed();
    } catch (const ExchangeError &) {
        head = decodeText(data.left(64 * 1024)).trimmed(); // the reading says what is wrong with the name
    }
    if (head.startsWith(QLatin1String("BEGIN:VCARD"), Qt::CaseInsensitive))
        return FileKind::VCard;
    // LDIF: after comments (with their continued lines), a version or an entry.
    for (QStringView line : QStringView(head).split(QLatin1Char('\n'))) {
        if (line.startsWith(u'#') || line.startsWith(u' ') || line.trimmed().isEmpty())
            continue;
        return line.startsWith(QLatin1String("version:"), Qt::CaseInsensitive) ||
                       line.startsWith(QLatin1String("dn:"), Qt::CaseInsensitive)
                   ? FileKind::Ldif
                   : FileKind::Csv;
    }
    return FileKind::Csv;
}

namespace {

// The records a streaming reader hands on, gathered into a list.
template <typename Reader> ReadResult collect(Reader read)
{
    ReadResult result;
    result.skipped = read([&result](ContactRecord &&r) { result.contacts.append(std::move(r)); });
    return result;
}

} // namespace

ReadResult readVCard(const QByteArray &data, const QString &encoding)
{
    return collect([&](const RecordSink &sink) { return readVCard(data, encoding, sink); });
}

ReadResult readCsv(const QByteArray &data, const QString &encoding)
{
    return collect([&](const RecordSink &sink) { return readCsv(data, encoding, sink); });
}

ReadResult readContacts(const QByteArray &data, const QString &encoding)
{
    return collect([&](const RecordSink &sink) { return readContacts(data, encoding, sink); });
}

QList<Skipped> readContacts(const QByteArray &data, const QString &encoding, const RecordSink &sink)
{
    return readContacts(data, encoding, CsvMapping(), sink);
}

QList<Skipped> readContacts(const QByteArray &data, const QString &encoding, const CsvMapping &mapping,
                            const RecordSink &sink)
{
    QList<Skipped> skipped;
    switch (detectKind(data, encoding)) {
    case FileKind::VCard:
        skipped = readVCard(data, encoding, sink);
        break;
    case FileKind::Ldif:
        skipped = readLdif(data, encoding, sink);
        break;
    case FileKind::Csv:
        skipped = readCsv(data, encoding, mapping, sink);
        break;
    }
    if (const qsizetype stray = strayBytes(data, encoding))
        skipped.append(
            {0,
             stray == 1
                 ? QStringLiteral("1 byte at the end of the file makes no character and was left out")
                 : QStringLiteral("%1 bytes at the end of the file make no character and were left out").arg(stray),
             Skipped::Bytes});
    return skipped;
}

QByteArray readContactsFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw ExchangeError(0, QStringLiteral("%1 does not exist").arg(path));
    if (!info.isFile())
        throw ExchangeError(0, QStringLiteral("%1 is not a file").arg(path));
    const QString tooBig = QStringLiteral("%1 is too large to be a contacts file (more than %2 MB)")
                               .arg(path)
                               .arg(kMaxImportFileSize / (1024 * 1024));
    if (info.size() > kMaxImportFileSize)
        throw ExchangeError(0, tooBig);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ExchangeError(0, QStringLiteral("%1: %2").arg(path, file.errorString()));
    // Read in pieces up to the limit: a file that grows while it is read
    // stops there too.
    QByteArray data;
    data.reserve(file.size());
    for (;;) {
        const qint64 want = std::min<qint64>(4 * 1024 * 1024, kMaxImportFileSize + 1 - data.size());
        const qsizetype before = data.size();
        data.resize(before + want);
        const qint64 got = file.read(data.data() + before, want);
        if (got < 0)
            throw ExchangeError(0, QStringLiteral("%1: %2").arg(path, file.errorString()));
        data.resize(before + got);
        if (data.size() > kMaxImportFileSize)
            throw ExchangeError(0, tooBig);
        if (got == 0)
            break;
    }
    return data;
}

namespace {

// A record made ready to be written: its fields trimmed and cut to their
// columns, the cuts for the summary, its duplicate key. This needs nothing of
// the database, so the reading thread does it while the records before are
// written.
struct ReadyRecord {
    ContactRecord in;                       // as read; its notes are written
    std::array<QString, FieldCount> fields; // as they are written
    QList<Cut> cuts;
    Digest key;
};

class Preparer {
public:
    void prepare(ContactRecord &&in, ReadyRecord &out)
    {
        out.in = std::move(in);
        out.cuts.clear();
        std::array<QString, FieldCount> &r = out.fields;
        for (int f = 0; f < FieldCount; ++f) {
            QString &v = r[std::size_t(f)];
            v = out.in.fields[std::size_t(f)].trimmed();
            const int size = fieldSize(Field(f));
            if (v.size() <= size)
                continue;
            // The size counts characters: a pair of surrogates is one, and a
            // cut never leaves half of one.
            qsizetype end = 0;
            for (int chars = 0; end < v.size() && chars < size; ++chars)
                end += v[end].isHighSurrogate() && end + 1 < v.size() && v[end + 1].isLowSurrogate() ? 2 : 1;
            if (end < v.size()) {
                out.cuts.append({displayName(out.in), fieldTitle(Field(f)), forSummary(v)});
                v.truncate(end);
                v = v.trimmed();
            }
        }
        out.key = duplicateKey_(r, out.in.notes);
    }

private:
    DuplicateKeys duplicateKey_;
};

// Writes contacts one by one inside the caller's transaction: matches and
// adds lookup entries, cuts texts, skips duplicates. The open datasets see
// the rows at finish().
class Importer {
public:
    explicit Importer(store::Database &db)
        : db_(db), cities_(db, "city", "CityID", "City"), states_(db, "state", "StateID", "State"),
          postals_(db, "postal", "PostalID", "PostalCode"), categories_(db, "category", "CategoryID", "Category")
    {
        readDatabase(db, {}, [this](ContactRecord &&r) { existing_.insert(duplicateKey_(r.fields, r.notes)); });
        contact_ = std::make_unique<store::RowAppender>(db, QStringLiteral("contact"));
        for (int f = 0; f < FieldCount; ++f)
            columns_[f] = f == City || f == State || f == PostalCode || f == Category
                              ? -1
                              : contact_->fieldIndex(fieldName(Field(f)));
        contactId_ = contact_->fieldIndex(QStringLiteral("ContactID"));
        cityId_ = contact_->fieldIndex(QStringLiteral("CityID"));
        stateId_ = contact_->fieldIndex(QStringLiteral("StateID"));
        postalId_ = contact_->fieldIndex(QStringLiteral("PostalID"));
        categoryId_ = contact_->fieldIndex(QStringLiteral("CategoryID"));
    }

    // Prepares the record here and writes it; takes its texts over.
    void add(ContactRecord &in)
    {
        preparer_.prepare(std::move(in), ready_);
        add(ready_);
    }

    // Takes the notes' texts over (a long note is not copied).
    void add(ReadyRecord &ready)
    {
        ContactRecord &in = ready.in;
        const std::array<QString, FieldCount> &r = ready.fields;
        summary.cuts.append(std::move(ready.cuts));
        const Digest key = ready.key;
        if (existing_.contains(key)) {
            ++summary.duplicates;
            summary.duplicateContacts.append({in.line, displayName(in)});
            return;
        }
        existing_.insert(key);
        for (int f = 0; f < FieldCount; ++f) {
            if (columns_[f] >= 0)
                contact_->setText(columns_[f], r[std::size_t(f)]);
        }
        contact_->setText(cityId_, cities_.idFor(r[City], summary.newLookups));
        contact_->setText(stateId_, states_.idFor(r[State], summary.newLookups));
        contact_->setText(postalId_, postals_.idFor(r[PostalCode], summary.newLookups));
        contact_->setText(categoryId_, categories_.idFor(r[Category], summary.newLookups));
        const QString id = contact_->appendWithNewKey(contactId_);
        for (QString &text : in.notes) {
            // Control characters other than tabs and line ends do not show
            // and would not come out again; a note of nothing else is none.
            cleanNote(text);
            if (QStringView(text).trimmed().isEmpty())
                continue;
            if (!note_) {
                note_ = std::make_unique<store::RowAppender>(db_, QStringLiteral("note"));
                noteId_ = note_->fieldIndex(QStringLiteral("NoteID"));
                noteContact_ = note_->fieldIndex(QStringLiteral("ContactID"));
                noteDate_ = note_->fieldIndex(QStringLiteral("NoteDate"));
                noteDescription_ = note_->fieldIndex(QStringLiteral("Description"));
                noteBody_ = note_->fieldIndex(QStringLiteral("Note"));
            }
            note_->setText(noteContact_, id);
            note_->setDate(noteDate_, today_);
            note_->setText(noteDescription_, QStringLiteral("Imported note"));
            // The plain text goes before the stored one is handed on: a long
            // note is held as few times as can be.
            QString stored = noteToStored(text);
            text = QString();
            note_->setText(noteBody_, stored);
            stored = QString();
            note_->appendWithNewKey(noteId_);
            ++summary.notes;
        }
        if (summary.firstContactId.isEmpty())
            summary.firstContactId = id;
        ++summary.imported;
    }

    // The open lists show the new rows (before the commit).
    void finish()
    {
        for (Lookup *l : {&cities_, &states_, &postals_, &categories_})
            l->finish();
        contact_->finish();
        if (note_)
            note_->finish();
    }

    ImportSummary summary;

private:
    store::Database &db_;
    Lookup cities_, states_, postals_, categories_;
    DuplicateKeys duplicateKey_;
    QSet<Digest> existing_;
    std::unique_ptr<store::RowAppender> contact_, note_;
    int columns_[FieldCount];
    int contactId_ = 0, cityId_ = 0, stateId_ = 0, postalId_ = 0, categoryId_ = 0;
    int noteId_ = 0, noteContact_ = 0, noteDate_ = 0, noteDescription_ = 0, noteBody_ = 0;
    const QDate today_ = localClock().today();
    Preparer preparer_;
    ReadyRecord ready_;
};

// Runs `work` (which feeds an Importer) in one transaction, or in the
// caller's: on any failure what was written goes back, and an engine failure
// becomes an ExchangeError naming the line of the record being written.
template <typename Work> ImportSummary inTransaction(store::Database &db, const int &line, Work work)
{
    const bool ownTransaction = !db.inTransaction();
    if (ownTransaction)
        db.startTransaction();
    try {
        ImportSummary s = work();
        if (ownTransaction)
            db.commit();
        return s;
    } catch (const store::EngineError &e) {
        if (ownTransaction && db.inTransaction())
            db.rollback();
        throw ExchangeError(line, e.message());
    } catch (...) {
        if (ownTransaction && db.inTransaction())
            db.rollback();
        throw;
    }
}

// Records handed from the reading thread to the writing one in batches; the
// reader waits while a few batches are queued, so memory stays bounded.
class RecordQueue {
public:
    using Batch = std::vector<ReadyRecord>;
    // Reader side: false once the writer stopped.
    bool push(Batch &&batch)
    {
        std::unique_lock lock(mutex_);
        space_.wait(lock, [this] { return batches_.size() < kMaxBatches || stopped_; });
        if (stopped_)
            return false;
        batches_.push_back(std::move(batch));
        ready_.notify_one();
        return true;
    }
    void close()
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        ready_.notify_one();
    }
    // Writer side: false when the reader is done and nothing is left.
    bool pop(Batch &batch)
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !batches_.empty() || closed_; });
        if (batches_.empty())
            return false;
        batch = std::move(batches_.front());
        batches_.pop_front();
        space_.notify_one();
        return true;
    }
    void stop()
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        batches_.clear();
        space_.notify_one();
    }

private:
    static constexpr std::size_t kMaxBatches = 8;
    std::mutex mutex_;
    std::condition_variable ready_, space_;
    std::deque<Batch> batches_;
    bool closed_ = false, stopped_ = false;
};

struct ReaderStopped {};

} // namespace

ImportSummary importRecords(store::Database &db, const QList<ContactRecord> &records, const Progress &progress)
{
    int line = 0;
    return inTransaction(db, line, [&] {
        Importer importer(db);
        int done = 0;
        for (const ContactRecord &r : records) {
            line = r.line;
            ContactRecord copy = r;
            importer.add(copy);
            if (progress && !progress(++done, int(records.size())))
                throw ImportCancelled();
        }
        importer.finish();
        return std::move(importer.summary);
    });
}

ImportSummary importData(store::Database &db, const QByteArray &data, const QString &encoding, const Progress &progress)
{
    return importData(db, data, encoding, CsvMapping(), progress);
}

ImportSummary importData(store::Database &db, const QByteArray &data, const QString &encoding,
                         const CsvMapping &mapping, const Progress &progress)
{
    // The file is read on a second thread while the records already read are
    // written here.
    RecordQueue queue;
    QList<Skipped> skipped;
    std::exception_ptr readError;
    std::thread reader([&] {
        try {
            RecordQueue::Batch batch;
            batch.reserve(256);
            Preparer preparer;
            skipped = readContacts(data, encoding, mapping, [&](ContactRecord &&r) {
                batch.emplace_back();
                preparer.prepare(std::move(r), batch.back());
                if (batch.size() == 256) {
                    if (!queue.push(std::move(batch)))
                        throw ReaderStopped();
                    batch = {};
                    batch.reserve(256);
                }
            });
            if (!batch.empty())
                queue.push(std::move(batch));
        } catch (const ReaderStopped &) {
        } catch (...) {
            readError = std::current_exception();
        }
        queue.close();
    });
    auto join = qScopeGuard([&] {
        queue.stop();
        reader.join();
    });
    int line = 0;
    ImportSummary s = inTransaction(db, line, [&] {
        Importer importer(db);
        int done = 0;
        RecordQueue::Batch batch;
        while (queue.pop(batch)) {
            for (ReadyRecord &r : batch) {
                line = r.in.line;
                importer.add(r);
                r = ReadyRecord();
                if (progress && !progress(++done, 0))
                    throw ImportCancelled();
            }
        }
        // A file that turned out unreadable imports nothing.
        queue.stop();
        reader.join();
        join.dismiss();
        if (readError)
            std::rethrow_exception(readError);
        importer.finish();
        return std::move(importer.summary);
    });
    s.skipped = skipped;
    return s;
}

QString ImportSummary::text() const
{
    return text(-1);
}

QString ImportSummary::text(int listed) const
{
    qsizetype records = 0, lines = 0;
    for (const Skipped &k : skipped)
        ++(k.kind == Skipped::Line ? lines : records);
    QStringList out;
    out << QStringLiteral("Imported: %1").arg(imported);
    out << QStringLiteral("Skipped as duplicates: %1").arg(duplicates);
    out << QStringLiteral("Skipped as unreadable: %1").arg(records);
    if (lines > 0)
        out << QStringLiteral("Lines left out: %1").arg(lines);
    out << QStringLiteral("Cut fields: %1").arg(cuts.size());
    out << QStringLiteral("New lookup entries: %1").arg(newLookups);
    // Each list up to `listed` entries, then how many more there are.
    auto list = [&](qsizetype count, auto entry) {
        const qsizetype shown = listed < 0 ? count : std::min<qsizetype>(count, listed);
        for (qsizetype i = 0; i < shown; ++i)
            out << entry(i);
        if (shown < count)
            out << QStringLiteral("  ... and %1 more").arg(count - shown);
    };
    list(duplicateContacts.size(), [&](qsizetype i) {
        return QStringLiteral("  duplicate at line %1: %2")
            .arg(duplicateContacts[i].line)
            .arg(duplicateContacts[i].contact);
    });
    list(skipped.size(), [&](qsizetype i) {
        const Skipped &k = skipped[i];
        switch (k.kind) {
        case Skipped::Line:
            return QStringLiteral("  line %1 left out: %2").arg(k.line).arg(k.reason);
        case Skipped::Bytes:
            return QStringLiteral("  %1").arg(k.reason);
        case Skipped::Record:
            break;
        }
        return QStringLiteral("  unreadable at line %1: %2").arg(k.line).arg(k.reason);
    });
    list(cuts.size(), [&](qsizetype i) {
        return QStringLiteral("  cut: %1 of %2, was \"%3\"").arg(cuts[i].field, cuts[i].contact, cuts[i].value);
    });
    return out.join(QLatin1Char('\n'));
}

} // namespace exchange
