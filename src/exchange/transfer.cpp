// The import into the database (one transaction) and the reading of the
// contacts for export.
#include "exchange.h"

#include "store/engine.h"

#include <QDate>
#include <QHash>
#include <QSet>

#include <QScopeGuard>

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace exchange {

namespace {

QString duplicateKey(const QString &last, const QString &first, const QString &business, const QString &email)
{
    return (last.trimmed() + QChar(0x1F) + first.trimmed() + QChar(0x1F) + business.trimmed() + QChar(0x1F)
            + email.trimmed())
        .toCaseFolded();
}

QString displayName(const ContactRecord &r)
{
    if (!r[LastName].isEmpty() && !r[FirstName].isEmpty())
        return r[LastName] + QStringLiteral(", ") + r[FirstName];
    for (Field f : {LastName, FirstName, BusinessName, Email})
        if (!r[f].isEmpty())
            return r[f];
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
        const QString folded = value.toCaseFolded();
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
        ++added;
        return id;
    }
    void finish()
    {
        if (out_)
            out_->finish();
    }

private:
    store::Database &db_;
    QString table_, key_, text_;
    QHash<QString, QString> ids_;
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
        return line.startsWith(QLatin1String("version:"), Qt::CaseInsensitive)
                       || line.startsWith(QLatin1String("dn:"), Qt::CaseInsensitive)
                   ? FileKind::Ldif
                   : FileKind::Csv;
    }
    return FileKind::Csv;
}

namespace {

// The records a streaming reader hands on, gathered into a list.
template<typename Reader>
ReadResult collect(Reader read)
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
    switch (detectKind(data, encoding)) {
    case FileKind::VCard: return readVCard(data, encoding, sink);
    case FileKind::Ldif: return readLdif(data, encoding, sink);
    case FileKind::Csv: break;
    }
    return readCsv(data, encoding, mapping, sink);
}

namespace {

// Writes contacts one by one inside the caller's transaction: matches and
// adds lookup entries, cuts texts, skips duplicates. The open datasets see
// the rows at finish().
class Importer {
public:
    explicit Importer(store::Database &db)
        : db_(db), cities_(db, "city", "CityID", "City"), states_(db, "state", "StateID", "State"),
          postals_(db, "postal", "PostalID", "PostalCode"), categories_(db, "category", "CategoryID", "Category")
    {
        {
            store::TableDataset contact(db);
            contact.setTableName(QStringLiteral("contact"));
            contact.open();
            const int l = contact.fieldIndex(QStringLiteral("LastName")),
                      f = contact.fieldIndex(QStringLiteral("FirstName")),
                      b = contact.fieldIndex(QStringLiteral("BusinessName")),
                      e = contact.fieldIndex(QStringLiteral("Email"));
            existing_.reserve(contact.recordCount());
            for (int row = 0; row < contact.recordCount(); ++row)
                existing_.insert(duplicateKey(contact.text(row, l), contact.text(row, f), contact.text(row, b),
                                              contact.text(row, e)));
        }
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

    void add(const ContactRecord &in)
    {
        std::array<QString, FieldCount> &r = fields_;
        for (int f = 0; f < FieldCount; ++f) {
            QString &v = r[std::size_t(f)];
            v = in.fields[std::size_t(f)].trimmed();
            const int size = fieldSize(Field(f));
            if (v.size() <= size)
                continue;
            // The size counts characters: a pair of surrogates is one, and a
            // cut never leaves half of one.
            qsizetype end = 0;
            for (int chars = 0; end < v.size() && chars < size; ++chars)
                end += v[end].isHighSurrogate() && end + 1 < v.size() && v[end + 1].isLowSurrogate() ? 2 : 1;
            if (end < v.size()) {
                summary.cuts.append({displayName(in), fieldTitle(Field(f)), v});
                v.truncate(end);
                v = v.trimmed();
            }
        }
        const QString key = duplicateKey(r[LastName], r[FirstName], r[BusinessName], r[Email]);
        if (existing_.contains(key)) {
            ++summary.duplicates;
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
        for (const QString &raw : in.notes) {
            // Control characters other than tabs and line ends do not show
            // and would not come out again; a note of nothing else is none.
            QString text = raw;
            text.removeIf([](QChar c) { return c.unicode() < 0x20 && c != u'\t' && c != u'\n' && c != u'\r'; });
            if (text.trimmed().isEmpty())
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
            note_->setText(noteBody_, noteToStored(text));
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
    QSet<QString> existing_;
    std::unique_ptr<store::RowAppender> contact_, note_;
    int columns_[FieldCount];
    int contactId_ = 0, cityId_ = 0, stateId_ = 0, postalId_ = 0, categoryId_ = 0;
    int noteId_ = 0, noteContact_ = 0, noteDate_ = 0, noteDescription_ = 0, noteBody_ = 0;
    const QDate today_ = QDate::currentDate();
    std::array<QString, FieldCount> fields_;
};

// Runs `work` (which feeds an Importer) in one transaction, or in the
// caller's: on any failure what was written goes back, and an engine failure
// becomes an ExchangeError naming the line of the record being written.
template<typename Work>
ImportSummary inTransaction(store::Database &db, const int &line, Work work)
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
    using Batch = std::vector<ContactRecord>;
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
            importer.add(r);
            if (progress && !progress(++done, int(records.size())))
                throw ImportCancelled();
        }
        importer.finish();
        return std::move(importer.summary);
    });
}

ImportSummary importData(store::Database &db, const QByteArray &data, const QString &encoding,
                         const Progress &progress)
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
            skipped = readContacts(data, encoding, mapping, [&](ContactRecord &&r) {
                batch.push_back(std::move(r));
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
            for (const ContactRecord &r : batch) {
                line = r.line;
                importer.add(r);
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
    QStringList lines;
    lines << QStringLiteral("Imported: %1").arg(imported);
    lines << QStringLiteral("Skipped as duplicates: %1").arg(duplicates);
    lines << QStringLiteral("Skipped as unreadable: %1").arg(skipped.size());
    lines << QStringLiteral("Cut fields: %1").arg(cuts.size());
    lines << QStringLiteral("New lookup entries: %1").arg(newLookups);
    for (const Skipped &k : skipped)
        lines << QStringLiteral("  unreadable at line %1: %2").arg(k.line).arg(k.reason);
    for (const Cut &c : cuts)
        lines << QStringLiteral("  cut: %1 of %2, was \"%3\"").arg(c.field, c.contact, c.value);
    return lines.join(QLatin1Char('\n'));
}

} // namespace exchange
