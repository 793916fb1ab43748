#pragma once
// A font file that registers but draws nothing: the MS Sans Serif lookalike
// of fonts-wine with its bitmap tables hidden (their tags renamed), so that
// every letter is an empty outline. Such a face blanks every text set in it,
// as some systems do with bitmap-only files.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

namespace blankface {

inline const QString kSource = QStringLiteral("/usr/share/wine/fonts/ms_sans_serif.ttf");

// Writes the file as `dir`/`fileName`, its face named `family` (13
// characters, the length of "MS Sans Serif"). Returns the path, or an empty
// string when the lookalike is not installed.
inline QString write(const QString &dir, const QString &fileName, const QByteArray &family = "MS Sans Serif")
{
    QFile in(kSource);
    if (family.size() != 13 || !in.open(QIODevice::ReadOnly))
        return {};
    QByteArray data = in.readAll();
    if (data.size() < 12)
        return {};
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
    data.replace(from, family);
    data.replace(from16, to16);
    const QString path = QDir(dir).filePath(fileName);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size())
        return {};
    return path;
}

} // namespace blankface
