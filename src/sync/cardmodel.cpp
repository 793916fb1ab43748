/*
 * Splits a vCard's bytes into the text before the card, one segment per property from BEGIN to
 * END, and the text after, so that rewritten() can give back every untouched byte as it was.
 * parse() first normalizes the encoding and line ends, then lets readOneVCard find the card and
 * the line each property starts on, and reads only UID and VERSION itself. rewritten() parses a
 * property only when a changed field's source line points at it, edits its structured pieces, and
 * drops its encoding parameters. It then reassembles the card with any new properties placed just
 * before the last segment.
 */
#include "sync/cardmodel.h"

#include <QHash>
#include <QStringDecoder>

#include <map>

namespace cardsync {

using namespace exchange;

namespace {

// The offset of every physical line's start, split as the vCard reader splits
// them: LF, CR LF or CR CR LF; CR alone only in a text without any LF. The
// entry past the last line is the text's size.
QList<qsizetype> lineStarts(const QByteArray &data)
{
    QList<qsizetype> starts{0};
    const char *p = data.constData();
    const qsizetype n = data.size();
    // Worked out once, so lineEndLength applies the same rule at every offset.
    const bool crEnds = !data.contains('\n');
    for (qsizetype i = 0; i < n; ++i) {
        const qsizetype ending = lineEndLength(p, i, n, crEnds);
        if (ending == 0)
            continue;
        // Skips the rest of the line ending. For "A\r\nB\r\n" with two-byte endings at 1 and 4,
        // starts becomes {0, 3}. The ending at the very end appends nothing, so the size is not
        // listed twice.
        i += ending - 1;
        if (i + 1 < n)
            starts.append(i + 1);
    }
    // The closing entry lets any line's end be read as the next entry, the last line's too.
    starts.append(n);
    return starts;
}

// One logical line as text: folds and soft breaks joined, line ends gone.
QByteArray unfold(QByteArrayView raw)
{
    QByteArray out;
    out.reserve(raw.size());
    qsizetype i = 0;
    bool first = true;
    while (i < raw.size()) {
        qsizetype e = i;
        while (e < raw.size() && raw[e] != '\r' && raw[e] != '\n')
            ++e;
        QByteArrayView piece = raw.sliced(i, e - i);
        // A continuation piece loses exactly one leading space or tab. Otherwise, a '=' ending the
        // text so far is dropped as a soft break. So "FN:Jo\r\n hn" gives "FN:John" and
        // "NOTE:a=\r\nb" gives "NOTE:ab". A continuation with neither is appended unchanged.
        if (!first && !piece.isEmpty() && (piece[0] == ' ' || piece[0] == '\t'))
            piece = piece.sliced(1);
        else if (!first && out.endsWith('='))
            out.chop(1); // a quoted-printable soft break
        out.append(piece);
        first = false;
        // A whole run of CR and LF bytes is skipped at once, so CR LF and blank lines between
        // pieces add nothing.
        while (e < raw.size() && (raw[e] == '\r' || raw[e] == '\n'))
            ++e;
        i = e;
    }
    return out;
}

// A property split into its parts; the value decoded to text, escapes kept.
struct Prop {
    QByteArray group; // with its dot, or empty
    QByteArray name;  // as written
    QList<QByteArray> params;
    QString value;
};

bool equalsNoCase(QByteArrayView a, const char *b)
{
    return a.compare(QByteArrayView(b), Qt::CaseInsensitive) == 0;
}

Prop parseProp(const QByteArray &logical)
{
    Prop p;
    // head is the name and parameters, and rawValue is everything after the value colon. With no
    // colon the whole line is the head and the value is empty.
    const qsizetype colon = valueColon(logical);
    const QByteArray head = colon < 0 ? logical : logical.left(colon);
    const QByteArray rawValue = colon < 0 ? QByteArray() : logical.mid(colon + 1);
    QList<QByteArray> parts;
    {
        qsizetype start = 0;
        // Semicolons inside double quotes belong to a parameter value and do not split. The pass
        // runs to i == head.size(), so the last part is always appended; parts is therefore never
        // empty and takeFirst() is well defined.
        bool q = false;
        for (qsizetype i = 0; i <= head.size(); ++i) {
            if (i < head.size() && head[i] == '"')
                q = !q;
            if (i == head.size() || (head[i] == ';' && !q)) {
                parts.append(head.mid(start, i - start));
                start = i + 1;
            }
        }
    }
    QByteArray name = parts.takeFirst().trimmed();
    // The group is everything up to the last dot, dot included: "item1.TEL" gives group "item1."
    // and name "TEL".
    if (const qsizetype dot = name.lastIndexOf('.'); dot >= 0) {
        p.group = name.left(dot + 1);
        name = name.mid(dot + 1);
    }
    p.name = name;
    bool qp = false;
    QByteArray charset;
    // A bare QUOTED-PRINTABLE, ENCODING=QUOTED-PRINTABLE or ENCODING=Q turns decoding on. CHARSET
    // loses its surrounding quotes. Every parameter, whatever it is, is kept untrimmed as written.
    for (const QByteArray &param : std::as_const(parts)) {
        const QByteArray t = param.trimmed();
        const qsizetype eq = t.indexOf('=');
        const QByteArray key = eq < 0 ? QByteArray() : t.left(eq).trimmed();
        QByteArray val = eq < 0 ? t : t.mid(eq + 1).trimmed();
        if (eq < 0 && equalsNoCase(t, "QUOTED-PRINTABLE"))
            qp = true;
        else if (equalsNoCase(key, "ENCODING") && (equalsNoCase(val, "QUOTED-PRINTABLE") || equalsNoCase(val, "Q")))
            qp = true;
        else if (equalsNoCase(key, "CHARSET"))
            charset = val.startsWith('"') && val.endsWith('"') && val.size() >= 2 ? val.mid(1, val.size() - 2) : val;
        p.params.append(param);
    }
    QByteArray bytes = rawValue;
    if (qp) {
        QByteArray out;
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            // Only a '=' followed by two hex digits is decoded ("=41" gives 4*16+1 = 65). Any
            // other '=' stays as a literal byte.
            if (bytes[i] == '=' && i + 2 < bytes.size() && hexValue(bytes[i + 1]) >= 0 && hexValue(bytes[i + 2]) >= 0) {
                out.append(char(hexValue(bytes[i + 1]) * 16 + hexValue(bytes[i + 2])));
                i += 2;
            } else {
                out.append(bytes[i]);
            }
        }
        bytes = out;
    }
    // Valid UTF-8 wins over any declared charset. Only invalid bytes are decoded with CHARSET, and
    // with windows-1252 when CHARSET is missing or Qt has no decoder for it.
    if (bytes.isValidUtf8()) {
        p.value = QString::fromUtf8(bytes);
    } else {
        QStringDecoder dec(charset.isEmpty() ? "windows-1252" : charset.constData());
        if (!dec.isValid())
            dec = QStringDecoder("windows-1252");
        p.value = dec.decode(bytes);
    }
    return p;
}

// The parameters that say how the old value was encoded: the new one is
// plain UTF-8.
bool isEncodingParam(const QByteArray &param)
{
    // A bare token matches the four encoding names. A key=value form matches by key alone, so
    // ENCODING=BASE64 and CHARSET=UTF-8 both count. Both checks ignore case.
    const QByteArray t = param.trimmed();
    const qsizetype eq = t.indexOf('=');
    if (eq < 0)
        return equalsNoCase(t, "QUOTED-PRINTABLE") || equalsNoCase(t, "BASE64") || equalsNoCase(t, "8BIT") ||
               equalsNoCase(t, "7BIT");
    const QByteArray key = t.left(eq).trimmed();
    return equalsNoCase(key, "ENCODING") || equalsNoCase(key, "CHARSET");
}

QString escaped(const QString &s)
{
    // Backslash, semicolon and comma get a backslash. CR LF, a lone CR and a lone LF each become
    // the two characters \n, so "a;b\r\nc" gives "a\;b\nc".
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u';')
            out += QStringLiteral("\\;");
        else if (c == u',')
            out += QStringLiteral("\\,");
        else if (c == u'\r') {
            // CR LF is consumed as one break so that it yields a single \n, not two.
            if (i + 1 < s.size() && s[i + 1] == u'\n')
                ++i;
            out += QStringLiteral("\\n");
        } else if (c == u'\n')
            out += QStringLiteral("\\n");
        else
            out += c;
    }
    return out;
}

// An address as our export writes it: a comma or semicolon percent-encoded.
QString webValue(const QString &s)
{
    // Unlike escaped(), this writes no backslash escapes. Comma and semicolon are percent-encoded,
    // CR is dropped and LF turns into a space, so "a,b\r\nc" gives "a%2Cb c".
    QString out;
    for (QChar c : s) {
        if (c == u',')
            out += QStringLiteral("%2C");
        else if (c == u';')
            out += QStringLiteral("%3B");
        else if (c != u'\r')
            out += c == u'\n' ? QChar(u' ') : c;
    }
    return out;
}

// The pieces of a value between separators not escaped, escapes kept.
QStringList pieces(const QString &s, QChar sep)
{
    QStringList out;
    qsizetype start = 0;
    // A backslash skips the character after it, so an escaped separator stays inside its piece:
    // "a\;b;c" split at ';' gives "a\;b" and "c". An empty value gives one empty piece, never an
    // empty list.
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == u'\\')
            ++i;
        else if (s[i] == sep) {
            out.append(s.mid(start, i - start));
            start = i + 1;
        }
    }
    out.append(s.mid(start));
    return out;
}

QByteArray lineOf(const Prop &p)
{
    // Rebuilds the line from its parts: group and name, the parameters each after a ';', then ':'
    // and the value as UTF-8, folded by appendFolded.
    QByteArray head = p.group + p.name;
    for (const QByteArray &param : p.params)
        head += ';' + param;
    QByteArray out;
    appendFolded(out, head + ':' + p.value.toUtf8());
    return out;
}

// The lines of a text: line breaks plus one.
int lineCount(const QString &s)
{
    // CR LF counts as one break, and a lone CR or LF as one each: "a\r\nb\nc" gives 3, and an
    // empty text gives 1.
    int n = 1;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == u'\r' && i + 1 < s.size() && s[i + 1] == u'\n')
            ++i;
        if (s[i] == u'\r' || s[i] == u'\n')
            ++n;
    }
    return n;
}

QString formattedName(const FieldValues &v)
{
    // The first and last name are joined by a space. When both are empty the trim leaves nothing,
    // so the business name is used, or the email when that is empty too.
    const QString names = (v[FirstName] + u' ' + v[LastName]).trimmed();
    if (!names.isEmpty())
        return names;
    return v[BusinessName].isEmpty() ? v[Email] : v[BusinessName];
}

} // namespace

QString cutToColumn(const QString &value, int size)
{
    QString v = value.trimmed();
    // A text whose code units fit needs no counting, since characters never outnumber code units.
    if (v.size() <= size)
        return v;
    qsizetype end = 0;
    // Counts a surrogate pair as one character. "ab", an emoji pair, then "cd" cut to 3 stops
    // after the pair, at code unit 4. The cut text is trimmed again so it cannot end on a blank.
    for (int chars = 0; end < v.size() && chars < size; ++chars)
        end += v[end].isHighSurrogate() && end + 1 < v.size() && v[end + 1].isLowSurrogate() ? 2 : 1;
    if (end < v.size()) {
        v.truncate(end);
        v = v.trimmed();
    }
    return v;
}

FieldValues cutFields(const ContactRecord &r)
{
    FieldValues out;
    // Each field is cut to the size fieldSize gives for its column.
    for (int f = 0; f < FieldCount; ++f)
        out[std::size_t(f)] = cutToColumn(r.fields[std::size_t(f)], fieldSize(Field(f)));
    return out;
}

CardModel CardModel::parse(const QByteArray &input)
{
    CardModel m;
    // data is what data_ keeps and what the segments are cut from. The reader's line numbers refer
    // to it, not to input.
    QByteArray data = input;
    // UTF-16 or UTF-32 is read as UTF-8, so that lines and bytes agree.
    if (input.startsWith("\xFF\xFE") || input.startsWith("\xFE\xFF") ||
        QByteArrayView(input).first(std::min<qsizetype>(input.size(), 4096)).contains('\0'))
        data = decodeText(input).toUtf8();
    // Lines ended by a lone CR (old Mac writers) end as the lines this
    // writes do, so that a line written in can be told from them.
    if (!data.contains('\n') && data.contains('\r'))
        data.replace("\r", "\r\n");
    m.data_ = data;
    m.read_ = readOneVCard(data);
    // Without a found card, or with fewer than two starts, the model keeps no segments, no UID and
    // version4_ false. isContact() and reason() then come from read_ alone.
    if (!m.read_.found || m.read_.starts.size() < 2)
        return m;
    const QList<qsizetype> offsets = lineStarts(data);
    // The reader's line numbers start at 1, hence line - 1. The clamp maps any number past the end
    // to the closing entry, the text's size.
    auto offsetOf = [&](int line) { return offsets[std::clamp<qsizetype>(line - 1, 0, offsets.size() - 1)]; };
    const QList<int> &starts = m.read_.starts;
    m.before_ = data.left(offsetOf(starts.first()));
    for (qsizetype k = 0; k < starts.size(); ++k) {
        const qsizetype from = offsetOf(starts[k]);
        // A segment runs to the next start. The last one, having no next, is taken as one physical
        // line only.
        const qsizetype to = k + 1 < starts.size() ? offsetOf(starts[k + 1]) : offsetOf(starts[k] + 1);
        m.segments_.append({starts[k], data.mid(from, to - from)});
    }
    // With ascending starts, before_, the segments and after_ together give data back byte for
    // byte.
    m.after_ = data.mid(offsetOf(starts.last() + 1));
    for (const Segment &s : std::as_const(m.segments_)) {
        // Only UID and VERSION are wanted here: a property whose name ends
        // on its first line and is neither is passed over unparsed.
        qsizetype end = 0;
        while (end < s.raw.size() && s.raw[end] != ';' && s.raw[end] != ':' && s.raw[end] != '\n' && s.raw[end] != '"')
            ++end;
        if (end < s.raw.size() && (s.raw[end] == ';' || s.raw[end] == ':')) {
            QByteArrayView name = QByteArrayView(s.raw).first(end).trimmed();
            if (const qsizetype dot = name.lastIndexOf('.'); dot >= 0)
                name = name.sliced(dot + 1);
            if (!equalsNoCase(name, "UID") && !equalsNoCase(name, "VERSION"))
                continue;
        }
        const QByteArray logical = unfold(s.raw);
        const Prop p = parseProp(logical);
        // The first UID wins. A later VERSION overrides an earlier one, and only a value starting
        // with '4' sets version4_.
        if (equalsNoCase(p.name, "UID") && m.uid_.isEmpty())
            m.uid_ = p.value.trimmed();
        else if (equalsNoCase(p.name, "VERSION"))
            m.version4_ = p.value.trimmed().startsWith(u'4');
    }
    return m;
}

QByteArray CardModel::newCard(const FieldValues &fields, const QString &uid)
{
    ContactRecord r;
    r.fields = fields;
    // writeVCard writes version 3.0. The UID line goes right after its VERSION line, or at the
    // very start when that exact line is not found.
    QByteArray card = writeVCard({r}, 3);
    QByteArray uidLine;
    appendFolded(uidLine, "UID:" + escaped(uid).toUtf8());
    const qsizetype at = card.indexOf("VERSION:3.0\r\n");
    // sizeof counts the terminating NUL, hence the minus one: the insertion point is 13 bytes past
    // the match.
    card.insert(at < 0 ? 0 : at + qsizetype(sizeof("VERSION:3.0\r\n") - 1), uidLine);
    return card;
}

QByteArray CardModel::rewritten(const FieldValues &v, const std::array<bool, FieldCount> &changed) const
{
    const CardSources &src = read_.sources;
    auto ch = [&](Field f) { return changed[std::size_t(f)]; };
    // Edits of existing lines (by their first physical line), and new lines.
    std::map<int, std::optional<Prop>> edits; // nullopt: removed
    QList<QByteArray> added;
    // Parses the segment on first use and drops its encoding parameters, since lineOf writes the
    // decoded value back as plain UTF-8. line is expected to be the first line of one of
    // segments_.
    auto propAt = [&](int line) -> std::optional<Prop> & {
        auto it = edits.find(line);
        if (it == edits.end()) {
            for (const Segment &s : segments_)
                if (s.line == line) {
                    Prop p = parseProp(unfold(s.raw));
                    p.params.removeIf(isEncodingParam);
                    it = edits.emplace(line, std::move(p)).first;
                    break;
                }
        }
        return it->second;
    };
    auto add = [&](const char *head, const QString &value) {
        QByteArray out;
        appendFolded(out, QByteArray(head) + value.toUtf8());
        added.append(out);
    };
    // Sets one piece of a structured value, keeping the others as they were.
    auto setPiece = [&](std::optional<Prop> &p, QChar sep, int index, const QString &text) {
        // Pads with empty pieces up to index, so setting piece 1 of "Doe" to "John" gives
        // "Doe;John".
        QStringList parts = pieces(p->value, sep);
        while (parts.size() <= index)
            parts.append(QString());
        parts[index] = text;
        p->value = parts.join(sep);
    };
    auto allEmpty = [](const QString &value, QChar sep) {
        for (const QString &piece : pieces(value, sep))
            if (!piece.trimmed().isEmpty())
                return false;
        return true;
    };

    const bool namesChanged = ch(LastName) || ch(FirstName);
    if (namesChanged) {
        if (src.n) {
            auto &p = propAt(src.n);
            if (ch(LastName))
                setPiece(p, u';', 0, escaped(v[LastName]));
            if (ch(FirstName))
                setPiece(p, u';', 1, escaped(v[FirstName]));
        } else {
            // A new N has five pieces: family name, given name and three empty ones.
            add("N:", escaped(v[LastName]) + u';' + escaped(v[FirstName]) + QStringLiteral(";;;"));
        }
    }
    const bool namesEmpty = v[LastName].isEmpty() && v[FirstName].isEmpty();
    // An existing FN is always edited here. A missing FN is added only when the card has no N or
    // the names changed.
    if (namesChanged || (namesEmpty && (ch(BusinessName) || ch(Email)))) {
        // The formatted name follows the name; a card of no name shows its
        // business or address there, which is not read as a name.
        if (src.fn)
            propAt(src.fn)->value = escaped(formattedName(v));
        else if (!src.n || namesChanged)
            add("FN:", escaped(formattedName(v)));
    }
    if (ch(BusinessName)) {
        if (src.org) {
            auto &p = propAt(src.org);
            setPiece(p, u';', 0, escaped(v[BusinessName]));
            // An ORG whose pieces are all blank after the edit is removed rather than written
            // empty.
            if (allEmpty(p->value, u';'))
                p.reset();
        } else if (!v[BusinessName].isEmpty()) {
            add("ORG:", escaped(v[BusinessName]));
        }
    }
    if (ch(Address1) || ch(Address2) || ch(City) || ch(State) || ch(PostalCode)) {
        // Address1 and Address2 share the street piece, joined by an escaped \n.
        const bool lineBreaks = v[Address1].contains(u'\n') || v[Address1].contains(u'\r') ||
                                v[Address2].contains(u'\n') || v[Address2].contains(u'\r');
        QString street = escaped(v[Address1]);
        if (!v[Address2].isEmpty())
            street += QStringLiteral("\\n") + escaped(v[Address2]);
        // Carries the line count of Address1 alone: "1 Main\nApt 2" gives 2.
        const QByteArray linesParam = QByteArray(kAddress1Lines) + '=' + QByteArray::number(lineCount(v[Address1]));
        if (src.adr) {
            auto &p = propAt(src.adr);
            if (ch(Address1) || ch(Address2)) {
                // The extended-address piece is cleared because both address lines now sit in the
                // street piece.
                setPiece(p, u';', 1, QString());
                setPiece(p, u';', 2, street);
                // An old parameter of this key is removed first, matched after upper-casing. A new
                // one is appended only when an address line holds a break.
                p->params.removeIf([](const QByteArray &param) {
                    return param.trimmed().toUpper().startsWith(QByteArray(kAddress1Lines) + '=');
                });
                if (lineBreaks)
                    p->params.append(linesParam);
            }
            // City, state and postal code are pieces 3, 4 and 5, each set only when its own field
            // changed.
            for (auto [f, i] : {std::pair{City, 3}, {State, 4}, {PostalCode, 5}})
                if (ch(f))
                    setPiece(p, u';', i, escaped(v[f]));
            if (allEmpty(p->value, u';'))
                p.reset();
        } else if (!(v[Address1] + v[Address2] + v[City] + v[State] + v[PostalCode]).isEmpty()) {
            const QByteArray head = lineBreaks ? "ADR;" + linesParam + ':' : QByteArray("ADR:");
            // A new ADR has seven pieces: two empty leading ones, street, city, state, postal code
            // and an empty last one.
            add(head.constData(), QStringLiteral(";;") + street + u';' + escaped(v[City]) + u';' + escaped(v[State]) +
                                      u';' + escaped(v[PostalCode]) + u';');
        }
    }
    // A single value (a number, an address) rewritten with the scheme it had.
    auto setSingle = [&](int line, const QString &value, const char *scheme, bool web) {
        auto &p = propAt(line);
        // An emptied value removes the whole property.
        if (value.isEmpty()) {
            p.reset();
            return;
        }
        // For the URL the scheme is empty, so hadScheme is true and every value starts with it;
        // the text is written without any prefix.
        const bool hadScheme = p->value.trimmed().startsWith(QLatin1String(scheme), Qt::CaseInsensitive);
        const QString text = web ? webValue(value) : escaped(value);
        // An old "tel:+1 555" given "+1 556" becomes "tel:+1 556". A value that already has the
        // scheme is not prefixed twice.
        p->value = hadScheme && !value.startsWith(QLatin1String(scheme), Qt::CaseInsensitive)
                       ? QLatin1String(scheme) + text
                       : text;
    };
    for (Field f : {Home, Work, Cell, Fax, Pager}) {
        if (!ch(f))
            continue;
        // telOf finds a number's existing line. A field with no line but a value gets a new
        // property headed by telHeader for the card's version.
        if (const int line = src.telOf(f))
            setSingle(line, v[f], "tel:", false);
        else if (!v[f].isEmpty())
            add(telHeader(f, version4_), escaped(v[f]));
    }
    if (ch(Email)) {
        if (src.email)
            setSingle(src.email, v[Email], "mailto:", false);
        else if (!v[Email].isEmpty())
            add(version4_ ? "EMAIL:" : "EMAIL;TYPE=INTERNET:", escaped(v[Email]));
    }
    if (ch(Web)) {
        if (src.url)
            setSingle(src.url, v[Web], "", true);
        else if (!v[Web].isEmpty())
            add("URL:", webValue(v[Web]));
    }
    if (ch(Category)) {
        if (src.categories) {
            auto &p = propAt(src.categories);
            // Only the first entry of CATEGORIES is the Category field; the rest stay.
            // "Friends,Work" with Category emptied gives "Work".
            QStringList entries = pieces(p->value, u',');
            if (v[Category].isEmpty())
                entries.removeFirst();
            else
                entries[0] = escaped(v[Category]);
            // The property is removed when no entry, or a single blank one, is left.
            if (entries.isEmpty() || (entries.size() == 1 && entries[0].trimmed().isEmpty()))
                p.reset();
            else
                p->value = entries.join(u',');
        } else if (!v[Category].isEmpty()) {
            add("CATEGORIES:", escaped(v[Category]));
        }
    }

    QByteArray out = before_;
    for (qsizetype k = 0; k < segments_.size(); ++k) {
        const Segment &s = segments_[k];
        // New properties go just before the last segment, the card's closing line, so they end up
        // inside the card.
        if (k + 1 == segments_.size()) {
            for (const QByteArray &line : std::as_const(added))
                out += line;
        }
        // An edited segment is written from its Prop by lineOf. A removed one (nullopt) is left
        // out.
        auto it = edits.find(s.line);
        if (it == edits.end()) {
            // Untouched segments are copied byte for byte. CR LF is added only when a segment has
            // no line end, as can happen when a text ends without one.
            out += s.raw;
            if (!s.raw.endsWith('\n') && !s.raw.endsWith('\r'))
                out += "\r\n";
        } else if (it->second) {
            out += lineOf(*it->second);
        }
    }
    out += after_;
    return out;
}

} // namespace cardsync
