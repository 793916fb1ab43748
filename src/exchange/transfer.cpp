// The import into the database (one transaction) and the reading of the
// contacts for export.
#include "exchange.h"

#include "store/engine.h"
#include "store/recordid.h"

#include <QDate>
#include <QHash>
#include <QSet>

#include <memory>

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

// Appends the row set in `out` under a new key, and returns the key. Keys
// made in quick succession can repeat one already in the table: then the
// next one is tried.
QString appendWithNewKey(store::RowAppender &out, int keyColumn)
{
    for (int attempt = 0;; ++attempt) {
        const QString id = store::NewRecordId();
        out.setText(keyColumn, id);
        if (out.append())
            return id;
        if (attempt == 100000)
            throw store::EngineError(QStringLiteral("No free key for a new row"));
    }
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
        size_ = ds.fieldSize(text_);
        ids_.reserve(ds.recordCount());
        for (int row = 0; row < ds.recordCount(); ++row) {
            const QString folded = ds.text(row, t).trimmed().toCaseFolded();
            if (!folded.isEmpty() && !ids_.contains(folded))
                ids_.insert(folded, ds.text(row, k));
        }
    }
    int size() const { return size_; }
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
        const QString id = appendWithNewKey(*out_, keyColumn_);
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
    int size_ = 0;
    QHash<QString, QString> ids_;
    std::unique_ptr<store::RowAppender> out_;
    int keyColumn_ = 0, textColumn_ = 0;
};

} // namespace

FileKind detectKind(const QByteArray &data)
{
    const QString head = decodeText(data.left(64 * 1024)).trimmed();
    return head.startsWith(QLatin1String("BEGIN:VCARD"), Qt::CaseInsensitive) ? FileKind::VCard : FileKind::Csv;
}

ReadResult readContacts(const QByteArray &data, const QString &encoding)
{
    return detectKind(data) == FileKind::VCard ? readVCard(data, encoding) : readCsv(data, encoding);
}

ImportSummary importRecords(store::Database &db, const QList<ContactRecord> &records, const Progress &progress)
{
    ImportSummary s;
    int line = 0;
    const bool ownTransaction = !db.inTransaction();
    if (ownTransaction)
        db.startTransaction();
    try {
        Lookup cities(db, "city", "CityID", "City");
        Lookup states(db, "state", "StateID", "State");
        Lookup postals(db, "postal", "PostalID", "PostalCode");
        Lookup categories(db, "category", "CategoryID", "Category");

        QSet<QString> existing;
        {
            store::TableDataset contact(db);
            contact.setTableName(QStringLiteral("contact"));
            contact.open();
            const int l = contact.fieldIndex(QStringLiteral("LastName")),
                      f = contact.fieldIndex(QStringLiteral("FirstName")),
                      b = contact.fieldIndex(QStringLiteral("BusinessName")),
                      e = contact.fieldIndex(QStringLiteral("Email"));
            existing.reserve(contact.recordCount() + records.size());
            for (int row = 0; row < contact.recordCount(); ++row)
                existing.insert(duplicateKey(contact.text(row, l), contact.text(row, f), contact.text(row, b),
                                             contact.text(row, e)));
        }
        store::RowAppender contact(db, QStringLiteral("contact"));
        int columns[FieldCount];
        for (int f = 0; f < FieldCount; ++f)
            columns[f] = f == City || f == State || f == PostalCode || f == Category ? -1
                                                                                     : contact.fieldIndex(fieldName(Field(f)));
        const int contactId = contact.fieldIndex(QStringLiteral("ContactID"));
        const int cityId = contact.fieldIndex(QStringLiteral("CityID")),
                  stateId = contact.fieldIndex(QStringLiteral("StateID")),
                  postalId = contact.fieldIndex(QStringLiteral("PostalID")),
                  categoryId = contact.fieldIndex(QStringLiteral("CategoryID"));
        std::unique_ptr<store::RowAppender> note;
        int noteId = 0, noteContact = 0, noteDate = 0, noteDescription = 0, noteBody = 0;

        const QDate today = QDate::currentDate();
        const QString noteTitle = QStringLiteral("Imported note");
        int done = 0;
        std::array<QString, FieldCount> r;
        for (const ContactRecord &in : records) {
            line = in.line;
            for (int f = 0; f < FieldCount; ++f) {
                QString &v = r[std::size_t(f)];
                v = in.fields[std::size_t(f)].trimmed();
                const int size = fieldSize(Field(f));
                if (v.size() > size) {
                    s.cuts.append({displayName(in), fieldTitle(Field(f)), v});
                    v.truncate(size);
                    v = v.trimmed();
                    // A cut must not leave half of a surrogate pair.
                    if (!v.isEmpty() && v.back().isHighSurrogate())
                        v.chop(1);
                }
            }
            const QString key = duplicateKey(r[LastName], r[FirstName], r[BusinessName], r[Email]);
            if (existing.contains(key)) {
                ++s.duplicates;
                if (progress && !progress(++done, int(records.size())))
                    throw ImportCancelled();
                continue;
            }
            existing.insert(key);
            for (int f = 0; f < FieldCount; ++f) {
                if (columns[f] >= 0)
                    contact.setText(columns[f], r[std::size_t(f)]);
            }
            contact.setText(cityId, cities.idFor(r[City], s.newLookups));
            contact.setText(stateId, states.idFor(r[State], s.newLookups));
            contact.setText(postalId, postals.idFor(r[PostalCode], s.newLookups));
            contact.setText(categoryId, categories.idFor(r[Category], s.newLookups));
            const QString id = appendWithNewKey(contact, contactId);
            for (const QString &text : in.notes) {
                if (!note) {
                    note = std::make_unique<store::RowAppender>(db, QStringLiteral("note"));
                    noteId = note->fieldIndex(QStringLiteral("NoteID"));
                    noteContact = note->fieldIndex(QStringLiteral("ContactID"));
                    noteDate = note->fieldIndex(QStringLiteral("NoteDate"));
                    noteDescription = note->fieldIndex(QStringLiteral("Description"));
                    noteBody = note->fieldIndex(QStringLiteral("Note"));
                }
                note->setText(noteContact, id);
                note->setDate(noteDate, today);
                note->setText(noteDescription, noteTitle);
                note->setText(noteBody, noteToStored(text));
                appendWithNewKey(*note, noteId);
                ++s.notes;
            }
            if (s.firstContactId.isEmpty())
                s.firstContactId = id;
            ++s.imported;
            if (progress && !progress(++done, int(records.size())))
                throw ImportCancelled();
        }
        // The open lists show the new rows before the commit.
        for (Lookup *l : {&cities, &states, &postals, &categories})
            l->finish();
        contact.finish();
        if (note)
            note->finish();
        if (ownTransaction)
            db.commit();
    } catch (const store::EngineError &e) {
        if (ownTransaction && db.inTransaction())
            db.rollback();
        throw ExchangeError(line, e.message());
    } catch (...) {
        if (ownTransaction && db.inTransaction())
            db.rollback();
        throw;
    }
    return s;
}

ImportSummary importData(store::Database &db, const QByteArray &data, const QString &encoding,
                         const Progress &progress)
{
    const ReadResult read = readContacts(data, encoding);
    ImportSummary s = importRecords(db, read.contacts, progress);
    s.skipped = read.skipped;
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
