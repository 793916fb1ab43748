/*
 * Converts between the grid's tab-separated column lines, GridColumn values and the saved settings
 * entries. Reading a line normalises it: the width is bounded, the title defaulted and the flag
 * read as T or not. layoutEntries goes through that parse, so saved widths are always in range.
 * columnListFromLayout only swaps ";;" for tabs and leaves the parsing to whoever reads the lines.
 */
#include "records/gridcolumns.h"

namespace contacts {

namespace {

const QChar kTab = QLatin1Char('\t');

int parseWidth(const QString &text)
{
    bool ok = false;
    // Blanks around the number are allowed. For example, " 0" gives 1, "5000" gives 1000 and
    // "wide" gives the default 10.
    const int width = text.trimmed().toInt(&ok);
    if (!ok)
        return kDefaultColumnWidth;
    return qBound(1, width, kMaxColumnWidth);
}

} // namespace

GridColumn parseColumnLine(const QString &line)
{
    const QStringList parts = line.split(kTab);
    GridColumn column;
    // value() yields an empty text for a missing part, so an empty line gives a column with an
    // empty field.
    column.field = parts.value(0);
    column.width = parts.size() > 1 ? parseWidth(parts.at(1)) : kDefaultColumnWidth;
    column.title = parts.size() > 2 ? parts.at(2) : column.field;
    // Only T, in either case and with blanks around it, makes a column read-only; F, any other
    // text or a missing fourth part leaves it editable.
    column.readOnly = parts.value(3).trimmed().compare(QLatin1String("T"), Qt::CaseInsensitive) == 0;
    column.group = parts.value(4);
    return column;
}

QString columnLine(const GridColumn &column)
{
    QString line = column.field + kTab + QString::number(column.width) + kTab + column.title + kTab +
                   (column.readOnly ? QLatin1String("T") : QLatin1String("F"));
    if (!column.group.isEmpty())
        line += kTab + column.group;
    return line;
}

QList<GridColumn> parseColumnList(const QStringList &lines)
{
    QList<GridColumn> columns;
    columns.reserve(lines.size());
    for (const QString &line : lines)
        columns.append(parseColumnLine(line));
    return columns;
}

QStringList columnListLines(const QList<GridColumn> &columns)
{
    QStringList lines;
    lines.reserve(columns.size());
    for (const GridColumn &column : columns)
        lines.append(columnLine(column));
    return lines;
}

LayoutEntries layoutEntries(const QStringList &columnList)
{
    const QString delim = QLatin1String(kLayoutDelimiter);
    LayoutEntries entries;
    entries.reserve(columnList.size());
    for (const QString &line : columnList) {
        const GridColumn c = parseColumnLine(line);
        QString value = QString::number(c.width) + delim + c.title + delim +
                        (c.readOnly ? QLatin1String("T") : QLatin1String("F"));
        if (!c.group.isEmpty())
            value += delim + c.group;
        // For example, "Name\t20\tName\tF" gives key "Name" and value "20;;Name;;F".
        entries.append({c.field, value});
    }
    return entries;
}

LayoutRead columnListFromLayout(const LayoutEntries &entries, QStringList &columnList)
{
    if (entries.isEmpty())
        return LayoutRead::Empty;
    const QString delim = QLatin1String(kLayoutDelimiter);
    QStringList lines;
    lines.reserve(entries.size());
    for (const auto &[key, value] : entries) {
        // The first entry without ";;" stops the whole read, and the lines built from the entries
        // before it are discarded.
        if (!value.contains(delim))
            return LayoutRead::MissingDelimiter;
        QString line = value;
        line.replace(delim, QString(kTab));
        lines.append(key + kTab + line);
    }
    columnList = lines;
    return LayoutRead::Loaded;
}

} // namespace contacts
