#pragma once
// The data grid's column list and its saved form, as plain text functions.
//
// A column line holds tab-separated parts:
//   field name, width in characters, title, read-only flag ("T" or "F"),
//   optional group name.
// A line of three parts counts as flag "F". A missing or unreadable width
// gives kDefaultColumnWidth; widths are kept within 1..kMaxColumnWidth.
//
// The saved form is one settings entry per column, in order:
//   key = field name, value = width;;title;;flag[;;group]
// The group part is written only when the group is not empty.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace contacts {

inline constexpr int kDefaultColumnWidth = 10;
inline constexpr int kMaxColumnWidth = 1000;

struct GridColumn {
    QString field;
    int width = kDefaultColumnWidth; // characters
    QString title;
    bool readOnly = false;
    QString group;

    bool operator==(const GridColumn &) const = default;
};

GridColumn parseColumnLine(const QString &line);
QString columnLine(const GridColumn &column); // always four or five parts
QList<GridColumn> parseColumnList(const QStringList &lines);
QStringList columnListLines(const QList<GridColumn> &columns);

// Settings entries (key, value) in file order.
using LayoutEntries = QList<QPair<QString, QString>>;

inline constexpr char kLayoutDelimiter[] = ";;";
inline constexpr char kMissingDelimiterWarning[] = "Key Delimiter Not Found";

// The entries that save a column list; an empty list gives no entries.
LayoutEntries layoutEntries(const QStringList &columnList);

enum class LayoutRead {
    Empty,            // no entries: keep the design list
    Loaded,           // columnList now holds the saved list
    MissingDelimiter, // an entry has no ";;": warn and keep the design list
};
// Turns saved entries back into column lines: each entry gives
// key + tab + value with every ";;" made a tab. columnList is only written
// when the result is Loaded.
LayoutRead columnListFromLayout(const LayoutEntries &entries, QStringList &columnList);

} // namespace contacts
