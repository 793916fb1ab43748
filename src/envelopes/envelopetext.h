#pragma once
// The texts behind envelope printing, as plain functions: the wizard's list
// query, the envelope query of the picked contacts, and the five address
// lines of one contact.
#include <QString>
#include <QStringList>
#include <array>
#include <functional>

namespace envelopes {

// A text in single quotes, each single quote inside doubled.
QString quoted(const QString &value);

// The criteria of the wizard's first page; an empty (null) text stands for
// "All".
struct Criteria {
    QString category;
    QString city;
    QString state;
    QString postalCode;
};

// The seven-line list query with one "AND ..." line before the order line
// for every criterion that is not "All" (category, city, state, postal code).
QStringList wizardQuery(const Criteria &criteria);
// The seven lines alone (the report's design text).
QStringList wizardBaseQuery();

// The envelope query for the picked contacts' keys, in the given order: a
// line "(ContactID = 'a'", then "OR ContactID = 'b'" for each further key,
// the last closing the parenthesis. Beyond kMaxOrTerms keys, which the
// engine could not nest, the lines read "(ContactID IN ('a'", ", 'b'", ...
// "))". At least one key.
inline constexpr int kMaxOrTerms = 500;
QStringList envelopeQuery(const QStringList &contactIds);

// A contact's fields as the address lines need them; an empty text is absent.
struct AddressFields {
    QString businessName, firstName, lastName, address1, address2, city, state, postalCode;
};
// The address lines A1 to A5 (unused lines empty).
std::array<QString, 5> addressLines(const AddressFields &fields);
// Reads the fields by name and computes the lines.
std::array<QString, 5> addressLines(const std::function<QString(const QString &)> &field);

} // namespace envelopes
