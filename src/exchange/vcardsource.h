#pragma once
// One vCard read as the import reads it, with where each contact field came
// from: for tools that write the card back with only those properties
// changed (the sync).
#include "exchange.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <array>

namespace exchange {

// The physical line (1-based, of the data read) of the property each field
// was taken from; 0 where none was.
struct CardSources {
    int n = 0, fn = 0, org = 0, adr = 0, email = 0, url = 0, categories = 0;
    std::array<int, 5> tel{}; // the numbers of Home, Work, Cell, Fax, Pager
    int &telOf(Field f) { return tel[std::size_t(telIndex(f))]; }
    int telOf(Field f) const { return tel[std::size_t(telIndex(f))]; }
    static int telIndex(Field f)
    {
        switch (f) {
        case Home:
            return 0;
        case Work:
            return 1;
        case Cell:
            return 2;
        case Fax:
            return 3;
        default:
            return 4;
        }
    }
};

struct CardRead {
    bool found = false;     // a card was there (BEGIN to END)
    bool isContact = false; // it holds a contact; else `reason` says why not
    QString reason;
    ContactRecord record; // as read, before any cut to the columns
    CardSources sources;
    // The first physical line of every logical line of the card, BEGIN and
    // END included, in order (a logical line runs to the next one's start).
    QList<int> starts;
};

// Reads the first card of `data` (detecting its encoding as the import does).
CardRead readOneVCard(const QByteArray &data);

// Appends one content line and its CR LF, folded at 75 octets without cutting
// a UTF-8 character.
void appendFolded(QByteArray &out, QByteArrayView bytes);
// The value of a hexadecimal digit, -1 for any other character.
int hexValue(char c);

// Lines of a vCard end in LF, CR LF or CR CR LF (a CR LF written through a
// text mode that made it CR CR LF); in a text of no LF at all (`crEnds`), in
// CR. The number of bytes of the line end that starts at p[i] (of n), 0 where
// none does: a lone CR in a text of LF line ends belongs to its line.
inline qsizetype lineEndLength(const char *p, qsizetype i, qsizetype n, bool crEnds)
{
    if (p[i] == '\n')
        return 1;
    if (p[i] != '\r')
        return 0;
    if (crEnds)
        return 1;
    if (i + 1 < n && p[i + 1] == '\n')
        return 2;
    if (i + 2 < n && p[i + 1] == '\r' && p[i + 2] == '\n')
        return 3;
    return 0;
}

// The colon between a property's name and parameters and its value (the
// first one outside double quotes); -1 when there is none.
qsizetype valueColon(QByteArrayView line);

// The property line start of our own vCards for a number of Home, Work,
// Cell, Fax or Pager ("TEL;TYPE=HOME:" in 3.0); nullptr for another field.
const char *telHeader(Field f, bool version4);

} // namespace exchange
