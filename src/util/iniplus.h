#pragma once
// The settings file: a small INI reader and writer. Sections and keys match
// without regard to case; the file is read for every read and rewritten (by
// atomic replace, or in place when no file can be made beside it) for every
// write, so it is never held open. A missing file or key gives the caller's
// default; so does anything that is no regular file of at most a few MiB.
//
// File format: "[Section]" lines open sections, "key=value" lines hold values,
// lines starting with ";" are comments. Values are stored verbatim (no quoting
// or escaping). Writing keeps every other line - other sections, keys,
// comments - where it was and byte for byte as it was; a new key goes behind
// the last key of its section, a new section to the end of the file. When a
// section or key occurs twice, the first occurrence counts.
//
// Encodings: UTF-16 (little- or big-endian, with or without byte-order mark)
// is read and written as such. Other files are read line by line as UTF-8,
// or as Windows-1252 where a line is no valid UTF-8; written lines are UTF-8
// unless the file's other lines are all Windows-1252. Lines end in CR LF, LF
// or CR; a written line takes the file's first line end.
#include <QFont>
#include <QString>
#include <QStringList>
#include <stdexcept>

class IniWriteError : public std::runtime_error {
public:
    explicit IniWriteError(const QString &message);
    QString message() const { return QString::fromUtf8(what()); }
};

class TIniPlus {
public:
    explicit TIniPlus(const QString &fileName);
    QString fileName() const { return fileName_; }

    QString ReadString(const QString &section, const QString &key, const QString &def) const;
    int ReadInteger(const QString &section, const QString &key, int def) const; // decimal, "$" or "0x" hex
    bool ReadBool(const QString &section, const QString &key, bool def) const;  // any non-zero integer is true
    bool ValueExists(const QString &section, const QString &key) const;
    bool SectionExists(const QString &section) const;      // the section's heading is in the file
    QStringList ReadSection(const QString &section) const; // keys in file order
    // key=value pairs of a section, in file order
    QList<QPair<QString, QString>> ReadSectionValues(const QString &section) const;

    // Every write reaches the file at once; failure throws IniWriteError with
    // "Unable to write to <file name>". A section, key or value holding a line
    // break (or a key holding "=", a section holding "]") cannot be stored and
    // throws std::invalid_argument; the file is not touched then.
    void WriteString(const QString &section, const QString &key, const QString &value);
    void WriteInteger(const QString &section, const QString &key, int value);
    void WriteBool(const QString &section, const QString &key, bool value); // "1" or "0"
    void EraseSection(const QString &section);                              // every occurrence; no write when absent
    void DeleteKey(const QString &section, const QString &key);             // no write when absent

    // Font values: "Face,size,BIUS,colour" (see fontvalue.h). The colour is a
    // 32-bit colour value: RGB with red in the low byte, or a system colour.
    // ReadFont leaves font and colour as they were when the key is absent or
    // its value is no font value.
    void ReadFont(const QString &section, const QString &key, QFont &font, quint32 &color) const;
    void WriteFont(const QString &section, const QString &key, const QFont &font, quint32 color);

private:
    QString fileName_;
};

// An integer as the settings file reads it: optional sign, then decimal
// digits, or hexadecimal digits after "$" or "0x"; blanks around it are
// ignored. Hexadecimal covers the full 32 bits ("$FFFFFFFF" is -1). Returns
// false, leaving value alone, for anything else or a value out of range.
bool TextToInt(const QString &text, int &value);
