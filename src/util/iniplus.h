#pragma once
// The settings file: a small INI reader and writer. Sections and keys match
// without regard to case; the file is read for every read and rewritten (by
// atomic replace) for every write, so it is never held open. A missing file or
// key gives the caller's default.
#include <QFont>
#include <QString>
#include <QStringList>
#include <stdexcept>

class IniWriteError : public std::runtime_error {
public:
    explicit IniWriteError(const QString &message);
};

class TIniPlus {
public:
    explicit TIniPlus(const QString &fileName);
    QString fileName() const { return fileName_; }

    QString ReadString(const QString &section, const QString &key, const QString &def) const;
    int ReadInteger(const QString &section, const QString &key, int def) const;  // decimal, "$" or "0x" hex
    bool ReadBool(const QString &section, const QString &key, bool def) const;   // any non-zero integer is true
    bool ValueExists(const QString &section, const QString &key) const;
    bool SectionExists(const QString &section) const;
    QStringList ReadSection(const QString &section) const; // keys in file order
    // key=value pairs of a section, in file order
    QList<QPair<QString, QString>> ReadSectionValues(const QString &section) const;

    // Every write reaches the file at once; failure throws IniWriteError with
    // "Unable to write to <file name>".
    void WriteString(const QString &section, const QString &key, const QString &value);
    void WriteInteger(const QString &section, const QString &key, int value);
    void WriteBool(const QString &section, const QString &key, bool value);
    void EraseSection(const QString &section);

    // Font values: "Face,size,BIUS,colour" (see fontvalue.h). The colour is a
    // 32-bit colour value: RGB with red in the low byte, or a system colour.
    void ReadFont(const QString &section, const QString &key, QFont &font, quint32 &color) const;
    void WriteFont(const QString &section, const QString &key, const QFont &font, quint32 color);

private:
    QString fileName_;
};
