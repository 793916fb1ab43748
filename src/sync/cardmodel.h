#pragma once
// A vCard as the sync keeps it: its properties as they were written (each
// logical line's bytes, folds and all), the contact the import makes of it,
// and which property each contact field came from. Writing a contact back
// rewrites only the properties of the fields that changed; every other
// property and parameter goes back as it came.
#include "exchange/exchange.h"
#include "exchange/vcardsource.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <array>

namespace cardsync {

using FieldValues = std::array<QString, exchange::FieldCount>;

class CardModel {
public:
    // Tolerant: a card that cannot be read gives isContact() false and a reason.
    static CardModel parse(const QByteArray &data);
    // A fresh vCard 3.0 of the fields (no notes) under `uid`.
    static QByteArray newCard(const FieldValues &fields, const QString &uid);

    bool isContact() const { return read_.isContact; }
    QString reason() const { return read_.reason; }
    // The contact as the import reads it, before any cut to the columns.
    const exchange::ContactRecord &record() const { return read_.record; }
    // The notes of the card (its NOTE properties), as the import takes them.
    const QStringList &notes() const { return read_.record.notes; }
    QString uid() const { return uid_; }
    const QByteArray &data() const { return data_; }

    // The card with the properties of the fields marked in `changed` set to
    // `values` (added where the card has none, removed where a value is
    // emptied); everything else as it was.
    QByteArray rewritten(const FieldValues &values, const std::array<bool, exchange::FieldCount> &changed) const;

private:
    struct Segment {
        int line = 0;   // the first physical line
        QByteArray raw; // its bytes as written, line ends included
    };
    QByteArray data_;
    QByteArray before_, after_; // bytes around the card
    QList<Segment> segments_;   // BEGIN ... END
    exchange::CardRead read_;
    QString uid_;
    bool version4_ = false;
};

// A text cut to a column of `size` characters as the import cuts it
// (surrounding blanks trimmed; a surrogate pair is one character).
QString cutToColumn(const QString &value, int size);
// The fields of a card's contact as the columns hold them.
FieldValues cutFields(const exchange::ContactRecord &r);

} // namespace cardsync
