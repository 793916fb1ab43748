// LDIF (RFC 2849) as mail clients write their address books: entries
// separated by blank lines, "attribute: value", "attribute:: base64", lines
// continued by a leading blank, comments starting with "#". The attributes
// are the standard person ones (cn, givenName, sn, mail, o, street, l, st,
// postalCode, telephoneNumber, ...) and the mail clients' own (homePhone,
// mozillaHomeStreet, workurl, ...).
#include "ldif.h"

#include <QHash>
#include <QStringDecoder>

#include <cctype>

namespace exchange {

namespace {

// What an attribute holds.
enum class Role {
    Ignore,
    FieldValue, // a contact field
    Plain,      // a part of the address the standard attributes give
    HomeAddr,   // a part of the home address
    Name,       // a whole name
    Note,
    Web,
    Category,
    ObjectClass,
    ChangeType,
};

// Parts of an address.
enum Part { Street, Street2, ACity, AState, APostal, PartCount };

// The target is read as a Field for FieldValue and as a Part for Plain and HomeAddr; the other
// roles leave it at 0 and never read it.
struct AttrRole {
    Role role;
    int target = 0; // a Field or a Part
};

// Built once, on the first call. addLine lowers each attribute name before the lookup, so every
// key here must be lower case. A name that is not found is passed over, except "version" and "dn",
// which addLine checks by name.
const QHash<QByteArray, AttrRole> &attributeRoles()
{
    // Each attribute fills exactly one slot. For example, a bare telephoneNumber goes to Work and
    // homePhone goes to Home, which matches the names LdifWriter::add writes, so an exported book
    // reads back into the same fields.
    static const QHash<QByteArray, AttrRole> roles = {
        {"givenname", {Role::FieldValue, FirstName}},
        {"sn", {Role::FieldValue, LastName}},
        {"surname", {Role::FieldValue, LastName}},
        {"cn", {Role::Name}},
        {"commonname", {Role::Name}},
        {"displayname", {Role::Name}},
        {"mail", {Role::FieldValue, Email}},
        {"o", {Role::FieldValue, BusinessName}},
        {"organizationname", {Role::FieldValue, BusinessName}},
        {"company", {Role::FieldValue, BusinessName}},
        {"telephonenumber", {Role::FieldValue, Work}},
        {"homephone", {Role::FieldValue, Home}},
        {"mobile", {Role::FieldValue, Cell}},
        {"mobiletelephonenumber", {Role::FieldValue, Cell}},
        {"cellphone", {Role::FieldValue, Cell}},
        {"facsimiletelephonenumber", {Role::FieldValue, Fax}},
        {"fax", {Role::FieldValue, Fax}},
        {"pager", {Role::FieldValue, Pager}},
        {"pagerphone", {Role::FieldValue, Pager}},
        {"street", {Role::Plain, Street}},
        {"streetaddress", {Role::Plain, Street}},
        {"mozillaworkstreet2", {Role::Plain, Street2}},
        {"l", {Role::Plain, ACity}},
        {"locality", {Role::Plain, ACity}},
        {"localityname", {Role::Plain, ACity}},
        {"st", {Role::Plain, AState}},
        {"stateorprovincename", {Role::Plain, AState}},
        {"postalcode", {Role::Plain, APostal}},
        {"homestreet", {Role::HomeAddr, Street}},
        {"mozillahomestreet", {Role::HomeAddr, Street}},
        {"mozillahomestreet2", {Role::HomeAddr, Street2}},
        {"mozillahomelocalityname", {Role::HomeAddr, ACity}},
        {"mozillahomestate", {Role::HomeAddr, AState}},
        {"mozillahomepostalcode", {Role::HomeAddr, APostal}},
        {"workurl", {Role::Web}},
        {"homeurl", {Role::Web}},
        {"mozillaworkurl", {Role::Web}},
        {"mozillahomeurl", {Role::Web}},
        {"labeleduri", {Role::Web}},
        {"url", {Role::Web}},
        {"description", {Role::Note}},
        {"note", {Role::Note}},
        {"notes", {Role::Note}},
        {"businesscategory", {Role::Category}},
        {"category", {Role::Category}},
        {"categories", {Role::Category}},
        {"objectclass", {Role::ObjectClass}},
        {"changetype", {Role::ChangeType}},
    };
    return roles;
}

// A base64 value's bytes as text: UTF-8 as the format asks, else (an older
// writer) the file's encoding when it is a single-byte one, else Windows-1252.
QString valueText(const QByteArray &bytes, const QString &encoding)
{
    // The decoder is stateless, so hasError covers the whole value. For example, a lone byte 0xE9
    // fails here, and the value goes on to the fallbacks below.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    const QString enc = encoding.toLower();
    // Encoding names that begin with "utf" are not tried as a fallback, since the UTF-8 attempt
    // has already failed. An empty name is not tried either.
    if (!enc.isEmpty() && !enc.startsWith(QLatin1String("utf"))) {
        // An unknown encoding name gives an invalid decoder, and the value then falls through to
        // Windows-1252.
        QStringDecoder chosen(encoding.toLatin1().constData(), QStringDecoder::Flag::Stateless);
        if (chosen.isValid())
            return chosen.decode(bytes);
    }
    QStringDecoder latin(QByteArrayLiteral("windows-1252").constData(), QStringDecoder::Flag::Stateless);
    // If the Windows-1252 codec is not available, each byte is read as Latin-1, so this step
    // always returns text.
    return latin.isValid() ? QString(latin.decode(bytes)) : QString::fromLatin1(bytes);
}

// Accepts only letters, digits, '-', '.' and '_'. For example, "mozillaHomeStreet" passes, while
// "" or "a b" fail and the line is reported as having no attribute name.
bool isAttributeName(QByteArrayView name)
{
    if (name.isEmpty())
        return false;
    for (const char c : name)
        if (!std::isalnum(uchar(c)) && c != '-' && c != '.' && c != '_')
            return false;
    return true;
}

// One entry as it is read: its lines, then the contact.
class Entry {
public:
    // `utf8`: the lines are UTF-8, else Windows-1252.
    Entry(const QString &encoding, bool utf8)
        : encoding_(encoding), utf8_(utf8), latin_("windows-1252", QStringDecoder::Flag::Stateless)
    {
    }

    // An entry is empty until its first addLine; finish makes it empty again.
    bool isEmpty() const { return !started_; }
    int line() const { return line_; }

    // The first line of an entry starts a fresh record and stamps it with that line's number.
    // Problems found on a line go to bad_, which finish reports only when the entry becomes a
    // contact.
    void addLine(QByteArrayView text, int line)
    {
        if (!started_) {
            started_ = true;
            line_ = line;
            r_ = ContactRecord();
            r_.line = line;
        }
        // The split is at the first colon, so "mail: a:b" gives the name "mail" and the value "
        // a:b".
        const qsizetype colon = text.indexOf(':');
        if (colon < 0) {
            bad_.append({line, QStringLiteral("a line without a colon was left out")});
            return;
        }
        // "name;option: value": options (a language, ";binary") are left aside.
        QByteArrayView nameView = text.first(colon);
        // For example, "cn;lang-en: Anna" is read as the attribute "cn".
        if (const qsizetype semicolon = nameView.indexOf(';'); semicolon >= 0)
            nameView = nameView.first(semicolon);
        nameView = nameView.trimmed();
        if (!isAttributeName(nameView)) {
            bad_.append({line, QStringLiteral("a line without an attribute name was left out")});
            return;
        }
        // The name is lowered to match the lower-case keys of attributeRoles, so "givenName" finds
        // "givenname".
        const QByteArray name = nameView.toByteArray().toLower();
        // Attributes of no use here (a photo, a time stamp) are passed over
        // whatever their value.
        const auto role = attributeRoles().constFind(name);
        // "version" and "dn" are not in the table, but they still need their values checked, so
        // they get past the early return.
        const bool version = name == "version", dn = name == "dn";
        // An unknown attribute still counts, so an entry made only of unknown attributes reaches
        // finish. There it is reported as holding no contact rather than passed over silently.
        if (role == attributeRoles().constEnd() && !version && !dn) {
            hadAttribute_ = true;
            return;
        }
        QString value;
        const QByteArrayView rest = text.sliced(colon + 1);
        // A value starting with "::" is base64. AbortOnBase64DecodingErrors makes any bad
        // character fail the decode, and the line is then reported and dropped.
        if (rest.startsWith(':')) {
            const auto decoded = QByteArray::fromBase64Encoding(rest.sliced(1).trimmed().toByteArray(),
                                                                QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded) {
                bad_.append(
                    {line, QStringLiteral("the base64 value of %1 cannot be decoded").arg(QString::fromLatin1(name))});
                return;
            }
            // The dn's decoded bytes are not used; decoding only checks that they are valid
            // base64.
            if (!dn)
                value = valueText(*decoded, encoding_);
        } else if (rest.startsWith('<')) {
            // A value to be fetched from an address is not fetched.
            bad_.append(
                {line,
                 QStringLiteral("the value of %1 given by an address was left out").arg(QString::fromLatin1(name))});
            return;
        } else if (!dn) {
            const QByteArrayView bytes = rest.trimmed();
            // Lines are decoded one at a time. Windows-1252 is used only when the file as a whole
            // was not valid UTF-8.
            value = utf8_ || !latin_.isValid() ? QString::fromUtf8(bytes) : QString(latin_.decode(bytes));
        }
        value = value.trimmed();
        // A version line that comes before any other attribute of its entry leaves hadAttribute_
        // false. An entry holding only that line then makes finish return false, and nothing is
        // reported for it.
        if (version && !hadAttribute_)
            return; // the file's version line, before the first entry
        hadAttribute_ = true;
        // "version" and "dn" have no role, so past this point they only mark the entry as having
        // an attribute.
        if (role != attributeRoles().constEnd())
            apply(*role, value);
    }

    // The contact, or why there is none; false when the entry was only the
    // version line.
    bool finish(QList<Skipped> &skipped, const RecordSink &sink)
    {
        // Every member is copied out and reset before any of the returns below, so the next entry
        // starts clean whichever way this one ends.
        const bool any = hadAttribute_;
        const int line = line_;
        const QList<Skipped> bad = bad_;
        const QString changeType = changeType_;
        const bool list = list_;
        ContactRecord r = std::move(r_);
        const QString name = name_;
        const Address plain = plain_, home = home_;
        const QStringList extraPhones = extraPhones_;
        started_ = hadAttribute_ = list_ = false;
        bad_.clear();
        changeType_.clear();
        name_.clear();
        plain_ = home_ = Address();
        extraPhones_.clear();
        if (!any && bad.isEmpty())
            return false;
        // A missing changetype or "add" is read as a contact. Any other value, such as "modify" or
        // "delete", skips the entry.
        if (!changeType.isEmpty() && changeType != QLatin1String("add")) {
            skipped.append({line, QStringLiteral("the entry changes a directory (changetype: %1), it holds no contact")
                                      .arg(changeType)});
            return true;
        }
        if (list) {
            skipped.append({line, QStringLiteral("the entry is a mailing list, not a contact")});
            return true;
        }
        // The address the standard attributes give, else the home address.
        const Address &a = plain.isEmpty() ? home : plain;
        r[Address1] = a.parts[Street];
        r[Address2] = a.parts[Street2];
        r[City] = a.parts[ACity];
        r[State] = a.parts[AState];
        r[PostalCode] = a.parts[APostal];
        // Each extra number fills the first empty slot of Home, Work and Cell. For example, two
        // telephoneNumber lines "1" and "2" with no homePhone give Work = 1 and Home = 2. A number
        // with no empty slot left is dropped.
        for (const QString &number : extraPhones)
            for (Field f : {Home, Work, Cell})
                if (r[f].isEmpty()) {
                    r[f] = number;
                    break;
                }
        // The whole name is split at its last blank: "Anna Maria Lee" gives first name "Anna
        // Maria" and last name "Lee", and a single word becomes the last name. A name equal to the
        // business or e-mail (ignoring case) is not split, so a company entry gets no person name.
        if (r[FirstName].isEmpty() && r[LastName].isEmpty() && !name.isEmpty() &&
            name.compare(r[BusinessName], Qt::CaseInsensitive) != 0 &&
            name.compare(r[Email], Qt::CaseInsensitive) != 0) {
            const qsizetype blank = name.lastIndexOf(QLatin1Char(' '));
            r[FirstName] = blank < 0 ? QString() : name.left(blank);
            r[LastName] = blank < 0 ? name : name.mid(blank + 1);
        }
        // An entry with only an address, web address, notes or category does not count as a
        // contact and is skipped.
        bool contact = false;
        for (Field f : {BusinessName, LastName, FirstName, Email, Home, Work, Cell, Fax, Pager})
            contact = contact || !r[f].isEmpty();
        if (!contact) {
            skipped.append({line, QStringLiteral("the entry holds no name, business, e-mail or phone")});
            return true;
        }
        // Lines that were left out are reported only for entries that produced a contact.
        skipped.append(bad);
        sink(std::move(r));
        return true;
    }

private:
    struct Address {
        QString parts[PartCount];
        bool isEmpty() const
        {
            for (const QString &p : parts)
                if (!p.isEmpty())
                    return false;
            return true;
        }
    };

    // objectclass and changetype are handled even when their value is empty. Every other role
    // ignores an empty value.
    void apply(const AttrRole &role, const QString &value)
    {
        const AttrRole *it = &role;
        if (it->role == Role::ObjectClass) {
            // Only these two classes mark a mailing list; every other object class is ignored.
            if (value.compare(QLatin1String("groupOfNames"), Qt::CaseInsensitive) == 0 ||
                value.compare(QLatin1String("groupOfUniqueNames"), Qt::CaseInsensitive) == 0)
                list_ = true;
            return;
        }
        if (it->role == Role::ChangeType) {
            changeType_ = value.toLower();
            return;
        }
        if (value.isEmpty())
            return;
        // Keeps the first value seen for a slot, so later repeats of the same attribute are
        // dropped.
        auto first = [](QString &slot, const QString &v) {
            if (slot.isEmpty())
                slot = v;
        };
        switch (it->role) {
        case Role::FieldValue: {
            const Field f = Field(it->target);
            // A repeated Home, Work or Cell value is kept for finish to place. A repeat of any
            // other field, such as a second mail line, is dropped.
            if (r_[f].isEmpty())
                r_[f] = value;
            else if (f == Home || f == Work || f == Cell)
                extraPhones_ << value; // a second number fills an empty one
            break;
        }
        case Role::Plain:
            first(plain_.parts[it->target], value);
            break;
        case Role::HomeAddr:
            first(home_.parts[it->target], value);
            break;
        case Role::Name:
            // simplified collapses runs of whitespace, so the split at the last blank in finish
            // sees single blanks only.
            first(name_, value.simplified());
            break;
        case Role::Note:
            // Every note attribute is kept, in file order.
            r_.notes << value;
            break;
        case Role::Web:
            first(r_[Web], value.section(QLatin1Char(' '), 0, 0));
            break; // labeledURI: "address label"
        case Role::Category:
            first(r_[Category], value);
            break;
        default:
            break;
        }
    }

    QString encoding_;
    bool utf8_;
    // This decoder is used only when utf8_ is false.
    QStringDecoder latin_;
    // All three flags are cleared by finish.
    bool started_ = false, hadAttribute_ = false, list_ = false;
    int line_ = 0;
    ContactRecord r_;
    QList<Skipped> bad_;
    QString changeType_, name_;
    Address plain_, home_;
    QStringList extraPhones_;
};

// Whether a value may stand as it is after "name: " (RFC 2849's SAFE-STRING,
// without a blank at its end); otherwise it is written in base64.
bool isSafe(QByteArrayView v)
{
    if (v.isEmpty())
        return true;
    // A leading ':' would be read as base64 and a leading '<' as an address, both by addLine. A
    // leading or trailing blank would be lost to addLine's trimming.
    if (v.front() == ' ' || v.front() == ':' || v.front() == '<' || v.back() == ' ')
        return false;
    for (char c : v) {
        const auto u = uchar(c);
        // Any byte at or above 0x80 makes the value base64, so every non-ASCII UTF-8 text is
        // encoded.
        if (u == 0 || u == '\n' || u == '\r' || u >= 0x80)
            return false;
    }
    return true;
}

// Appends "name: value" (or "name:: base64"), folded at 76 characters.
void appendAttribute(QByteArray &out, const char *name, QByteArrayView value)
{
    // Empty fields write no line at all.
    if (value.isEmpty())
        return;
    QByteArray line(name);
    if (isSafe(value)) {
        line.append(": ");
        line.append(value);
    } else {
        line.append(":: ");
        line.append(value.toByteArray().toBase64());
    }
    // The line is pure ASCII here (a safe value or base64), so cutting by bytes never splits a
    // character. Continuations carry a leading blank, which the reader removes. For example, 200
    // bytes are written as 76, 75 and 49.
    constexpr qsizetype kWidth = 76;
    qsizetype pos = 0;
    qsizetype width = kWidth;
    while (line.size() - pos > width) {
        out.append(line.constData() + pos, width);
        out.append("\r\n ");
        pos += width;
        width = kWidth - 1;
    }
    out.append(line.constData() + pos, line.size() - pos);
    out.append("\r\n");
}

// A value inside a distinguished name (RFC 4514): the special characters,
// a leading "#" or blank and a trailing blank behind a backslash, control
// characters as hex pairs.
QByteArray dnValue(QByteArrayView v)
{
    QByteArray out;
    for (qsizetype i = 0; i < v.size(); ++i) {
        const char c = v[i];
        // For example, a tab becomes "\09": number gives "9" and rightJustified pads it to two
        // digits. Bytes at or above 0x80 pass through unchanged.
        if (uchar(c) < 0x20) {
            out.append('\\');
            out.append(QByteArray::number(uchar(c), 16).rightJustified(2, '0'));
            continue;
        }
        if (c == ',' || c == '+' || c == '"' || c == '\\' || c == '<' || c == '>' || c == ';' || c == '=' ||
            (i == 0 && (c == '#' || c == ' ')) || (i == v.size() - 1 && c == ' '))
            out.append('\\');
        out.append(c);
    }
    return out;
}

} // namespace

QList<Skipped> readLdif(const QByteArray &input, const QString &encoding, const RecordSink &sink)
{
    // The lines are taken from the bytes one by one, so that no decoded copy
    // of the whole file is held: UTF-8 as the format asks (else, from an
    // older writer, Windows-1252); a chosen encoding or UTF-16 is turned into
    // UTF-8 first.
    QByteArray data;
    bool utf8 = true;
    // A byte order mark or a NUL byte within the first 4096 bytes marks the file as UTF-16.
    const bool utf16 = input.startsWith("\xFF\xFE") || input.startsWith("\xFE\xFF") || input.left(4096).contains('\0');
    if (!encoding.isEmpty() || utf16) {
        data = decodeText(input, encoding).toUtf8();
    } else {
        // A UTF-8 byte order mark is dropped. A file that is not valid UTF-8 as a whole has each
        // of its plain lines decoded as Windows-1252 by Entry; base64 values are still decoded by
        // valueText.
        data = input.startsWith("\xEF\xBB\xBF") ? input.mid(3) : input;
        utf8 = QByteArrayView(data).isValidUtf8();
    }
    QList<Skipped> skipped;
    Entry entry(encoding, utf8);
    QByteArray logical; // the line being put together from its continuations
    bool haveLogical = false;
    int logicalLine = 0;
    bool comment = false;
    // Hands the line built so far to the entry. It runs before each new line, at blank lines and
    // at the end.
    auto endLogical = [&] {
        if (haveLogical)
            entry.addLine(logical, logicalLine);
        logical.clear();
        haveLogical = false;
    };
    auto endEntry = [&] {
        endLogical();
        if (!entry.isEmpty())
            entry.finish(skipped, sink);
    };
    int lineNo = 0;
    qsizetype start = 0;
    const qsizetype n = data.size();
    while (start < n) {
        qsizetype end = data.indexOf('\n', start);
        if (end < 0)
            end = n;
        qsizetype stop = end;
        // All trailing CRs go, so "abc\r\r\n" yields "abc".
        while (stop > start && data.at(stop - 1) == '\r') // CR LF, and CR CR LF
            --stop;
        const QByteArrayView line = QByteArrayView(data).sliced(start, stop - start);
        start = end + 1;
        ++lineNo;
        // A line holding only whitespace ends the entry unless it starts with a blank, which makes
        // it a continuation.
        if (line.trimmed().isEmpty() && !line.startsWith(' ')) {
            endEntry();
            comment = false;
            continue;
        }
        if (line.startsWith(' ')) {
            // Continuations of a comment are dropped along with it.
            if (comment)
                continue;
            if (!haveLogical) {
                if (!line.trimmed().isEmpty())
                    skipped.append({lineNo, QStringLiteral("a continued line that follows no line was left out")});
                continue;
            }
            // Exactly one leading blank is removed, the one appendAttribute puts after each fold.
            logical.append(line.sliced(1));
            continue;
        }
        endLogical();
        comment = line.startsWith('#');
        if (comment)
            continue;
        logical = line.toByteArray();
        haveLogical = true;
        logicalLine = lineNo;
    }
    // The last entry needs no blank line after it.
    endEntry();
    return skipped;
}

ReadResult readLdif(const QByteArray &data, const QString &encoding)
{
    ReadResult result;
    result.skipped = readLdif(data, encoding, [&result](ContactRecord &&r) { result.contacts.append(std::move(r)); });
    return result;
}

void LdifWriter::begin(QByteArray &out)
{
    // readLdif drops this line, since it comes before any other attribute of its entry.
    out.append("version: 1\r\n");
}

// Each entry starts with a blank line, which separates it from the version line or the previous
// entry. names_ lives as long as the writer, so a dn already used in this export is never
// repeated.
void LdifWriter::add(QByteArray &out, const std::array<QByteArrayView, FieldCount> &fields,
                     const QList<QByteArray> &notes)
{
    auto f = [&fields](Field field) { return fields[std::size_t(field)]; };
    QByteArray name;
    if (!f(FirstName).isEmpty() || !f(LastName).isEmpty()) {
        name = f(FirstName).toByteArray();
        if (!f(FirstName).isEmpty() && !f(LastName).isEmpty())
            name.append(' ');
        name.append(f(LastName));
    } else {
        name = (f(BusinessName).isEmpty() ? f(Email) : f(BusinessName)).toByteArray();
    }
    // The name the mail clients give an entry: "cn=Name,mail=address".
    QByteArray rdn = name;
    // With no name, business or e-mail, the first phone number names the entry, else "contact".
    if (rdn.isEmpty())
        for (Field phone : {Work, Home, Cell, Fax, Pager})
            if (rdn.isEmpty())
                rdn = f(phone).toByteArray();
    if (rdn.isEmpty())
        rdn = "contact";
    QByteArray dn;
    for (int n = 1;; ++n) {
        dn = "cn=" + dnValue(n == 1 ? rdn : rdn + " (" + QByteArray::number(n) + ")");
        if (!f(Email).isEmpty())
            dn += ",mail=" + dnValue(f(Email));
        if (!names_.contains(dn))
            break;
    }
    names_.insert(dn);
    out.append("\r\n");
    appendAttribute(out, "dn", dn);
    for (const char *oc : {"top", "person", "organizationalPerson", "inetOrgPerson", "mozillaAbPersonAlpha"})
        appendAttribute(out, "objectclass", oc);
    appendAttribute(out, "givenName", f(FirstName));
    appendAttribute(out, "sn", f(LastName));
    // The cn uses the name, not the phone or "contact" fallback, so an entry without a name writes
    // no cn line.
    appendAttribute(out, "cn", name);
    appendAttribute(out, "mail", f(Email));
    appendAttribute(out, "o", f(BusinessName));
    // Both street lines are written under names the reader maps to the same address, so Address1
    // and Address2 come back as they went out.
    appendAttribute(out, "street", f(Address1));
    appendAttribute(out, "mozillaWorkStreet2", f(Address2));
    appendAttribute(out, "l", f(City));
    appendAttribute(out, "st", f(State));
    appendAttribute(out, "postalCode", f(PostalCode));
    appendAttribute(out, "homePhone", f(Home));
    appendAttribute(out, "telephoneNumber", f(Work));
    appendAttribute(out, "mobile", f(Cell));
    appendAttribute(out, "facsimileTelephoneNumber", f(Fax));
    appendAttribute(out, "pager", f(Pager));
    appendAttribute(out, "workurl", f(Web));
    appendAttribute(out, "businessCategory", f(Category));
    // Each note is written as its own description, which the reader collects one by one, in order.
    for (const QByteArray &note : notes)
        appendAttribute(out, "description", note);
}

} // namespace exchange
