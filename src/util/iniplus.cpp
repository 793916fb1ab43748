#include "util/iniplus.h"

#include "util/fontvalue.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStringDecoder>

#include <algorithm>
#include <iterator>
#include <optional>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

IniWriteError::IniWriteError(const QString &message) : std::runtime_error(message.toStdString()) {}

namespace {

// A settings file is small; anything larger is not one and is not read.
constexpr qint64 kMaxFileSize = 4 * 1024 * 1024;

// How the file's bytes make text. Byte files hold UTF-8 or, line by line
// where a line is no valid UTF-8, Windows-1252 (older files).
enum class Codec { Bytes, Utf16LE, Utf16BE };

// One line of the file. A line the program does not change is written back
// with exactly the bytes it was read with.
struct Line {
    QString text;         // the line as text, without its line end
    QByteArray raw;       // its bytes as read, without the line end
    QByteArray eol;       // its line end as read; empty for a last line without one
    bool changed = false; // new or rewritten: written from text
};

// The file as a list of lines, plus what is needed to write it back alike.
struct IniDoc {
    QList<Line> lines;
    Codec codec = Codec::Bytes;
    QByteArray bom;
    QString eol = QStringLiteral("\n"); // line end of new lines: the file's first one
    bool windows1252 = false;           // new lines of a byte file in Windows-1252 rather than UTF-8
};

// Windows-1252 at 0x80-0x9F; the five unassigned bytes keep their Latin-1 value.
constexpr char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QString fromWindows1252(const QByteArray &bytes)
{
    QString out(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const uchar b = uchar(bytes[i]);
        out[i] = QChar(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t(b));
    }
    return out;
}

// False when some character has no Windows-1252 byte.
bool toWindows1252(const QString &text, QByteArray &out)
{
    out.resize(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out[i] = char(c);
            continue;
        }
        const char16_t *hit = std::find(std::begin(kCp1252High), std::end(kCp1252High), c);
        if (hit == std::end(kCp1252High))
            return false;
        out[i] = char(0x80 + (hit - std::begin(kCp1252High)));
    }
    return true;
}

bool isAscii(const QByteArray &bytes)
{
    return std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return uchar(c) < 0x80; });
}

// UTF-16 without a byte-order mark shows in its zero bytes: the high bytes of
// ASCII characters, on odd offsets for little-endian, even ones for big-endian.
// The brackets, "=" and line ends alone make them a good part of the
// characters; a few stray zero bytes in a byte file are damage, not UTF-16.
Codec guessCodec(const QByteArray &bytes)
{
    qsizetype even = 0, odd = 0;
    const qsizetype n = std::min<qsizetype>(bytes.size(), 64 * 1024);
    for (qsizetype i = 0; i < n; ++i) {
        if (bytes[i] == 0)
            ++(i % 2 ? odd : even);
    }
    // At least one character in four with a zero high byte.
    const qsizetype enough = n / 8;
    if (odd > 2 * even && odd >= enough)
        return Codec::Utf16LE;
    if (even > 2 * odd && even >= enough)
        return Codec::Utf16BE;
    return Codec::Bytes;
}

QString decode(const IniDoc &doc, const QByteArray &raw, bool &utf8, bool &legacy)
{
    constexpr auto flags = QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom;
    if (doc.codec != Codec::Bytes) {
        QStringDecoder d(doc.codec == Codec::Utf16LE ? QStringConverter::Utf16LE : QStringConverter::Utf16BE, flags);
        return d.decode(raw);
    }
    if (isAscii(raw))
        return QString::fromLatin1(raw);
    QStringDecoder d(QStringConverter::Utf8, flags);
    QString text = d.decode(raw);
    if (!d.hasError()) {
        utf8 = true;
        return text;
    }
    legacy = true;
    return fromWindows1252(raw);
}

QByteArray encode(const IniDoc &doc, const QString &text)
{
    switch (doc.codec) {
    case Codec::Utf16LE:
    case Codec::Utf16BE: {
        QByteArray out;
        out.reserve(text.size() * 2);
        const bool be = doc.codec == Codec::Utf16BE;
        for (const QChar c : text) {
            const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
            out += be ? hi : lo;
            out += be ? lo : hi;
        }
        return out;
    }
    case Codec::Bytes:
        break;
    }
    QByteArray legacy;
    if (doc.windows1252 && toWindows1252(text, legacy))
        return legacy;
    return text.toUtf8();
}

IniDoc parse(const QByteArray &bytes)
{
    IniDoc doc;
#ifdef Q_OS_WIN
    doc.eol = QStringLiteral("\r\n");
#endif
    qsizetype pos = 0;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        doc.bom = bytes.left(3);
    } else if (bytes.startsWith("\xFF\xFE")) {
        doc.bom = bytes.left(2);
        doc.codec = Codec::Utf16LE;
    } else if (bytes.startsWith("\xFE\xFF")) {
        doc.bom = bytes.left(2);
        doc.codec = Codec::Utf16BE;
    } else {
        doc.codec = guessCodec(bytes);
    }
    pos = doc.bom.size();

    // Lines end in CR LF, LF or a lone CR; in UTF-16 these are 2-byte units.
    const int unit = doc.codec == Codec::Bytes ? 1 : 2;
    const auto at = [&](qsizetype i) -> char16_t {
        if (i + unit > bytes.size())
            return 0xFFFF;
        if (unit == 1)
            return uchar(bytes[i]);
        const char16_t a = uchar(bytes[i]), b = uchar(bytes[i + 1]);
        return doc.codec == Codec::Utf16LE ? char16_t(a | (b << 8)) : char16_t((a << 8) | b);
    };
    bool firstEol = true, utf8 = false, legacy = false;
    while (pos < bytes.size()) {
        qsizetype end = pos;
        while (end < bytes.size() && at(end) != u'\r' && at(end) != u'\n')
            end += unit;
        end = std::min(end, bytes.size());
        Line line;
        line.raw = bytes.mid(pos, end - pos);
        line.text = decode(doc, line.raw, utf8, legacy);
        qsizetype next = end;
        if (next < bytes.size()) {
            next += unit;
            if (at(end) == u'\r' && at(next) == u'\n')
                next += unit;
            line.eol = bytes.mid(end, next - end);
            if (firstEol) {
                doc.eol = QString::fromLatin1(at(end) == u'\n' ? "\n" : next - end > unit ? "\r\n" : "\r");
                firstEol = false;
            }
        }
        doc.lines.append(std::move(line));
        pos = next;
    }
    doc.windows1252 = legacy && !utf8;
    return doc;
}

bool isComment(const QString &trimmed)
{
    return trimmed.startsWith(QLatin1Char(';'));
}

// The section name of a "[name]" line, or nullopt for any other line.
std::optional<QString> sectionOf(const Line &line)
{
    const QString t = line.text.trimmed();
    if (!t.startsWith(QLatin1Char('[')))
        return std::nullopt;
    const qsizetype close = t.indexOf(QLatin1Char(']'));
    if (close < 0)
        return std::nullopt;
    return t.mid(1, close - 1).trimmed();
}

// The key of a "key=value" line, or nullopt.
std::optional<QString> keyOf(const Line &line)
{
    const QString t = line.text.trimmed();
    if (t.isEmpty() || isComment(t) || t.startsWith(QLatin1Char('[')))
        return std::nullopt;
    const qsizetype eq = line.text.indexOf(QLatin1Char('='));
    if (eq < 0)
        return std::nullopt;
    QString key = line.text.left(eq).trimmed();
    if (key.isEmpty())
        return std::nullopt;
    return key;
}

QString valueOf(const Line &line)
{
    return line.text.mid(line.text.indexOf(QLatin1Char('=')) + 1);
}

bool same(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Lines [begin, end) of one section's body.
struct Range {
    qsizetype header = -1;
    qsizetype begin = 0;
    qsizetype end = 0;
};

std::optional<Range> findSection(const QList<Line> &lines, const QString &section, qsizetype from = 0)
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

qsizetype findKey(const QList<Line> &lines, const Range &r, const QString &key)
{
    for (qsizetype i = r.begin; i < r.end; ++i) {
        const auto k = keyOf(lines[i]);
        if (k && same(*k, key))
            return i;
    }
    return -1;
}

// A line the program writes, in the file's encoding and with its line end.
Line newLine(const IniDoc &doc, const QString &text)
{
    Line l;
    l.text = text;
    l.changed = true;
    l.eol = encode(doc, doc.eol);
    return l;
}

[[noreturn]] void failWrite(const QString &fileName)
{
    throw IniWriteError(QStringLiteral("Unable to write to ") + fileName);
}

enum class FileState { Missing, Read, Unusable };

// Reads the settings file's bytes. Only a regular file of at most
// kMaxFileSize bytes is read: a pipe or a device would block the start or
// never end.
FileState readFile(const QString &fileName, QByteArray &bytes)
{
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(fileName);
    struct stat st = {};
    if (::stat(path.constData(), &st) != 0)
        return errno == ENOENT ? FileState::Missing : FileState::Unusable;
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxFileSize)
        return FileState::Unusable;
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? FileState::Missing : FileState::Unusable;
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    // Checked again on what was opened: the name may have changed meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return FileState::Unusable;
    QByteArray buffer(kMaxFileSize + 1, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + got, size_t(buffer.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return FileState::Unusable;
        if (n == 0)
            break;
        got += n;
    }
    if (got > kMaxFileSize)
        return FileState::Unusable;
    buffer.truncate(got);
    bytes = std::move(buffer);
    return FileState::Read;
#else
    const QFileInfo fi(fileName);
    if (!fi.exists())
        return FileState::Missing;
    if (!fi.isFile() || fi.size() > kMaxFileSize)
        return FileState::Unusable;
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return FileState::Unusable;
    bytes = f.read(kMaxFileSize + 1);
    return bytes.size() > kMaxFileSize ? FileState::Unusable : FileState::Read;
#endif
}

// For reading: a file that is missing or cannot be read counts as empty.
IniDoc loadForRead(const QString &fileName)
{
    QByteArray bytes;
    if (readFile(fileName, bytes) != FileState::Read)
        return parse({});
    return parse(bytes);
}

// For writing: an existing file that cannot be read would be lost by the
// rewrite, so that is a write failure.
IniDoc loadForWrite(const QString &fileName)
{
    QByteArray bytes;
    switch (readFile(fileName, bytes)) {
    case FileState::Missing:
        return parse({});
    case FileState::Unusable:
        failWrite(fileName);
    case FileState::Read:
        break;
    }
    return parse(bytes);
}

bool isReadOnly(const QFileInfo &fi)
{
    constexpr auto anyWrite = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    // The permission bits count too: the superuser may write anything, but a
    // file marked read-only stays unchanged.
    return !fi.isWritable() || !(fi.permissions() & anyWrite);
}

QByteArray serialize(const IniDoc &doc)
{
    QByteArray out = doc.bom;
    for (qsizetype i = 0; i < doc.lines.size(); ++i) {
        const Line &l = doc.lines[i];
        out += l.changed ? encode(doc, l.text) : l.raw;
        // A last line without a line end gets one when lines follow it now.
        out += l.eol.isEmpty() && i + 1 < doc.lines.size() ? encode(doc, doc.eol) : l.eol;
    }
    return out;
}

void save(const QString &fileName, const IniDoc &doc)
{
    const QFileInfo fi(fileName);
    if (fi.exists() && isReadOnly(fi))
        failWrite(fileName);
    const QByteArray out = serialize(doc);
    // Through a temporary file and a rename, so that a crash leaves the old
    // file or the new one.
    QSaveFile f(fileName);
    if (f.open(QIODevice::WriteOnly)) {
        if (f.write(out) != out.size()) {
            f.cancelWriting();
            failWrite(fileName);
        }
        if (!f.commit())
            failWrite(fileName);
        return;
    }
    // No file can be made beside it (a folder without write permission):
    // the file itself is rewritten in place, its new text first and the
    // length after, so that it is never shorter than either text meanwhile.
    QFile direct(fileName);
    if (!direct.open(QIODevice::ReadWrite))
        failWrite(fileName);
    if (direct.write(out) != out.size() || !direct.resize(out.size()) || !direct.flush())
        failWrite(fileName);
#ifdef Q_OS_UNIX
    if (::fsync(direct.handle()) != 0)
        failWrite(fileName);
#endif
}

bool hasLineBreak(const QString &s)
{
    return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r'));
}

void checkName(const QString &section, const QString &key)
{
    if (hasLineBreak(section) || section.contains(QLatin1Char(']')))
        throw std::invalid_argument("Invalid settings section name: " + section.toStdString());
    if (key.trimmed().isEmpty() || hasLineBreak(key) || key.contains(QLatin1Char('=')) ||
        key.trimmed().startsWith(QLatin1Char(';')) || key.trimmed().startsWith(QLatin1Char('[')))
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
    } else if (i + 1 < s.size() && s[i] == QLatin1Char('0') &&
               (s[i + 1] == QLatin1Char('x') || s[i + 1] == QLatin1Char('X'))) {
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

TIniPlus::TIniPlus(const QString &fileName) : fileName_(fileName) {}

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
    QList<Line> &lines = doc.lines;
    if (const auto r = findSection(lines, section)) {
        const qsizetype at = findKey(lines, *r, key);
        if (at >= 0) {
            Line &l = lines[at];
            l.text = *keyOf(l) + QLatin1Char('=') + value;
            l.changed = true;
        } else {
            qsizetype insertAt = r->begin;
            for (qsizetype i = r->begin; i < r->end; ++i) {
                if (keyOf(lines[i]))
                    insertAt = i + 1;
            }
            lines.insert(insertAt, newLine(doc, key.trimmed() + QLatin1Char('=') + value));
        }
    } else {
        if (!lines.isEmpty() && !lines.last().text.trimmed().isEmpty())
            lines.append(newLine(doc, QString()));
        lines.append(newLine(doc, QLatin1Char('[') + section.trimmed() + QLatin1Char(']')));
        lines.append(newLine(doc, key.trimmed() + QLatin1Char('=') + value));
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
