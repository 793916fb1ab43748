#include "util/iniplus.h"

#include "util/fontvalue.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>
#include <optional>

IniWriteError::IniWriteError(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

namespace {

// The file as a list of lines, plus what is needed to write it back alike.
struct IniDoc {
    QStringList lines;
    bool crlf = false;
    bool bom = false;
};

bool isComment(const QString &trimmed) { return trimmed.startsWith(QLatin1Char(';')); }

// The section name of a "[name]" line, or nullopt for any other line.
std::optional<QString> sectionOf(const QString &line)
{
    const QString t = line.trimmed();
    if (!t.startsWith(QLatin1Char('[')))
        return std::nullopt;
    const qsizetype close = t.indexOf(QLatin1Char(']'));
    if (close < 0)
        return std::nullopt;
    return t.mid(1, close - 1).trimmed();
}

// The key of a "key=value" line, or nullopt.
std::optional<QString> keyOf(const QString &line)
{
    const QString t = line.trimmed();
    if (t.isEmpty() || isComment(t) || t.startsWith(QLatin1Char('[')))
        return std::nullopt;
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0)
        return std::nullopt;
    QString key = line.left(eq).trimmed();
    if (key.isEmpty())
        return std::nullopt;
    return key;
}

QString valueOf(const QString &line) { return line.mid(line.indexOf(QLatin1Char('=')) + 1); }

bool same(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Lines [begin, end) of one section's body.
struct Range {
    qsizetype header = -1;
    qsizetype begin = 0;
    qsizetype end = 0;
};

std::optional<Range> findSection(const QStringList &lines, const QString &section, qsizetype from = 0)
{
    for (qsizetype i = from; i < lines.size(); ++i) {
        const auto name = sectionOf(lines[i]);
        if (!name || !same(*name, section))
            continue;
        Range r;
        r.header = i;
        r.begin = i + 1;
        r.end = r.begin;
        while (r.end < lines.size() && !sectionOf(lines[r.end]))
            ++r.end;
        return r;
    }
    return std::nullopt;
}

qsizetype findKey(const QStringList &lines, const Range &r, const QString &key)
{
    for (qsizetype i = r.begin; i < r.end; ++i) {
        const auto k = keyOf(lines[i]);
        if (k && same(*k, key))
            return i;
    }
    return -1;
}

IniDoc parse(const QByteArray &raw)
{
    IniDoc doc;
    QByteArray bytes = raw;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        doc.bom = true;
        bytes.remove(0, 3);
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(bytes);
    if (utf8.hasError()) // an older file in a single-byte code page
        text = QString::fromLatin1(bytes);
    doc.crlf = text.contains(QLatin1String("\r\n"));
    doc.lines = text.split(QLatin1Char('\n'));
    for (QString &l : doc.lines) {
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    }
    if (!doc.lines.isEmpty() && doc.lines.last().isEmpty())
        doc.lines.removeLast();
    return doc;
}

[[noreturn]] void failWrite(const QString &fileName)
{
    throw IniWriteError(QStringLiteral("Unable to write to ") + fileName);
}

// For reading: a file that is missing or cannot be read counts as empty.
IniDoc loadForRead(const QString &fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return parse(f.readAll());
}

// For writing: an existing file that cannot be read would be lost by the
// rewrite, so that is a write failure.
IniDoc loadForWrite(const QString &fileName)
{
    QFile f(fileName);
    if (!f.exists()) {
        IniDoc doc;
#ifdef Q_OS_WIN
        doc.crlf = true;
#endif
        return doc;
    }
    if (!f.open(QIODevice::ReadOnly))
        failWrite(fileName);
    return parse(f.readAll());
}

bool isReadOnly(const QFileInfo &fi)
{
    constexpr auto anyWrite = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    // The permission bits count too: the superuser may write anything, but a
    // file marked read-only stays unchanged.
    return !fi.isWritable() || !(fi.permissions() & anyWrite);
}

void save(const QString &fileName, const IniDoc &doc)
{
    const QFileInfo fi(fileName);
    if (fi.exists() && isReadOnly(fi))
        failWrite(fileName);
    const QString eol = doc.crlf ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QByteArray out;
    if (doc.bom)
        out = "\xEF\xBB\xBF";
    for (const QString &l : doc.lines) {
        out += l.toUtf8();
        out += eol.toLatin1();
    }
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly))
        failWrite(fileName);
    if (f.write(out) != out.size()) {
        f.cancelWriting();
        failWrite(fileName);
    }
    if (!f.commit())
        failWrite(fileName);
}

bool hasLineBreak(const QString &s)
{
    return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r'));
}

void checkName(const QString &section, const QString &key)
{
    if (hasLineBreak(section) || section.contains(QLatin1Char(']')))
        throw std::invalid_argument("Invalid settings section name: " + section.toStdString());
    if (key.trimmed().isEmpty() || hasLineBreak(key) || key.contains(QLatin1Char('='))
        || key.trimmed().startsWith(QLatin1Char(';')) || key.trimmed().startsWith(QLatin1Char('[')))
        throw std::invalid_argument("Invalid settings key: " + key.toStdString());
}

std::optional<QString> lookup(const QString &fileName, const QString &section, const QString &key)
{
    const IniDoc doc = loadForRead(fileName);
    const auto r = findSection(doc.lines, section);
    if (!r)
        return std::nullopt;
    const qsizetype i = findKey(doc.lines, *r, key);
    if (i < 0)
        return std::nullopt;
    return valueOf(doc.lines[i]);
}

} // namespace

bool TextToInt(const QString &text, int &value)
{
    const QString s = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == QLatin1Char('-') || s[i] == QLatin1Char('+'))) {
        negative = s[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i < s.size() && s[i] == QLatin1Char('$')) {
        base = 16;
        i += 1;
    } else if (i + 1 < s.size() && s[i] == QLatin1Char('0')
               && (s[i + 1] == QLatin1Char('x') || s[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    if (i >= s.size())
        return false;
    const quint64 limit = base == 16 ? 0xFFFFFFFFull : (negative ? 2147483648ull : 2147483647ull);
    quint64 n = 0;
    for (; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = 10 + (c - u'a');
        else if (c >= u'A' && c <= u'F')
            digit = 10 + (c - u'A');
        if (digit < 0 || digit >= base)
            return false;
        n = n * base + quint64(digit);
        if (n > limit)
            return false;
    }
    // Hexadecimal is a 32-bit pattern, decimal a signed value.
    const quint32 bits = quint32(negative ? (~n + 1) : n);
    value = int(bits);
    return true;
}

TIniPlus::TIniPlus(const QString &fileName)
    : fileName_(fileName)
{
}

QString TIniPlus::ReadString(const QString &section, const QString &key, const QString &def) const
{
    return lookup(fileName_, section, key).value_or(def);
}

int TIniPlus::ReadInteger(const QString &section, const QString &key, int def) const
{
    const auto text = lookup(fileName_, section, key);
    int value = def;
    if (text && TextToInt(*text, value))
        return value;
    return def;
}

bool TIniPlus::ReadBool(const QString &section, const QString &key, bool def) const
{
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool TIniPlus::ValueExists(const QString &section, const QString &key) const
{
    return lookup(fileName_, section, key).has_value();
}

bool TIniPlus::SectionExists(const QString &section) const
{
    return findSection(loadForRead(fileName_).lines, section).has_value();
}

QStringList TIniPlus::ReadSection(const QString &section) const
{
    QStringList keys;
    for (const auto &kv : ReadSectionValues(section))
        keys << kv.first;
    return keys;
}

QList<QPair<QString, QString>> TIniPlus::ReadSectionValues(const QString &section) const
{
    QList<QPair<QString, QString>> out;
    const IniDoc doc = loadForRead(fileName_);
    const auto r = findSection(doc.lines, section);
    if (!r)
        return out;
    for (qsizetype i = r->begin; i < r->end; ++i) {
        const auto k = keyOf(doc.lines[i]);
        if (!k)
            continue;
        const bool seen = std::any_of(out.cbegin(), out.cend(), [&](const auto &kv) { return same(kv.first, *k); });
        if (!seen)
            out.append({*k, valueOf(doc.lines[i])});
    }
    return out;
}

void TIniPlus::WriteString(const QString &section, const QString &key, const QString &value)
{
    checkName(section, key);
    if (hasLineBreak(value))
        throw std::invalid_argument("A settings value cannot hold a line break: " + key.toStdString());
    IniDoc doc = loadForWrite(fileName_);
    QStringList &lines = doc.lines;
    if (const auto r = findSection(lines, section)) {
        const qsizetype at = findKey(lines, *r, key);
        if (at >= 0) {
            lines[at] = *keyOf(lines[at]) + QLatin1Char('=') + value;
        } else {
            qsizetype insertAt = r->begin;
            for (qsizetype i = r->begin; i < r->end; ++i) {
                if (keyOf(lines[i]))
                    insertAt = i + 1;
            }
            lines.insert(insertAt, key.trimmed() + QLatin1Char('=') + value);
        }
    } else {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines.append(QString());
        lines.append(QLatin1Char('[') + section.trimmed() + QLatin1Char(']'));
        lines.append(key.trimmed() + QLatin1Char('=') + value);
    }
    save(fileName_, doc);
}

void TIniPlus::WriteInteger(const QString &section, const QString &key, int value)
{
    WriteString(section, key, QString::number(value));
}

void TIniPlus::WriteBool(const QString &section, const QString &key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniPlus::EraseSection(const QString &section)
{
    if (!findSection(loadForRead(fileName_).lines, section))
        return;
    IniDoc doc = loadForWrite(fileName_);
    bool erased = false;
    while (const auto r = findSection(doc.lines, section)) {
        doc.lines.remove(r->header, r->end - r->header);
        erased = true;
    }
    if (erased)
        save(fileName_, doc);
}

void TIniPlus::DeleteKey(const QString &section, const QString &key)
{
    if (!lookup(fileName_, section, key))
        return;
    IniDoc doc = loadForWrite(fileName_);
    const auto r = findSection(doc.lines, section);
    if (!r)
        return;
    const qsizetype at = findKey(doc.lines, *r, key);
    if (at < 0)
        return;
    doc.lines.removeAt(at);
    save(fileName_, doc);
}

void TIniPlus::ReadFont(const QString &section, const QString &key, QFont &font, quint32 &color) const
{
    if (const auto text = lookup(fileName_, section, key))
        fontvalue::StringToFont(*text, font, color);
}

void TIniPlus::WriteFont(const QString &section, const QString &key, const QFont &font, quint32 color)
{
    WriteString(section, key, fontvalue::FontToString(font, color));
}
