// vCard 2.1, 3.0 and 4.0: reading (line unfolding, quoted-printable, charsets,
// escapes).
#include "exchange.h"

#include <QStringDecoder>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace exchange {

namespace {

// Whether `text` holds `what` (upper-case ASCII), without regard to case.
bool containsNoCase(QByteArrayView text, const char *what)
{
    const qsizetype n = qsizetype(std::strlen(what));
    for (qsizetype i = 0; i + n <= text.size(); ++i)
        if (qstrnicmp(text.data() + i, what, n) == 0)
            return true;
    return false;
}

// Whether a property's parameters (the text before the colon) name `what`.
bool headContains(QByteArrayView line, const char *what)
{
    const qsizetype colon = line.indexOf(':');
    return colon > 0 && containsNoCase(line.first(colon), what);
}

bool isQuotedPrintable(QByteArrayView line) { return headContains(line, "QUOTED-PRINTABLE"); }

bool isBase64Property(QByteArrayView line)
{
    return headContains(line, "BASE64") || headContains(line, "ENCODING=B");
}

bool isBase64Data(QByteArrayView line)
{
    if (line.isEmpty())
        return false;
    for (char c : line) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'
              || c == '=' || c == ' ' || c == '\t'))
            return false;
    }
    return true;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

QByteArray decodeQuotedPrintable(QByteArrayView in)
{
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '=') {
            const int hi = i + 1 < in.size() ? hexValue(in[i + 1]) : -1;
            const int lo = i + 2 < in.size() ? hexValue(in[i + 2]) : -1;
            if (hi >= 0 && lo >= 0) {
                out.append(char(hi * 16 + lo));
                i += 2;
                continue;
            }
            if (i + 1 == in.size())
                break; // a soft break at the very end
        }
        out.append(c);
    }
    return out;
}

QString unescape(const QString &s)
{
    if (!s.contains(QLatin1Char('\\')))
        return s;
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == QLatin1Char('\\') && i + 1 < s.size()) {
            const QChar d = s[i + 1];
            if (d == QLatin1Char('n') || d == QLatin1Char('N')) {
                out += QLatin1Char('\n');
                ++i;
                continue;
            }
            if (d == QLatin1Char('\\') || d == QLatin1Char(',') || d == QLatin1Char(';') || d == QLatin1Char(':')) {
                out += d;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// Splits at separators not escaped by a backslash; the pieces keep their escapes.
QStringList splitUnescaped(const QString &s, QChar sep)
{
    QStringList parts;
    qsizetype start = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == QLatin1Char('\\'))
            ++i;
        else if (c == sep) {
            parts << s.mid(start, i - start);
            start = i + 1;
        }
    }
    parts << s.mid(start);
    return parts;
}

QByteArrayView trimmedView(QByteArrayView v)
{
    while (!v.isEmpty() && std::isspace(uchar(v.front())))
        v = v.sliced(1);
    while (!v.isEmpty() && std::isspace(uchar(v.back())))
        v.chop(1);
    return v;
}

bool equalsNoCase(QByteArrayView v, const char *what)
{
    const qsizetype n = qsizetype(std::strlen(what));
    return v.size() == n && qstrnicmp(v.data(), what, n) == 0;
}

// Calls `f` with each piece of `s` between separators outside double quotes.
template<typename F>
void forEachParam(QByteArrayView s, F f)
{
    bool quoted = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == '"')
            quoted = !quoted;
        else if (s[i] == ';' && !quoted) {
            f(s.sliced(start, i - start));
            start = i + 1;
        }
    }
    f(s.sliced(start));
}

// The properties a contact is built from; the others are read but not kept.
enum class Name { Other, N, FN, ORG, URL, CATEGORIES, ADR, EMAIL, TEL, NOTE };

// The types a number or an address can carry that matter here.
namespace TypeBit {
enum : unsigned { Home = 1, Work = 2, Cell = 4, Fax = 8, Pager = 16, Pref = 32 };
}

unsigned typeBit(QByteArrayView t)
{
    static const struct {
        const char *name;
        unsigned bit;
    } known[] = {{"home", TypeBit::Home}, {"work", TypeBit::Work},   {"cell", TypeBit::Cell}, {"mobile", TypeBit::Cell},
                 {"fax", TypeBit::Fax},   {"pager", TypeBit::Pager}, {"pref", TypeBit::Pref}};
    for (const auto &k : known)
        if (equalsNoCase(t, k.name))
            return k.bit;
    return 0;
}

Name propertyName(QByteArrayView n)
{
    static const struct {
        const char *name;
        Name value;
    } known[] = {{"N", Name::N},     {"FN", Name::FN},       {"ORG", Name::ORG}, {"URL", Name::URL}, {"CATEGORIES", Name::CATEGORIES},
                 {"ADR", Name::ADR}, {"EMAIL", Name::EMAIL}, {"TEL", Name::TEL}, {"NOTE", Name::NOTE}};
    for (const auto &k : known)
        if (equalsNoCase(n, k.name))
            return k.value;
    return Name::Other;
}

struct Property {
    Name name = Name::Other;
    unsigned types = 0;
    int pref = 100;
    QString value; // decoded, escapes kept
};

struct Card {
    int line = 0;
    QString error;
    QList<Property> props;
};

// `reencoded`: the file was decoded as a whole and is now UTF-8, so a CHARSET
// applies only to the bytes of quoted-printable values. False when the line
// cannot be read; a property that no field needs is only checked.
bool parseProperty(QByteArrayView line, const char *defaultCodec, bool reencoded, Property &p)
{
    qsizetype colon = -1;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon <= 0)
        return false;
    const QByteArrayView head = line.first(colon);
    qsizetype end = 0;
    {
        bool q = false;
        while (end < head.size() && (head[end] != ';' || q)) {
            if (head[end] == '"')
                q = !q;
            ++end;
        }
    }
    QByteArrayView name = trimmedView(head.first(end));
    if (const qsizetype dot = name.lastIndexOf('.'); dot >= 0)
        name = name.sliced(dot + 1);
    if (name.isEmpty())
        return false;
    p.name = propertyName(name);
    if (p.name == Name::Other)
        return true;
    QByteArrayView encodingName, charset;
    if (end < head.size()) {
        forEachParam(head.sliced(end + 1), [&](QByteArrayView piece) {
            const QByteArrayView param = trimmedView(piece);
            const qsizetype eq = param.indexOf('=');
            if (eq < 0) {
                if (equalsNoCase(param, "QUOTED-PRINTABLE") || equalsNoCase(param, "BASE64") || equalsNoCase(param, "8BIT")
                    || equalsNoCase(param, "7BIT"))
                    encodingName = param;
                else
                    p.types |= typeBit(param);
                return;
            }
            const QByteArrayView key = trimmedView(param.first(eq));
            QByteArrayView val = trimmedView(param.sliced(eq + 1));
            if (equalsNoCase(key, "TYPE")) {
                qsizetype start = 0;
                for (qsizetype i = 0; i <= val.size(); ++i) {
                    if (i < val.size() && val[i] != ',')
                        continue;
                    QByteArrayView t = trimmedView(val.sliced(start, i - start));
                    if (t.startsWith('"'))
                        t = t.sliced(1);
                    if (t.endsWith('"'))
                        t.chop(1);
                    p.types |= typeBit(t);
                    start = i + 1;
                }
            } else if (equalsNoCase(key, "ENCODING")) {
                encodingName = val;
            } else if (equalsNoCase(key, "CHARSET")) {
                if (val.startsWith('"') && val.endsWith('"') && val.size() >= 2)
                    val = val.sliced(1, val.size() - 2);
                charset = val;
            } else if (equalsNoCase(key, "PREF")) {
                bool ok = false;
                const int v = val.toInt(&ok);
                if (ok)
                    p.pref = std::clamp(v, 1, 100);
            }
        });
    }
    if (p.types & TypeBit::Pref)
        p.pref = std::min(p.pref, 1);
    QByteArrayView raw = line.sliced(colon + 1);
    QByteArray decoded;
    const bool qp = equalsNoCase(encodingName, "QUOTED-PRINTABLE") || equalsNoCase(encodingName, "Q");
    if (qp) {
        decoded = decodeQuotedPrintable(raw);
        raw = decoded;
    } else if (equalsNoCase(encodingName, "BASE64") || equalsNoCase(encodingName, "B")) {
        raw = {}; // pictures and sounds are not kept
    }
    const char *codec = defaultCodec;
    const QByteArray charsetName = charset.toByteArray();
    if (!charset.isEmpty() && (qp || !reencoded) && QStringDecoder(charsetName.constData()).isValid())
        codec = charsetName.constData();
    if (std::strcmp(codec, "UTF-8") == 0) {
        p.value = QString::fromUtf8(raw);
    } else {
        QStringDecoder dec(codec, QStringDecoder::Flag::Stateless);
        p.value = dec.decode(raw);
    }
    return true;
}

const Property *preferred(const QList<const Property *> &list)
{
    const Property *best = nullptr;
    for (const Property *p : list)
        if (!best || p->pref < best->pref)
            best = p;
    return best;
}

// Splits "street\nmore" at its first line break.
void splitStreet(const QString &street, const QString &extended, ContactRecord &r)
{
    const QStringList lines = street.split(QLatin1Char('\n'));
    r[Address1] = lines.first().trimmed();
    QStringList rest;
    for (qsizetype i = 1; i < lines.size(); ++i)
        if (!lines[i].trimmed().isEmpty())
            rest << lines[i].trimmed();
    if (!extended.trimmed().isEmpty())
        rest << extended.trimmed();
    r[Address2] = rest.join(QStringLiteral(", "));
}

bool buildRecord(const Card &card, ContactRecord &r)
{
    r.line = card.line;
    const Property *n = nullptr, *fn = nullptr, *org = nullptr, *url = nullptr, *cat = nullptr;
    QList<const Property *> adrs, emails, tels;
    for (const Property &p : card.props) {
        if (p.name == Name::N && !n)
            n = &p;
        else if (p.name == Name::FN && !fn)
            fn = &p;
        else if (p.name == Name::ORG && !org)
            org = &p;
        else if (p.name == Name::URL && !url)
            url = &p;
        else if (p.name == Name::CATEGORIES && !cat)
            cat = &p;
        else if (p.name == Name::ADR)
            adrs << &p;
        else if (p.name == Name::EMAIL)
            emails << &p;
        else if (p.name == Name::TEL)
            tels << &p;
        else if (p.name == Name::NOTE) {
            const QString note = unescape(p.value).trimmed();
            if (!note.isEmpty())
                r.notes << note;
        }
    }
    if (org)
        r[BusinessName] = unescape(splitUnescaped(org->value, QLatin1Char(';')).first()).trimmed();
    if (n) {
        const QStringList c = splitUnescaped(n->value, QLatin1Char(';'));
        r[LastName] = unescape(c.value(0)).trimmed();
        r[FirstName] = unescape(c.value(1)).trimmed();
    }
    if (const Property *e = preferred(emails)) {
        QString mail = unescape(e->value).trimmed();
        if (mail.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
            mail = mail.mid(7);
        r[Email] = mail;
    }
    if ((!n || (r[LastName].isEmpty() && r[FirstName].isEmpty())) && fn) {
        // A card without a name is given the business or the address as its
        // formatted name: that is no person's name.
        const QString full = unescape(fn->value).simplified();
        if (!full.isEmpty() && full != r[BusinessName] && full.compare(r[Email], Qt::CaseInsensitive) != 0) {
            const qsizetype blank = full.lastIndexOf(QLatin1Char(' '));
            if (blank < 0) {
                r[LastName] = full;
            } else {
                r[FirstName] = full.left(blank);
                r[LastName] = full.mid(blank + 1);
            }
        }
    }
    if (const Property *a = preferred(adrs)) {
        const QStringList c = splitUnescaped(a->value, QLatin1Char(';'));
        splitStreet(unescape(c.value(2)), unescape(c.value(1)), r);
        r[City] = unescape(c.value(3)).trimmed();
        r[State] = unescape(c.value(4)).trimmed();
        r[PostalCode] = unescape(c.value(5)).trimmed();
    }
    if (url) {
        // An address is not escaped; some writers escape its separators all
        // the same. Any other backslash belongs to the address.
        QString web = url->value;
        for (qsizetype i = 0; i + 1 < web.size(); ++i) {
            if (web[i] == QLatin1Char('\\')
                && (web[i + 1] == QLatin1Char(',') || web[i + 1] == QLatin1Char(';') || web[i + 1] == QLatin1Char(':')))
                web.remove(i, 1);
        }
        r[Web] = web.trimmed();
    }
    if (cat)
        r[Category] = unescape(splitUnescaped(cat->value, QLatin1Char(',')).first()).trimmed();
    // Preferred numbers first, so they take their slot before the others.
    std::stable_sort(tels.begin(), tels.end(),
                     [](const Property *a, const Property *b) { return a->pref < b->pref; });
    for (const Property *t : tels) {
        QString number = unescape(t->value).trimmed();
        if (number.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive))
            number = number.mid(4);
        if (number.isEmpty())
            continue;
        const unsigned ty = t->types;
        Field slot = FieldCount;
        if (ty & TypeBit::Fax)
            slot = Fax;
        else if (ty & TypeBit::Pager)
            slot = Pager;
        else if (ty & TypeBit::Cell)
            slot = Cell;
        else if (ty & TypeBit::Home)
            slot = Home;
        else if (ty & TypeBit::Work)
            slot = Work;
        if (slot != FieldCount && r[slot].isEmpty()) {
            r[slot] = number;
            continue;
        }
        for (Field f : {Home, Work, Cell})
            if (r[f].isEmpty()) {
                r[f] = number;
                break;
            }
    }
    return !r.isEmpty();
}

bool lineIs(QByteArrayView line, const char *what)
{
    const char *b = line.constData(), *e = b + line.size();
    while (b < e && (*b == ' ' || *b == '\t'))
        ++b;
    while (e > b && (e[-1] == ' ' || e[-1] == '\t'))
        --e;
    const qsizetype n = qsizetype(std::strlen(what));
    return e - b == n && qstrnicmp(b, what, n) == 0;
}

} // namespace

QList<Skipped> readVCard(const QByteArray &input, const QString &encoding, const RecordSink &sink)
{
    QByteArray data;
    const char *codec = "UTF-8";
    bool reencoded = false;
    const bool utf16 = input.startsWith("\xFF\xFE") || input.startsWith("\xFE\xFF")
                       || input.left(4096).contains('\0');
    if (!encoding.isEmpty() || utf16) {
        data = decodeText(input, encoding).toUtf8();
        reencoded = true;
    } else {
        data = input.startsWith("\xEF\xBB\xBF") ? input.mid(3) : input;
        if (!QByteArrayView(data).isValidUtf8())
            codec = "windows-1252";
    }

    QList<Skipped> skipped;
    bool inCard = false;
    Card card;
    // One logical line: folded lines joined, quoted-printable soft breaks joined.
    auto take = [&](QByteArrayView text, int line) {
        if (lineIs(text, "BEGIN:VCARD")) {
            if (inCard)
                skipped.append({card.line, QStringLiteral("the card has no END:VCARD")});
            inCard = true;
            card = Card();
            card.line = line;
            return;
        }
        if (!inCard)
            return; // blank lines and anything between cards
        if (lineIs(text, "END:VCARD")) {
            inCard = false;
            ContactRecord r;
            if (!card.error.isEmpty())
                skipped.append({card.line, card.error});
            else if (!buildRecord(card, r))
                skipped.append({card.line, QStringLiteral("the card holds no contact data")});
            else
                sink(std::move(r));
            return;
        }
        if (trimmedView(text).isEmpty() || !card.error.isEmpty())
            return;
        Property p;
        if (!parseProperty(text, codec, reencoded, p))
            card.error = QStringLiteral("line %1 cannot be read").arg(line);
        else if (p.name != Name::Other)
            card.props.append(std::move(p));
    };

    QByteArrayView current; // the logical line, while nothing was joined to it
    QByteArray joined;      // the logical line, once something was
    bool owned = false, have = false, version21 = false;
    bool qpJoined = false; // a soft break was joined: the line is quoted-printable
    bool b64Joined = false; // an unindented base64 line was taken: the line is base64
    int currentLine = 0;
    auto text = [&]() -> QByteArrayView { return owned ? QByteArrayView(joined) : current; };
    auto join = [&](QByteArrayView more) {
        if (!owned) {
            joined = current.toByteArray();
            owned = true;
        }
        joined.append(more);
    };
    auto physical = [&](QByteArrayView pl, int line) {
        if (have) {
            if (!pl.isEmpty() && (pl[0] == ' ' || pl[0] == '\t')) {
                join(version21 ? pl : pl.sliced(1));
                return;
            }
            // Asked once per logical line: the scan of its head would make a
            // line of many soft breaks take quadratic time.
            if (text().endsWith('=') && (qpJoined || isQuotedPrintable(text()))) {
                if (!owned)
                    join({});
                joined.chop(1);
                joined.append(pl);
                qpJoined = true;
                return;
            }
            // Some 2.1 writers leave the lines of a base64 value (a photo)
            // unindented: a line of nothing but base64 characters after such
            // a property is part of it. The value is not kept, so the line
            // is dropped.
            if (isBase64Data(pl) && (b64Joined || isBase64Property(text()))) {
                b64Joined = true;
                return;
            }
            take(text(), currentLine);
        }
        if (lineIs(pl, "BEGIN:VCARD"))
            version21 = false;
        else if (lineIs(pl, "VERSION:2.1"))
            version21 = true;
        current = pl;
        owned = qpJoined = b64Joined = false;
        have = true;
        currentLine = line;
    };
    const char *p = data.constData();
    const qsizetype n = data.size();
    int line = 1;
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char c = p[i];
        if (c != '\r' && c != '\n')
            continue;
        physical(QByteArrayView(p + start, i - start), line);
        if (c == '\r' && i + 1 < n && p[i + 1] == '\n')
            ++i;
        start = i + 1;
        ++line;
    }
    if (start < n)
        physical(QByteArrayView(p + start, n - start), line);
    if (have)
        take(text(), currentLine);
    if (inCard)
        skipped.append({card.line, QStringLiteral("the card has no END:VCARD")});
    return skipped;
}

} // namespace exchange
