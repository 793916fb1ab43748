// Placing a contact's telephone numbers in the five number columns, the same
// for every file format.
#include "exchange.h"

#include <algorithm>

namespace exchange {

// Maps one type word to its type bit, ignoring case; "business" counts as work, and "mobile" and
// "iphone" count as cell.
unsigned phoneTypeBit(QStringView word)
{
    static const struct {
        const char *name;
        unsigned bit;
    } known[] = {{"home", PhoneType::Home}, {"work", PhoneType::Work},   {"business", PhoneType::Work},
                 {"cell", PhoneType::Cell}, {"mobile", PhoneType::Cell}, {"iphone", PhoneType::Cell},
                 {"fax", PhoneType::Fax},   {"pager", PhoneType::Pager}};
    for (const auto &k : known)
        if (word.compare(QLatin1String(k.name), Qt::CaseInsensitive) == 0)
            return k.bit;
    // An unknown word adds no bit, so a number with only unknown words has no column of its own
    // and is handled as untyped.
    return 0;
}

namespace {

// The column a number's types name, FieldCount for none.
Field ownColumn(unsigned types)
{
    // The checks run in this order, so a number marked both fax and home goes to Fax.
    if (types & PhoneType::Fax)
        return Fax;
    if (types & PhoneType::Pager)
        return Pager;
    if (types & PhoneType::Cell)
        return Cell;
    if (types & PhoneType::Home)
        return Home;
    if (types & PhoneType::Work)
        return Work;
    return FieldCount;
}

} // namespace

// Fills the empty number columns of r and returns the numbers that found no place.
QList<PhoneNumber> placePhones(QList<PhoneNumber> numbers, ContactRecord &r)
{
    // Blank numbers are dropped first, so they take no column and are never reported as lost.
    numbers.removeIf([](const PhoneNumber &p) { return p.number.trimmed().isEmpty(); });
    // The preferred first, each kind in the file's order.
    std::stable_sort(numbers.begin(), numbers.end(),
                     [](const PhoneNumber &a, const PhoneNumber &b) { return a.pref < b.pref; });
    QList<PhoneNumber> untyped, overflow, lost;
    for (const PhoneNumber &p : numbers) {
        const Field own = ownColumn(p.types);
        if (own == FieldCount)
            untyped << p;
        else if (r[own].isEmpty())
            r[own] = p.number.trimmed();
        else if (own == Fax || own == Pager)
            lost << p;
        else
            overflow << p;
    }
    // Untyped numbers are placed before overflow, and only into Home, Work and Cell. For example,
    // with two cell numbers and one untyped number, the first cell number fills Cell, the untyped
    // one fills Home and the second cell number fills Work.
    for (const QList<PhoneNumber> *list : {&untyped, &overflow}) {
        for (const PhoneNumber &p : *list) {
            bool placed = false;
            for (Field f : {Home, Work, Cell}) {
                if (r[f].isEmpty()) {
                    r[f] = p.number.trimmed();
                    placed = true;
                    break;
                }
            }
            if (!placed)
                lost << p;
        }
    }
    return lost;
}

} // namespace exchange
