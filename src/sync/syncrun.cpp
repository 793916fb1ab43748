// One sync run: the server's changes in, merged with the ones here, then the
// changes here out. See sync.h.
#include "sync/sync.h"

#include "records/contactlist.h"
#include "store/engine.h"
#include "sync/cardmodel.h"
#include "sync/merge.h"
#include "sync/syncstate.h"
#include "util/clock.h"

#include <QDate>
#include <QElapsedTimer>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QRandomGenerator>
#include <QUuid>

#include <future>
#include <limits>
#include <memory>
#include <vector>

namespace cardsync {

using namespace exchange;

QStringList SyncSummary::lines() const
{
    QStringList out;
    out << QStringLiteral("Received: %1 new, %2 changed, %3 deleted")
               .arg(receivedNew)
               .arg(receivedChanged)
               .arg(receivedDeleted);
    out << QStringLiteral("Sent: %1 new, %2 changed, %3 deleted").arg(sentNew).arg(sentChanged).arg(sentDeleted);
    out << QStringLiteral("Conflicts: %1").arg(conflicts);
    out << QStringLiteral("Skipped: %1").arg(skipped.size());
    for (const auto &s : skipped)
        out << QStringLiteral("  %1: %2").arg(s.first, s.second);
    return out;
}

std::optional<Account> storedAccount(store::Database &db)
{
    if (!SyncState::exists(db))
        return std::nullopt;
    SyncState state(db, false);
    return state.account();
}

void storeAccount(store::Database &db, const Account &account)
{
    SyncState state(db, true);
    try {
        db.startTransaction();
        const std::optional<Account> old = state.account();
        if (old && old->addressBook != account.addressBook)
            state.clearCards();
        state.setAccount(account);
        db.commit();
    } catch (const store::EngineError &e) {
        if (db.inTransaction())
            db.rollback();
        throw SyncError(SyncError::Local, QStringLiteral("The account cannot be stored: %1").arg(e.message()));
    } catch (...) {
        if (db.inTransaction())
            db.rollback();
        throw;
    }
}

namespace {

// Cards asked for, and merged in one transaction: each commit costs a few
// syncs of every table file it touches, so they are not small.
constexpr int kFetchBatch = 2000;
constexpr int kRecordBatch = 100; // sent cards recorded in one transaction
constexpr int kAttempts = 3;      // sends of one card that the server refused as changed meanwhile

// Keys of our own rows: nothing else is put into a statement's text.
bool isRecordKey(const QString &id)
{
    static const QRegularExpression key(QStringLiteral("^[0-9A-Za-z]{1,8}$"));
    return key.match(id).hasMatch();
}

bool isLookup(Field f)
{
    return f == City || f == State || f == PostalCode || f == Category;
}

// One lookup list: its texts (case-folded) to key and text.
class Lookup {
public:
    Lookup(store::Database &db, const char *table, const char *key, const char *text)
        : db_(db), table_(QString::fromLatin1(table)), key_(QString::fromLatin1(key)), text_(QString::fromLatin1(text))
    {
        store::QueryCursor q(db, {QStringLiteral("SELECT %1, %2 FROM %3").arg(key_, text_, table_)});
        while (q.next()) {
            const QString t = QString::fromUtf8(q.utf8(1)).trimmed();
            if (!t.isEmpty() && !entries_.contains(t.toCaseFolded()))
                entries_.insert(t.toCaseFolded(), {QString::fromUtf8(q.utf8(0)), t});
        }
    }
    // The key and stored text for a text; a new entry when none matches.
    std::pair<QString, QString> resolve(const QString &value)
    {
        if (value.isEmpty())
            return {};
        const QString folded = value.toCaseFolded();
        if (auto it = entries_.constFind(folded); it != entries_.constEnd())
            return *it;
        store::RowAppender out(db_, table_);
        out.setText(out.fieldIndex(text_), value);
        const QString id = out.appendWithNewKey(out.fieldIndex(key_));
        out.finish();
        entries_.insert(folded, {id, value});
        return {id, value};
    }

private:
    store::Database &db_;
    QString table_, key_, text_;
    QHash<QString, std::pair<QString, QString>> entries_;
};

class Run {
public:
    Run(store::Database &db, AddressBookServer &server, const SyncProgress &progress)
        : db_(db), server_(server), progress_(progress), state_(db, true)
    {
    }

    SyncSummary run()
    {
        bool replaced = false;
        local([&] { replaced = state_.generation() != state_.contactGeneration(); });
        if (replaced) {
            // The contacts are not the ones the cards were recorded against
            // (a contact.dat restored without its sync.dat): match them to
            // the server's cards afresh, as a first sync does, so that no
            // card is deleted for a contact the restore left out.
            transaction([&] { state_.clearCards(); });
        }
        receive();
        try {
            send();
        } catch (...) {
            // What the server took is recorded before the run ends.
            try {
                transaction([] {});
            } catch (...) {
            }
            throw;
        }
        return summary_;
    }

private:
    store::Database &db_;
    AddressBookServer &server_;
    const SyncProgress &progress_;
    SyncState state_;
    SyncSummary summary_;
    QHash<QString, CardState> cards_;                     // by href
    QHash<QString, FieldValues> contacts_;                // by ContactID
    std::unique_ptr<Lookup> lookups_[4];                  // City, State, PostalCode, Category
    std::optional<QHash<QString, QStringList>> unlinked_; // contacts of no card, by their folded fields
    const QDate today_ = localClock().today();
    // The state of cards sent and not yet recorded: written with the next
    // transaction, at most a batch or a few seconds later (a card sent but
    // not recorded is only fetched again by the next run).
    // New contacts and notes of the transaction under way.
    std::unique_ptr<store::RowAppender> contactOut_, noteOut_;
    // Their columns: the fields (lookups by their key column) and ContactID;
    // a note's ContactID, NoteDate, Description, Note and NoteID.
    std::array<int, FieldCount + 1> contactColumns_{};
    std::array<int, 5> noteColumns_{};
    // The hash of a contact's fields as contacts_ holds them, once computed.
    QHash<QString, QString> hashes_;
    QList<CardState> sentPut_;
    QStringList sentRemoved_;
    QElapsedTimer sinceRecorded_;
    // Whether this run wrote its generation number (see SyncState).
    bool generationWritten_ = false;

    qint64 nextGeneration()
    {
        const qint64 current = state_.generation();
        qint64 next;
        do
            next = QRandomGenerator::global()->bounded(1, std::numeric_limits<qint32>::max());
        while (next == current);
        return next;
    }

    void recordSent()
    {
        if (sentPut_.size() + sentRemoved_.size() >= kRecordBatch || sinceRecorded_.hasExpired(2000)) {
            transaction([] {});
            sinceRecorded_.restart();
        }
    }

    template <typename F> void local(F f)
    {
        try {
            f();
        } catch (const store::EngineError &e) {
            throw SyncError(SyncError::Local, e.message());
        }
    }

    void step(const QString &what, int done, int total)
    {
        if (progress_ && !progress_(what, done, total)) {
            server_.cancel();
            throw SyncError(SyncError::Cancelled, QStringLiteral("The sync was cancelled."));
        }
    }

    // Runs `f` in one transaction; on any failure what it wrote goes back,
    // and the state held here is read again.
    // Runs `f` in one transaction, with the records of the sends since the
    // last one.
    template <typename F> void transaction(F f)
    {
        try {
            db_.startTransaction();
            for (const QString &href : std::as_const(sentRemoved_))
                state_.remove(href);
            for (const CardState &cs : std::as_const(sentPut_))
                state_.put(cs);
            sentRemoved_.clear();
            sentPut_.clear();
            if (!generationWritten_) {
                state_.setGeneration(nextGeneration());
                generationWritten_ = true;
            }
            f();
            finishAppenders();
            db_.commit();
        } catch (...) {
            contactOut_.reset();
            noteOut_.reset();
            generationWritten_ = false;
            try {
                if (db_.inTransaction())
                    db_.rollback();
                cards_ = state_.cards();
                loadContacts();
                for (auto &l : lookups_)
                    l.reset();
                unlinked_.reset();
            } catch (...) {
            }
            try {
                throw;
            } catch (const store::EngineError &e) {
                throw SyncError(SyncError::Local, e.message());
            }
        }
    }

    void finishAppenders()
    {
        for (auto *out : {&contactOut_, &noteOut_}) {
            if (*out)
                (*out)->finish();
            out->reset();
        }
    }

    static QString columnOf(Field f)
    {
        switch (f) {
        case City:
            return QStringLiteral("CityID");
        case State:
            return QStringLiteral("StateID");
        case PostalCode:
            return QStringLiteral("PostalID");
        case Category:
            return QStringLiteral("CategoryID");
        default:
            return fieldName(f);
        }
    }

    store::RowAppender &contactAppender()
    {
        if (!contactOut_) {
            contactOut_ = std::make_unique<store::RowAppender>(db_, QStringLiteral("contact"));
            for (int f = 0; f < FieldCount; ++f)
                contactColumns_[std::size_t(f)] = contactOut_->fieldIndex(columnOf(Field(f)));
            contactColumns_[FieldCount] = contactOut_->fieldIndex(QStringLiteral("ContactID"));
        }
        return *contactOut_;
    }

    store::RowAppender &noteAppender()
    {
        if (!noteOut_) {
            noteOut_ = std::make_unique<store::RowAppender>(db_, QStringLiteral("note"));
            int k = 0;
            for (const char *name : {"ContactID", "NoteDate", "Description", "Note", "NoteID"})
                noteColumns_[std::size_t(k++)] = noteOut_->fieldIndex(QString::fromLatin1(name));
        }
        return *noteOut_;
    }

    // The hash of the contact's fields as they are here.
    const QString &hashOf(const QString &contactId, const FieldValues &values)
    {
        auto it = hashes_.find(contactId);
        if (it == hashes_.end())
            it = hashes_.insert(contactId, fieldsHash(values));
        return *it;
    }

    void loadContacts()
    {
        contacts_.clear();
        hashes_.clear();
        store::QueryCursor q(db_, contacts::contactJoinLines());
        int columns[FieldCount];
        for (int f = 0; f < FieldCount; ++f)
            columns[f] = q.fieldIndex(fieldName(Field(f)));
        const int id = q.fieldIndex(QStringLiteral("ContactID"));
        while (q.next()) {
            FieldValues v;
            for (int f = 0; f < FieldCount; ++f)
                v[std::size_t(f)] = QString::fromUtf8(q.utf8(columns[f]));
            contacts_.insert(QString::fromUtf8(q.utf8(id)), std::move(v));
        }
    }

    Lookup &lookup(Field f)
    {
        static const struct {
            Field field;
            const char *table, *key, *text;
        } defs[] = {{City, "City", "CityID", "City"},
                    {State, "State", "StateID", "State"},
                    {PostalCode, "Postal", "PostalID", "PostalCode"},
                    {Category, "Category", "CategoryID", "Category"}};
        for (int i = 0; i < 4; ++i) {
            if (defs[i].field == f) {
                if (!lookups_[i])
                    lookups_[i] = std::make_unique<Lookup>(db_, defs[i].table, defs[i].key, defs[i].text);
                return *lookups_[i];
            }
        }
        Q_UNREACHABLE();
    }

    static QString foldedKey(const FieldValues &v)
    {
        QString key;
        for (const QString &s : v)
            key += s.trimmed().toCaseFolded() + QChar(0x1F);
        return key;
    }

    // Contacts here of no card, for the first sync of a book that is on both
    // sides: a new card equal to one of them is linked to it, not added.
    QHash<QString, QStringList> &unlinked()
    {
        if (!unlinked_) {
            QSet<QString> linked;
            for (const CardState &c : std::as_const(cards_))
                linked.insert(c.contactId);
            unlinked_.emplace();
            for (auto it = contacts_.cbegin(); it != contacts_.cend(); ++it)
                if (!linked.contains(it.key()))
                    (*unlinked_)[foldedKey(it.value())].append(it.key());
        }
        return *unlinked_;
    }

    // Writes the fields to the contact (a new one when `id` is empty) and
    // returns them as stored (lookup texts as their list has them).
    FieldValues writeContact(QString &id, const FieldValues &values)
    {
        FieldValues stored = values;
        QString lookupIds[FieldCount];
        for (Field f : {City, State, PostalCode, Category}) {
            const auto [key, text] = lookup(f).resolve(values[std::size_t(f)]);
            lookupIds[f] = key;
            stored[std::size_t(f)] = text;
        }
        if (id.isEmpty()) {
            store::RowAppender &out = contactAppender();
            for (int f = 0; f < FieldCount; ++f)
                out.setText(contactColumns_[std::size_t(f)],
                            isLookup(Field(f)) ? lookupIds[f] : stored[std::size_t(f)]);
            id = out.appendWithNewKey(contactColumns_[FieldCount]);
        } else {
            store::TableDataset ds(db_);
            ds.setTableName(QStringLiteral("contact"));
            ds.setRange(QStringLiteral("ContactID"), id);
            ds.open();
            if (ds.isEmpty())
                throw store::EngineError(QStringLiteral("The contact %1 is gone").arg(id));
            ds.edit();
            for (int f = 0; f < FieldCount; ++f)
                ds.setFieldText(columnOf(Field(f)), isLookup(Field(f)) ? lookupIds[f] : stored[std::size_t(f)]);
            ds.post();
        }
        contacts_.insert(id, stored);
        hashes_.remove(id);
        if (summary_.firstChangedContactId.isEmpty())
            summary_.firstChangedContactId = id;
        return stored;
    }

    void addNote(const QString &contactId, const QString &description, QString text)
    {
        text.removeIf([](QChar c) { return c.unicode() < 0x20 && c != u'\t' && c != u'\n' && c != u'\r'; });
        if (QStringView(text).trimmed().isEmpty())
            return;
        store::RowAppender &out = noteAppender();
        out.setText(noteColumns_[0], contactId);
        out.setDate(noteColumns_[1], today_);
        out.setText(noteColumns_[2], description);
        out.setText(noteColumns_[3], noteToStored(text));
        out.appendWithNewKey(noteColumns_[4]);
    }

    void deleteContact(const QString &id)
    {
        if (!isRecordKey(id))
            throw store::EngineError(QStringLiteral("\"%1\" is no contact key").arg(id));
        const QString quoted = u'\'' + id + u'\'';
        db_.execute(
            QStringList{QStringLiteral("DELETE FROM Note"), QStringLiteral("WHERE Note.ContactID = ") + quoted});
        db_.execute(
            QStringList{QStringLiteral("DELETE FROM Contact"), QStringLiteral("WHERE Contact.ContactID = ") + quoted});
        contacts_.remove(id);
        hashes_.remove(id);
    }

    static bool equalValues(const FieldValues &a, const FieldValues &b) { return a == b; }

    // The fields a card stands for, once the lookup texts of `stored` are
    // taken where they match: the hash of these is the state's.
    static FieldValues serverView(const FieldValues &stored, const FieldValues &server)
    {
        FieldValues v;
        for (int f = 0; f < FieldCount; ++f)
            v[std::size_t(f)] = sameValue(Field(f), stored[std::size_t(f)], server[std::size_t(f)])
                                    ? stored[std::size_t(f)]
                                    : server[std::size_t(f)];
        return v;
    }

    // A card from the server merged here; inside the caller's transaction.
    // A card as read, with the fields it stands for and their hash: all
    // that can be worked out before the card meets the database.
    struct ReadCard {
        CardModel model;
        FieldValues fields;
        QString hash;
        explicit ReadCard(const QByteArray &data) : model(CardModel::parse(data))
        {
            if (model.isContact()) {
                fields = cutFields(model.record());
                hash = fieldsHash(fields);
            }
        }
        // The hash of `values`, taken from the one worked out when they are
        // the card's own.
        QString hashOf(const FieldValues &values) const { return values == fields ? hash : fieldsHash(values); }
    };

    void takeCard(const Card &card) { takeCard(card, ReadCard(card.data)); }

    void takeCard(const Card &card, const ReadCard &read)
    {
        const CardModel &m = read.model;
        if (!m.isContact()) {
            summary_.skipped.append({card.href, QStringLiteral("the card cannot be read: %1").arg(m.reason())});
            return;
        }
        const FieldValues &server = read.fields;
        auto it = cards_.find(card.href);
        if (it == cards_.end()) {
            takeNewCard(card, read);
            return;
        }
        CardState cs = *it;
        const FieldValues base = cutFields(CardModel::parse(cs.card).record());
        auto contact = contacts_.constFind(cs.contactId);
        if (contact == contacts_.constEnd()) {
            // Deleted here. A card the server changed comes back; else the
            // deletion goes out.
            bool changed = false;
            for (int f = 0; f < FieldCount && !changed; ++f)
                changed = !sameValue(Field(f), base[std::size_t(f)], server[std::size_t(f)]);
            if (changed) {
                QString id;
                const FieldValues stored = writeContact(id, server);
                cs.contactId = id;
                cs.hash = read.hashOf(stored);
                hashes_.insert(id, cs.hash);
                ++summary_.receivedNew;
            }
            cs.etag = card.etag;
            cs.card = card.data;
            cs.state = CardState::Synced;
            state_.put(cs);
            cards_.insert(cs.href, cs);
            return;
        }
        const FieldValues here = *contact;
        const bool changedHere = hashOf(cs.contactId, here) != cs.hash;
        Merged merged = changedHere ? mergeFields(base, here, server) : mergeFields(here, here, server);
        FieldValues stored = here;
        if (!equalValues(merged.values, here)) {
            stored = writeContact(cs.contactId, merged.values);
            ++summary_.receivedChanged;
        }
        if (!merged.conflicts.isEmpty()) {
            addNote(cs.contactId, QStringLiteral("Sync conflict"), conflictNoteText(merged.conflicts));
            summary_.conflicts += int(merged.conflicts.size());
            if (summary_.firstChangedContactId.isEmpty())
                summary_.firstChangedContactId = cs.contactId;
        }
        cs.hash = read.hashOf(serverView(stored, server));
        cs.etag = card.etag;
        cs.card = card.data;
        cs.uid = m.uid();
        cs.state = CardState::Synced;
        state_.put(cs);
        cards_.insert(cs.href, cs);
    }

    void takeNewCard(const Card &card, const ReadCard &read)
    {
        const CardModel &m = read.model;
        const FieldValues &server = read.fields;
        CardState cs;
        cs.href = card.href;
        cs.uid = m.uid();
        cs.etag = card.etag;
        cs.card = card.data;
        auto &same = unlinked();
        auto match = same.isEmpty() ? same.end() : same.find(foldedKey(server));
        if (match != same.end() && !match->isEmpty()) {
            cs.contactId = match->takeFirst();
            cs.hash = read.hashOf(serverView(contacts_.value(cs.contactId), server));
        } else {
            QString id;
            const FieldValues stored = writeContact(id, server);
            for (const QString &note : m.notes())
                addNote(id, QStringLiteral("Imported note"), note);
            cs.contactId = id;
            cs.hash = read.hashOf(stored);
            hashes_.insert(id, cs.hash);
            ++summary_.receivedNew;
        }
        state_.put(cs);
        cards_.insert(cs.href, cs);
    }

    // A card the server deleted; inside the caller's transaction.
    void takeDeletion(const QString &href)
    {
        auto it = cards_.find(href);
        if (it == cards_.end())
            return;
        CardState cs = *it;
        auto contact = contacts_.constFind(cs.contactId);
        if (contact == contacts_.constEnd()) {
            state_.remove(href);
            cards_.remove(href);
        } else if (hashOf(cs.contactId, *contact) == cs.hash) {
            deleteContact(cs.contactId);
            state_.remove(href);
            cards_.remove(href);
            ++summary_.receivedDeleted;
        } else {
            // Changed here: kept, and sent again as a new card.
            cs.state = CardState::PendingCreate;
            cs.etag.clear();
            state_.put(cs);
            cards_.insert(href, cs);
        }
    }

    void receive()
    {
        step(QStringLiteral("Looking for changes on the server"), 0, 0);
        const QString token = [&] {
            QString t;
            local([&] { t = state_.token(); });
            return t;
        }();
        // The state and the contacts here are read, and the contacts
        // hashed, on another thread while the server answers (nothing else
        // uses the database meanwhile).
        auto readHere = std::async(std::launch::async, [this] {
            local([&] {
                cards_ = state_.cards();
                loadContacts();
            });
            for (auto it = contacts_.cbegin(); it != contacts_.cend(); ++it)
                hashOf(it.key(), it.value());
        });
        Changes changes;
        try {
            changes = server_.changesSince(token);
        } catch (...) {
            readHere.wait();
            throw;
        }
        readHere.get();
        QStringList fetch, deleted;
        QSet<QString> listed;
        for (const CardRef &ref : changes.changed) {
            listed.insert(ref.href);
            auto it = cards_.constFind(ref.href);
            if (it == cards_.constEnd() || ref.etag.isEmpty() || it->etag != ref.etag)
                fetch.append(ref.href);
        }
        if (changes.complete) {
            for (const CardState &c : std::as_const(cards_))
                if (c.state == CardState::Synced && !listed.contains(c.href))
                    deleted.append(c.href);
        } else {
            for (const QString &href : changes.deleted)
                if (cards_.contains(href) && cards_.value(href).state == CardState::Synced)
                    deleted.append(href);
        }
        fetch.removeDuplicates();
        const int total = int(fetch.size() + deleted.size());
        int done = 0;
        // The cards of the next batch are read on another thread while
        // those of this one are written.
        struct Batch {
            Fetched got;
            std::future<std::vector<ReadCard>> models;
        };
        auto startBatch = [&](qsizetype i) {
            step(QStringLiteral("Receiving changes"), done, total);
            Batch b;
            b.got = server_.fetch(fetch.mid(i, kFetchBatch));
            b.models = std::async(std::launch::async, [cards = b.got.cards] {
                std::vector<ReadCard> out;
                out.reserve(std::size_t(cards.size()));
                for (const Card &card : cards)
                    out.emplace_back(card.data);
                return out;
            });
            return b;
        };
        std::optional<Batch> current;
        bool tokenStored = false;
        if (!fetch.isEmpty())
            current = startBatch(0);
        for (qsizetype i = 0; i < fetch.size(); i += kFetchBatch) {
            // A failure to get the next batch (or a cancel) stops the run
            // once this one is written.
            std::optional<Batch> next;
            std::exception_ptr failure;
            if (i + kFetchBatch < fetch.size()) {
                try {
                    next = startBatch(i + kFetchBatch);
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            const std::vector<ReadCard> models = current->models.get();
            for (const auto &failed : current->got.failed)
                summary_.skipped.append(failed);
            // With nothing to delete, the last batch stores the new token.
            const bool withToken = !next && !failure && deleted.isEmpty() && changes.token != token;
            transaction([&] {
                for (qsizetype k = 0; k < current->got.cards.size(); ++k)
                    takeCard(current->got.cards[k], models[std::size_t(k)]);
                if (withToken)
                    state_.setToken(changes.token);
            });
            tokenStored = tokenStored || withToken;
            done += int(std::min<qsizetype>(kFetchBatch, fetch.size() - i));
            if (failure)
                std::rethrow_exception(failure);
            current = std::move(next);
        }
        step(QStringLiteral("Receiving changes"), done, total);
        // An unchanged address book writes nothing here.
        if (!tokenStored && (!deleted.isEmpty() || changes.token != token)) {
            transaction([&] {
                for (const QString &href : std::as_const(deleted))
                    takeDeletion(href);
                state_.setToken(changes.token);
            });
        }
    }

    // A card fetched again after the server refused a send as changed
    // meanwhile; false when the server no longer has it.
    bool refetch(const QString &href)
    {
        const Fetched got = server_.fetch({href});
        if (got.cards.isEmpty()) {
            transaction([&] {
                if (cards_.value(href).state == CardState::Synced)
                    takeDeletion(href);
            });
            return false;
        }
        transaction([&] { takeCard(got.cards.first()); });
        return true;
    }

    static bool perCard(const SyncError &e)
    {
        return e.kind() == SyncError::Server || e.kind() == SyncError::Malformed || e.kind() == SyncError::TooLarge ||
               e.kind() == SyncError::NotFound;
    }

    // The card's text with the contact's changed fields written in.
    QByteArray cardFor(const CardState &cs, const FieldValues &here) const
    {
        const CardModel m = CardModel::parse(cs.card);
        const FieldValues base = cutFields(m.record());
        FieldValues values;
        std::array<bool, FieldCount> changed{};
        bool any = false;
        for (int f = 0; f < FieldCount; ++f) {
            const std::size_t k = std::size_t(f);
            changed[k] = !sameValue(Field(f), here[k], base[k]);
            any = any || changed[k];
            // A value cut on the way in goes back whole while it is unchanged.
            values[k] = changed[k] ? here[k] : m.record().fields[k].trimmed();
        }
        return any ? m.rewritten(values, changed) : cs.card;
    }

    // Sends one card: created, changed or deleted. A card the server changed
    // meanwhile is fetched, merged and sent again.
    void sendCard(QString href)
    {
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            if (!cards_.contains(href))
                return;
            CardState cs = cards_.value(href);
            auto contact = contacts_.constFind(cs.contactId);
            try {
                if (contact == contacts_.constEnd()) {
                    if (cs.state == CardState::Synced)
                        server_.remove(href, cs.etag);
                    sentPut_.removeIf([&](const CardState &c) { return c.href == href; });
                    sentRemoved_.append(href);
                    cards_.remove(href);
                    recordSent();
                    if (cs.state == CardState::Synced)
                        ++summary_.sentDeleted;
                    return;
                }
                const FieldValues here = *contact;
                if (cs.state == CardState::Synced && hashOf(cs.contactId, here) == cs.hash)
                    return;
                const QByteArray body = cardFor(cs, here);
                const bool create = cs.state == CardState::PendingCreate;
                const QString etag = create ? server_.create(href, body) : server_.update(href, body, cs.etag);
                cs.card = body;
                cs.etag = etag;
                cs.hash = hashOf(cs.contactId, here);
                cs.state = CardState::Synced;
                ++(create ? summary_.sentNew : summary_.sentChanged);
                sentRemoved_.removeAll(href);
                sentPut_.append(cs);
                cards_.insert(href, cs);
                recordSent();
                return;
            } catch (const SyncError &e) {
                if (e.kind() == SyncError::Precondition) {
                    refetch(href);
                    continue;
                }
                if (perCard(e)) {
                    summary_.skipped.append({href, e.message()});
                    return;
                }
                throw;
            }
        }
        summary_.skipped.append(
            {href, QStringLiteral("the card kept changing on the server; it is sent at the next sync")});
    }

    void send()
    {
        // New contacts get their card and its address in the state before
        // anything is sent: a run stopped after the send finds them there.
        QSet<QString> linked;
        for (const CardState &c : std::as_const(cards_))
            linked.insert(c.contactId);
        QList<CardState> fresh;
        for (auto it = contacts_.cbegin(); it != contacts_.cend(); ++it) {
            if (linked.contains(it.key()))
                continue;
            CardState cs;
            cs.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
            cs.href = server_.hrefForNewCard(cs.uid);
            cs.contactId = it.key();
            cs.card = CardModel::newCard(it.value(), cs.uid);
            cs.hash = hashOf(it.key(), it.value());
            cs.state = CardState::PendingCreate;
            fresh.append(cs);
        }
        if (!fresh.isEmpty()) {
            transaction([&] {
                for (const CardState &cs : std::as_const(fresh)) {
                    state_.put(cs);
                    cards_.insert(cs.href, cs);
                }
            });
        }
        QStringList hrefs;
        for (const CardState &c : std::as_const(cards_)) {
            auto contact = contacts_.constFind(c.contactId);
            if (c.state == CardState::PendingCreate || contact == contacts_.constEnd() ||
                hashOf(c.contactId, *contact) != c.hash)
                hrefs.append(c.href);
        }
        hrefs.sort();
        sinceRecorded_.start();
        for (qsizetype i = 0; i < hrefs.size(); ++i) {
            step(QStringLiteral("Sending changes"), int(i), int(hrefs.size()));
            sendCard(hrefs[i]);
        }
        if (!sentPut_.isEmpty() || !sentRemoved_.isEmpty())
            transaction([] {});
        step(QStringLiteral("Sending changes"), int(hrefs.size()), int(hrefs.size()));
    }
};

} // namespace

SyncSummary synchronize(store::Database &db, AddressBookServer &server, const SyncProgress &progress)
{
    if (!db.isConnected())
        throw SyncError(SyncError::Local, QStringLiteral("The database is not open."));
    Run run(db, server, progress);
    return run.run();
}

} // namespace cardsync
