/*
 * Reads the lookalike font, hides its embedded bitmap tables by changing the first letter of their
 * tags in the table directory, swaps the family name in both encodings and writes the result.
 */
#include "support/blankface.h"

#include <QDir>
#include <QFile>

namespace blankface {

QString write(const QString &dir, const QString &fileName, const QByteArray &family)
{
    QFile in(kSource);
    // A 13-byte family keeps every replacement the same length, so no offset or table length in
    // the file moves.
    if (family.size() != 13 || !in.open(QIODevice::ReadOnly))
        return {};
    QByteArray data = in.readAll();
    if (data.size() < 12)
        return {};
    // The table count is big-endian at bytes 4 and 5; the directory begins at byte 12 with 16-byte
    // entries, and the loop stops at the end of the data.
    const int tables = (uchar(data.at(4)) << 8) | uchar(data.at(5));
    for (int i = 0; i < tables && 12 + 16 * i + 4 <= data.size(); ++i) {
        const int at = 12 + 16 * i;
        const QByteArray tag = data.mid(at, 4);
        if (tag == "EBDT" || tag == "EBLC" || tag == "EBSC")
            data[at] = 'X';
    }
    // The name table holds the name in one-byte and in two-byte (UTF-16BE) form.
    const QByteArray from = "MS Sans Serif";
    QByteArray from16, to16;
    for (int i = 0; i < from.size(); ++i) {
        from16 += '\0';
        from16 += from.at(i);
        to16 += '\0';
        to16 += family.at(i);
    }
    // Replaces every occurrence in the file, not only those in the name table.
    data.replace(from, family);
    data.replace(from16, to16);
    const QString path = QDir(dir).filePath(fileName);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size())
        return {};
    return path;
}

} // namespace blankface
