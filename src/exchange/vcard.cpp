// vCard 2.1, 3.0 and 4.0: reading (line unfolding, quoted-printable, charsets,
// escapes).
#include "exchange.h"
#include "vcardsource.h"

#include <QStringDecoder>
#include <QVarLengthArray>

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

bool isQuotedPrintable(QByteArrayView line)
{
    return headContains(line, "QUOTED-PRINTABLE");
}

bool isBase64Property(QByteArrayView line)
{
    return headContains(line, "BASE64") || headContains(line, "ENCODING=B");
}

bool isBase64Data(QByteArrayView line)
{
    if (line.isEmpty())
        return false;
    for (char c : line) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
              c == '=' || c == ' ' || c == '\t'))
            return false;
    }
    return true;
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

// Escapes taken out in place (a value handed over is not copied).
QString unescape(QString s)
{
    const qsizetype first = s.indexOf(QLatin1Char('\\'));
    if (first < 0)
        return s;
    QChar *d = s.data();
    const qsizetype n = s.size();
    qsizetype o = first;
    for (qsizetype i = first; i < n; ++i) {
        const QChar c = d[i];
        if (c == QLatin1Char('\\') && i + 1 < n) {
            const QChar e = d[i + 1];
            if (e == QLatin1Char('n') || e == QLatin1Char('N')) {
                d[o++] = QLatin1Char('\n');
                ++i;
                continue;
            }
            if (e == QLatin1Char('\\') || e == QLatin1Char(',') || e == QLatin1Char(';') || e == QLatin1Char(':')) {
                d[o++] = e;
                ++i;
                continue;
            }
        }
        d[o++] = c;
    }
    s.truncate(o);
    return s;
}

// The pieces of a value between separators not escaped by a backslash; the
// pieces keep their escapes and point into the value.
class Pieces {
public:
    Pieces(QStringView s, QChar sep)
    {
        qsizetype start = 0;
        for (qsizetype i = 0; i < s.size(); ++i) {
            const QChar c = s[i];
            if (c == QLatin1Char('\\'))
                ++i;
            else if (c == sep) {
                parts_.append(s.sliced(start, i - start));
                start = i + 1;
            }
        }
        parts_.append(s.sliced(start));
    }
    // The piece as a text of its own, escapes taken out; empty past the end.
    QString operator[](qsizetype i) const { return i < parts_.size() ? unescape(parts_[i].toString()) : QString(); }

private:
    QVarLengthArray<QStringView, 8> parts_;
};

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
template <typename F> void forEachParam(QByteArrayView s, F f)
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

// The types a number or an address can carry that matter here: the
// telephone types and "pref".
constexpr unsigned kPrefBit = 1u << 16;

unsigned typeBit(QByteArrayView t)
{
    if (equalsNoCase(t, "pref"))
        return kPrefBit;
    if (t.isEmpty() || t.size() > 16)
        return 0;
    return phoneTypeBit(QString::fromLatin1(t));
}

Name propertyName(QByteArrayView n)
{
    static constexpr struct {
        QByteArrayView name;
        Name value;
    } known[] = {{"N", Name::N},
                 {"FN", Name::FN},
                 {"ORG", Name::ORG},
                 {"URL", Name::URL},
                 {"CATEGORIES", Name::CATEGORIES},
                 {"ADR", Name::ADR},
                 {"EMAIL", Name::EMAIL},
                 {"TEL", Name::TEL},
                 {"NOTE", Name::NOTE}};
    for (const auto &k : known)
        if (n.size() == k.name.size() && qstrnicmp(n.data(), k.name.data(), n.size()) == 0)
            return k.value;
    return Name::Other;
}

struct Property {
    Name name = Name::Other;
    int line = 0; // the physical line it starts on
    unsigned types = 0;
    int pref = 100;
    int address1Lines = 0; // lines of an ADR's street that are the first address line; 0 for one
    QString value;         // decoded, escapes kept
};

struct Card {
    int line = 0;
    QList<int> badLines; // lines that could not be read, left out
    QList<Property> props;
};

bool isUtf16Or32(const QString &encoding)
{
    return encoding.startsWith(QLatin1String("UTF-16"), Qt::CaseInsensitive) ||
           encoding.startsWith(QLatin1String("UTF-32"), Qt::CaseInsensitive) ||
           encoding.startsWith(QLatin1String("UTF16"), Qt::CaseInsensitive) ||
           encoding.startsWith(QLatin1String("UTF32"), Qt::CaseInsensitive);
}

// A line break written as a lone carriage return inside a value (the file's
// lines end otherwise) is a line break of the value.
void loneCarriageReturns(QString &value)
{
    for (qsizetype i = value.indexOf(QLatin1Char('\r')); i >= 0; i = value.indexOf(QLatin1Char('\r'), i + 1))
        if (i + 1 >= value.size() || value[i + 1] != QLatin1Char('\n'))
            value[i] = QLatin1Char('\n');
}

// `reencoded`: the file was decoded as a whole and is now UTF-8, so a CHARSET
// applies only to the bytes of quoted-printable values. Quoted-printable bytes
// without a CHARSET are UTF-8 when they are valid UTF-8, else `qpCodec` (the
// file's own encoding, or Windows-1252). False when the line cannot be read; a
// property that no field needs is only checked.
bool parseProperty(QByteArrayView line, const char *defaultCodec, bool reencoded, const char *qpCodec, Property &p)
{
    const qsizetype colon = valueColon(line);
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
                if (equalsNoCase(param, "QUOTED-PRINTABLE") || equalsNoCase(param, "BASE64") ||
                    equalsNoCase(param, "8BIT") || equalsNoCase(param, "7BIT"))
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
            } else if (equalsNoCase(key, kAddress1Lines)) {
                bool ok = false;
                const int v = val.toInt(&ok);
                if (ok)
                    p.address1Lines = std::clamp(v, 1, 1000);
            } else if (equalsNoCase(key, "PREF")) {
                bool ok = false;
                const int v = val.toInt(&ok);
                if (ok)
                    p.pref = std::clamp(v, 1, 100);
            }
        });
    }
    if (p.types & kPrefBit)
        p.pref = std::min(p.pref, 1);
    QByteArrayView raw = line.sliced(colon + 1);
    // Only a note is kept whole; every other field is cut to a few dozen
    // characters anyway. A huge value (a damaged or hostile file) is read no
    // further than this, still far past the cut, so that it does not take
    // several times its size in memory.
    constexpr qsizetype kMaxFieldBytes = 1 << 20;
    QByteArray capped;
    if (p.name != Name::NOTE && raw.size() > kMaxFieldBytes) {
        // Each part of a structured value (N, ADR) on its own, so that a huge
        // last name keeps the first name after it.
        qsizetype start = 0;
        for (qsizetype i = 0; i <= raw.size(); ++i) {
            if (i < raw.size() && raw[i] == '\\') {
                ++i;
                continue;
            }
            if (i < raw.size() && raw[i] != ';')
                continue;
            qsizetype end = std::min(i, start + kMaxFieldBytes);
            while (end > start && end < i && (uchar(raw[end]) & 0xC0) == 0x80)
                --end; // not inside a UTF-8 sequence
            if (end > start && end < i && raw[end - 1] == '\\')
                --end; // nor an escape cut in half
            capped.append(raw.sliced(start, end - start));
            if (i < raw.size())
                capped.append(';');
            start = i + 1;
        }
        raw = capped;
    }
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
    if (qp && (charset.isEmpty() || equalsNoCase(charset, "UTF-8")))
        codec = raw.isValidUtf8() ? "UTF-8" : qpCodec;
    if (std::strcmp(codec, "UTF-8") == 0) {
        p.value = QString::fromUtf8(raw);
    } else {
        QStringDecoder dec(codec, QStringDecoder::Flag::Stateless);
        p.value = dec.decode(raw);
    }
    loneCarriageReturns(p.value);
    return true;
}

using PropertyList = QVarLengthArray<const Property *, 4>;

const Property *preferred(const PropertyList &list)
{
    const Property *best = nullptr;
    for (const Property *p : list)
        if (!best || p->pref < best->pref)
            best = p;
    return best;
}

// Splits "street\nmore" at its first line break; our own cards say where
// (`address1Lines`), and their lines keep their breaks.
void splitStreet(const QString &street, const QString &extended, int address1Lines, ContactRecord &r)
{
    const QStringList lines = street.split(QLatin1Char('\n'));
    if (address1Lines > 0) {
        r[Address1] = lines.mid(0, address1Lines).join(QLatin1Char('\n')).trimmed();
        QString second = lines.mid(address1Lines).join(QLatin1Char('\n')).trimmed();
        if (!extended.trimmed().isEmpty())
            second += (second.isEmpty() ? QString() : QStringLiteral(", ")) + extended.trimmed();
        r[Address2] = second;
        return;
    }
    r[Address1] = lines.first().trimmed();
    QStringList rest;
    for (qsizetype i = 1; i < lines.size(); ++i)
        if (!lines[i].trimmed().isEmpty())
            rest << lines[i].trimmed();
    if (!extended.trimmed().isEmpty())
        rest << extended.trimmed();
    r[Address2] = rest.join(QStringLiteral(", "));
}

bool buildRecord(Card &card, ContactRecord &r, CardSources *sources)
{
    r.line = card.line;
    const Property *n = nullptr, *fn = nullptr, *org = nullptr, *url = nullptr, *cat = nullptr;
    PropertyList adrs, emails, tels;
    for (Property &p : card.props) {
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
            adrs.append(&p);
        else if (p.name == Name::EMAIL)
            emails.append(&p);
        else if (p.name == Name::TEL)
            tels.append(&p);
        else if (p.name == Name::NOTE) {
            QString note = unescape(std::move(p.value)).trimmed(); // a note may be long: no copies
            if (!note.isEmpty())
                r.notes << note;
        }
    }
    if (sources) {
        for (auto [p, to] : {std::pair{n, &sources->n},
                             {fn, &sources->fn},
                             {org, &sources->org},
                             {url, &sources->url},
                             {cat, &sources->categories}})
            *to = p ? p->line : 0;
        const Property *e = preferred(emails), *a = preferred(adrs);
        sources->email = e ? e->line : 0;
        sources->adr = a ? a->line : 0;
    }
    if (org)
        r[BusinessName] = Pieces(org->value, QLatin1Char(';'))[0].trimmed();
    if (n) {
        const Pieces c(n->value, QLatin1Char(';'));
        r[LastName] = c[0].trimmed();
        r[FirstName] = c[1].trimmed();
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
        const Pieces c(a->value, QLatin1Char(';'));
        splitStreet(c[2], c[1], a->address1Lines, r);
        r[City] = c[3].trimmed();
        r[State] = c[4].trimmed();
        r[PostalCode] = c[5].trimmed();
    }
    if (url) {
        // An address is not escaped; some writers escape its separators all
        // the same. Any other backslash belongs to the address.
        QString web = url->value;
        for (qsizetype i = 0; i + 1 < web.size(); ++i) {
            if (web[i] == QLatin1Char('\\') &&
                (web[i + 1] == QLatin1Char(',') || web[i + 1] == QLatin1Char(';') || web[i + 1] == QLatin1Char(':')))
                web.remove(i, 1);
        }
        // Our writer percent-encodes these two, which readers take as separators.
        web.replace(QLatin1String("%2C"), QLatin1String(","), Qt::CaseInsensitive);
        web.replace(QLatin1String("%3B"), QLatin1String(";"), Qt::CaseInsensitive);
        r[Web] = web.trimmed();
    }
    if (cat)
        r[Category] = Pieces(cat->value, QLatin1Char(','))[0].trimmed();
    QList<PhoneNumber> numbers;
    numbers.reserve(tels.size());
    for (const Property *t : tels) {
        QString number = unescape(t->value).trimmed();
        if (number.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive))
            number = number.mid(4);
        numbers.append({number, t->types & ~kPrefBit, t->pref});
    }
    if (sources) {
        // The same placement with each number standing for its property.
        QList<PhoneNumber> which;
        for (qsizetype i = 0; i < numbers.size(); ++i)
            if (!numbers[i].number.trimmed().isEmpty())
                which.append({QString::number(i), numbers[i].types, numbers[i].pref});
        ContactRecord placed;
        placePhones(std::move(which), placed);
        for (Field f : {Home, Work, Cell, Fax, Pager})
            sources->telOf(f) = placed[f].isEmpty() ? 0 : tels[placed[f].toInt()]->line;
    }
    placePhones(std::move(numbers), r);
    // A card of nothing but an address, a note or a web address is no contact.
    for (Field f : {LastName, FirstName, BusinessName, Email, Home, Work, Cell, Fax, Pager})
        if (!r[f].trimmed().isEmpty())
            return true;
    return false;
}

bool lineIs(QByteArrayView line, const char *what)
{
    const char *b = line.constData(), *e = b + line.size();
    while (b < e && (*b == ' ' || *b == '\t'))
        ++b;
    while (e > b && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r'))
        --e;
    const qsizetype n = qsizetype(std::strlen(what));
    return e - b == n && qstrnicmp(b, what, n) == 0;
}

} // namespace

namespace {

// Told of each logical line of a card (its first physical line) and of each
// card read with the sources of its fields.
struct CardHooks {
    std::function<void(int line)> line;
    std::function<void(bool isContact, const QString &reason, ContactRecord &&, const CardSources &)> card;
};

QList<Skipped> readCards(const QByteArray &input, const QString &encoding, const RecordSink &sink,
                         const CardHooks *hooks)
{
    QByteArray reencodedData;
    QByteArrayView data;
    const char *codec = "UTF-8";
    bool reencoded = false;
    const bool utf16 = input.startsWith("\xFF\xFE") || input.startsWith("\xFE\xFF") ||
                       QByteArrayView(input).first(std::min<qsizetype>(input.size(), 4096)).contains('\0');
    if (!encoding.isEmpty() || utf16) {
        reencodedData = decodeText(input, encoding).toUtf8();
        data = reencodedData;
        reencoded = true;
    } else {
        data = input; // no copy: a file may be large
        if (data.startsWith("\xEF\xBB\xBF"))
            data = data.sliced(3);
        if (!data.isValidUtf8())
            codec = "windows-1252";
    }
    // Quoted-printable bytes of no charset that are not UTF-8: in the encoding
    // the user chose for the file, else Windows-1252.
    const QByteArray chosen = encoding.toLatin1();
    const char *qpCodec = !encoding.isEmpty() && !isUtf16Or32(encoding) &&
                                  encoding.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) != 0
                              ? chosen.constData()
                              : "windows-1252";

    QList<Skipped> skipped;
    bool inCard = false;
    Card card;
    auto listBad = [](const QList<int> &lines) {
        QStringList l;
        for (int n : lines)
            l << QString::number(n);
        return l.join(QStringLiteral(", "));
    };
    // One logical line: folded lines joined, quoted-printable soft breaks joined.
    auto take = [&](QByteArrayView text, int line) {
        if (hooks && (inCard || lineIs(text, "BEGIN:VCARD")))
            hooks->line(line);
        if (lineIs(text, "BEGIN:VCARD")) {
            if (inCard)
                skipped.append({card.line, QStringLiteral("the card has no END:VCARD")});
            inCard = true;
            // The lists keep their storage for the next card.
            card.badLines.clear();
            card.props.clear();
            card.line = line;
            return;
        }
        if (!inCard)
            return; // blank lines and anything between cards
        if (lineIs(text, "END:VCARD")) {
            inCard = false;
            ContactRecord r;
            if (hooks) {
                CardSources sources;
                const bool isContact = buildRecord(card, r, &sources);
                hooks->card(isContact,
                            isContact ? QString() : QStringLiteral("the card holds no name, business, e-mail or phone"),
                            std::move(r), sources);
                return;
            }
            if (!buildRecord(card, r, nullptr)) {
                QString reason = QStringLiteral("the card holds no name, business, e-mail or phone");
                if (!card.badLines.isEmpty())
                    reason += QStringLiteral(" (lines that cannot be read: %1)").arg(listBad(card.badLines));
                skipped.append({card.line, reason});
            } else {
                for (int bad : card.badLines)
                    skipped.append({bad, QStringLiteral("the line cannot be read; the rest of the card was imported"),
                                    Skipped::Line});
                sink(std::move(r));
            }
            return;
        }
        if (trimmedView(text).isEmpty())
            return;
        Property p;
        p.line = line;
        if (!parseProperty(text, codec, reencoded, qpCodec, p))
            card.badLines << line;
        else if (p.name != Name::Other)
            card.props.append(std::move(p));
    };

    QByteArrayView current; // the logical line, while nothing was joined to it
    QByteArray joined;      // the logical line, once something was
    bool owned = false, have = false, version21 = false;
    bool qpJoined = false;  // a soft break was joined: the line is quoted-printable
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
            if (owned)
                joined.clear(); // gives back what a long value took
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
    const bool crEnds = !data.contains('\n');
    int line = 1;
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const qsizetype ending = lineEndLength(p, i, n, crEnds);
        if (ending == 0)
            continue;
        physical(QByteArrayView(p + start, i - start), line);
        i += ending - 1;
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

} // namespace

QList<Skipped> readVCard(const QByteArray &input, const QString &encoding, const RecordSink &sink)
{
    return readCards(input, encoding, sink, nullptr);
}

CardRead readOneVCard(const QByteArray &data)
{
    CardRead out;
    bool done = false;
    QList<int> lines;
    CardHooks hooks;
    hooks.line = [&](int line) {
        if (!done)
            lines.append(line);
    };
    hooks.card = [&](bool isContact, const QString &reason, ContactRecord &&r, const CardSources &sources) {
        if (done)
            return;
        done = true;
        out.found = true;
        out.isContact = isContact;
        out.reason = reason;
        out.record = std::move(r);
        out.sources = sources;
        out.starts = lines;
    };
    readCards(
        data, QString(), [](ContactRecord &&) {}, &hooks);
    if (!done)
        out.reason = lines.isEmpty() ? QStringLiteral("it is no vCard") : QStringLiteral("the card has no END:VCARD");
    return out;
}

qsizetype valueColon(QByteArrayView line)
{
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ':' && !quoted)
            return i;
    }
    return -1;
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

} // namespace exchange
