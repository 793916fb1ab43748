/*
 * Parses WebDAV and CardDAV multistatus answers into Multistatus and Response values, and builds
 * the XML bodies for PROPFIND, sync-collection, addressbook-multiget and addressbook-query
 * requests. parseMultistatus first rewrites each CR in element text as a character reference, so
 * card bytes survive the XML reader's line-end handling. It then walks each response and merges
 * into it only the propstats whose status is 2xx. readProp keeps the properties it knows and skips
 * any other element, so unfamiliar server output does not stop parsing. The request bodies bind
 * the fixed prefixes d: and c: to the two namespaces, and text put inside elements goes through
 * escape.
 */
#include "sync/carddav_xml.h"

#include <QXmlStreamReader>

namespace cardsync::dav {

namespace {

const QString kDav = QStringLiteral("DAV:");
const QString kCard = QStringLiteral("urn:ietf:params:xml:ns:carddav");

// Elements match by namespace URI, not by prefix, so any prefix a server binds to DAV: or the
// CardDAV namespace is accepted.
bool is(const QXmlStreamReader &r, const QString &ns, QLatin1String name)
{
    return r.namespaceUri() == ns && r.name() == name;
}

// An element with child elements yields only its own text, with surrounding whitespace trimmed;
// for example, " abc " inside getetag gives "abc".
QString text(QXmlStreamReader &r)
{
    return r.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
}

// The DAV:href children of the current element.
QStringList hrefs(QXmlStreamReader &r)
{
    QStringList out;
    // readNextStartElement returns false at the parent's end tag, so the loop reads exactly the
    // children and leaves the reader after the parent.
    while (r.readNextStartElement()) {
        if (is(r, kDav, QLatin1String("href")))
            out << text(r);
        else
            r.skipCurrentElement();
    }
    return out;
}

void readProp(QXmlStreamReader &r, Response &p)
{
    while (r.readNextStartElement()) {
        if (is(r, kDav, QLatin1String("getetag"))) {
            // The flag is separate from the text so that an empty getetag element still counts as
            // present, which merge relies on.
            p.hasEtag = true;
            p.etag = text(r);
        } else if (is(r, kDav, QLatin1String("sync-token"))) {
            p.syncToken = text(r);
        } else if (is(r, kDav, QLatin1String("displayname"))) {
            p.displayName = text(r);
        } else if (is(r, kDav, QLatin1String("resourcetype"))) {
            while (r.readNextStartElement()) {
                if (is(r, kDav, QLatin1String("collection")))
                    p.isCollection = true;
                else if (is(r, kCard, QLatin1String("addressbook")))
                    p.isAddressBook = true;
                // Each resourcetype child is skipped once it has been noted, so its content never
                // reaches the outer property loop.
                r.skipCurrentElement();
            }
        } else if (is(r, kDav, QLatin1String("current-user-principal"))) {
            const QStringList h = hrefs(r);
            // Only the first href becomes the principal; an element with no href leaves principal
            // unchanged.
            if (!h.isEmpty())
                p.principal = h.first();
        } else if (is(r, kCard, QLatin1String("addressbook-home-set"))) {
            p.homeSet = hrefs(r);
        } else if (is(r, kDav, QLatin1String("supported-report-set"))) {
            // supported-report-set / supported-report / report / <name>;
            // some servers leave out the report element and name the report
            // right inside supported-report.
            auto addReport = [&] {
                // A report is recorded as namespace, a space and local name, for example "DAV:
                // sync-collection", so the same name in another namespace stays distinct.
                p.reports << r.namespaceUri().toString() + QLatin1Char(' ') + r.name().toString();
                r.skipCurrentElement();
            };
            while (r.readNextStartElement()) {
                if (!is(r, kDav, QLatin1String("supported-report"))) {
                    r.skipCurrentElement();
                    continue;
                }
                while (r.readNextStartElement()) {
                    if (is(r, kDav, QLatin1String("report"))) {
                        while (r.readNextStartElement())
                            addReport();
                    } else {
                        addReport();
                    }
                }
            }
        } else if (is(r, kCard, QLatin1String("address-data"))) {
            p.hasAddressData = true;
            // The text is taken raw and turned into UTF-8; its CRs are intact because
            // keepCarriageReturns ran on the document first.
            p.addressData = r.readElementText(QXmlStreamReader::SkipChildElements).toUtf8();
        } else {
            r.skipCurrentElement();
        }
    }
}

void merge(Response &into, const Response &from)
{
    // When a response has several successful propstats they add up: flags are OR-ed and lists
    // appended, while a later text value replaces an earlier one only if it is non-empty, or for
    // etag and address data only if present.
    if (from.hasEtag) {
        into.hasEtag = true;
        into.etag = from.etag;
    }
    if (!from.displayName.isEmpty())
        into.displayName = from.displayName;
    if (!from.syncToken.isEmpty())
        into.syncToken = from.syncToken;
    into.isCollection = into.isCollection || from.isCollection;
    into.isAddressBook = into.isAddressBook || from.isAddressBook;
    if (!from.principal.isEmpty())
        into.principal = from.principal;
    into.homeSet += from.homeSet;
    into.reports += from.reports;
    if (from.hasAddressData) {
        into.hasAddressData = true;
        into.addressData = from.addressData;
    }
}

Response readResponse(QXmlStreamReader &r)
{
    Response out;
    while (r.readNextStartElement()) {
        if (is(r, kDav, QLatin1String("href"))) {
            out.hrefs << text(r);
        } else if (is(r, kDav, QLatin1String("status"))) {
            // This status sits at response level and covers every href of the response, unlike a
            // propstat's status, which covers only its own properties.
            out.status = statusCode(text(r));
        } else if (is(r, kDav, QLatin1String("propstat"))) {
            Response props;
            int status = 0;
            while (r.readNextStartElement()) {
                if (is(r, kDav, QLatin1String("prop")))
                    readProp(r, props);
                else if (is(r, kDav, QLatin1String("status")))
                    status = statusCode(text(r));
                else
                    r.skipCurrentElement();
            }
            // A non-2xx propstat lists properties the server does not have; merging it would, for
            // instance, set hasEtag for a missing getetag.
            if (status >= 200 && status < 300)
                merge(out, props);
        } else {
            r.skipCurrentElement();
        }
    }
    return out;
}

// The document with every CR of its text written as "&#13;". An XML reader
// ends each line of a text in LF alone; a server that writes a card's CR LF
// as it is (not as "&#13;") would have the card's line ends changed on the
// way in, and the card would no longer be the server's to the byte. CRs in
// markup (tags, comments, processing instructions) stay as they are; one in
// a CDATA section is taken out of it.
QByteArray keepCarriageReturns(const QByteArray &xml)
{
    // A document with no CR needs no rewriting and is returned as it is.
    if (!xml.contains('\r'))
        return xml;
    QByteArray out;
    // Each CR becomes five bytes, so a little headroom is reserved to avoid repeated growth.
    out.reserve(xml.size() + xml.size() / 16);
    enum { Text, Tag, Comment, CData, Instruction } state = Text;
    char quote = 0;
    int depth = 0; // elements open: outside the root, a CR is only blank
    bool closing = false, declaration = false;
    const qsizetype n = xml.size();
    const char *p = xml.constData();
    // Bytes are copied in runs: only at a CR is the pending run flushed, followed by its
    // replacement.
    qsizetype copied = 0; // bytes of xml in out so far
    auto at = [&](qsizetype i, const char *s) { return QByteArrayView(p + i, n - i).startsWith(QByteArrayView(s)); };
    for (qsizetype i = 0; i < n; ++i) {
        const char c = p[i];
        switch (state) {
        case Text:
            // Outside the root element (depth 0) a CR is only blank space between markup, so it is
            // left as it is.
            if (c == '\r' && depth > 0) {
                out.append(p + copied, i - copied).append("&#13;");
                copied = i + 1;
                continue;
            }
            if (c == '<') {
                if (at(i, "<!--"))
                    state = Comment;
                else if (at(i, "<![CDATA["))
                    state = CData;
                else if (at(i, "<?"))
                    state = Instruction;
                else {
                    state = Tag;
                    // Whether a tag closes an element, or is a declaration, is decided at its '<'
                    // from the next character.
                    closing = i + 1 < n && p[i + 1] == '/';
                    declaration = i + 1 < n && p[i + 1] == '!'; // <!DOCTYPE ...>
                }
            }
            break;
        case Tag:
            // Quotes are tracked so that a '>' inside an attribute value does not end the tag.
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                state = Text;
                if (declaration)
                    break;
                // For example, "<a>" raises depth to 1, "<b/>" leaves it there because of the '/'
                // before '>', and "</a>" brings it back to 0.
                if (closing)
                    --depth;
                else if (p[i - 1] != '/')
                    ++depth;
            }
            break;
        case Comment:
            // A comment ends only at "-->", and any CR inside it stays as markup.
            if (c == '>' && i >= 2 && p[i - 1] == '-' && p[i - 2] == '-')
                state = Text;
            break;
        case Instruction:
            if (c == '>' && i >= 1 && p[i - 1] == '?')
                state = Text;
            break;
        case CData:
            if (c == '\r') {
                // Inside CDATA a character reference would be literal text, so the section is
                // closed, the CR is written and a new section opened; "<![CDATA[a\r\nb]]>" becomes
                // "<![CDATA[a]]>&#13;<![CDATA[\nb]]>".
                out.append(p + copied, i - copied).append("]]>&#13;<![CDATA[");
                copied = i + 1;
                continue;
            }
            if (c == '>' && i >= 2 && p[i - 1] == ']' && p[i - 2] == ']')
                state = Text;
            break;
        }
    }
    // This writes the tail after the last CR, or the whole document if only CRs outside the root
    // were seen.
    out.append(p + copied, n - copied);
    return out;
}

} // namespace

// Takes the code from a status line, so "HTTP/1.1 207 Multi-Status" gives 207; a line not starting
// with "HTTP/", or a code outside 100–599, gives 0, which the 2xx checks treat as failure.
int statusCode(QStringView line)
{
    // "HTTP/1.1 200 OK"
    const auto parts = line.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() < 2 || !parts[0].startsWith(QLatin1String("HTTP/")))
        return 0;
    bool ok = false;
    const int code = parts[1].toInt(&ok);
    return ok && code >= 100 && code < 600 ? code : 0;
}

std::optional<Multistatus> parseMultistatus(const QByteArray &xml, QString *error)
{
    QXmlStreamReader r(keepCarriageReturns(xml));
    Multistatus out;
    // A root that is not DAV:multistatus, such as an error element or an HTML page, is rejected,
    // with a message if error is given.
    if (!r.readNextStartElement() || !is(r, kDav, QLatin1String("multistatus"))) {
        if (error)
            *error = r.hasError() ? r.errorString() : QStringLiteral("it is not a WebDAV multistatus");
        return std::nullopt;
    }
    while (r.readNextStartElement()) {
        if (is(r, kDav, QLatin1String("response"))) {
            Response resp = readResponse(r);
            // A response with no href cannot be matched to anything, so it is dropped.
            if (!resp.hrefs.isEmpty())
                out.responses << std::move(resp);
        } else if (is(r, kDav, QLatin1String("sync-token"))) {
            out.syncToken = text(r);
        } else {
            r.skipCurrentElement();
        }
    }
    // Whatever follows the root must be well-formed too.
    while (!r.atEnd() && !r.hasError())
        r.readNext();
    // A malformed document gives nullopt even when some responses parsed, so callers never get a
    // partial result.
    if (r.hasError()) {
        if (error)
            *error = QStringLiteral("%1 (line %2)").arg(r.errorString()).arg(r.lineNumber());
        return std::nullopt;
    }
    return out;
}

QString errorCondition(const QByteArray &xml)
{
    QXmlStreamReader r(xml);
    if (!r.readNextStartElement() || !is(r, kDav, QLatin1String("error")))
        return {};
    // This gives the local name of the first child of a DAV:error root; any other document gives
    // an empty string.
    if (r.readNextStartElement())
        return r.name().toString();
    return {};
}

QByteArray escape(const QString &text)
{
    // toHtmlEscaped replaces <, >, & and the double quote, which is enough for text placed in
    // element content.
    return text.toHtmlEscaped().toUtf8();
}

QByteArray propfindBody(const QStringList &davProps, const QStringList &cardProps)
{
    QByteArray out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                     "<d:propfind xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\"><d:prop>";
    // Names are put in as given, in Latin-1, under the d: or c: prefix; for example, davProps
    // {"getetag"} adds "<d:getetag/>".
    for (const QString &p : davProps)
        out += "<d:" + p.toLatin1() + "/>";
    for (const QString &p : cardProps)
        out += "<c:" + p.toLatin1() + "/>";
    out += "</d:prop></d:propfind>";
    return out;
}

QByteArray syncCollectionBody(const QString &token)
{
    // Only getetag is requested, so the report lists changes and etags, and card data must be
    // fetched separately.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<d:sync-collection xmlns:d=\"DAV:\"><d:sync-token>" +
           escape(token) +
           "</d:sync-token><d:sync-level>1</d:sync-level><d:prop><d:getetag/></d:prop>"
           "</d:sync-collection>";
}

QByteArray multigetBody(const QStringList &hrefs)
{
    QByteArray out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                     "<c:addressbook-multiget xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\">"
                     "<d:prop><d:getetag/><c:address-data/></d:prop>";
    for (const QString &h : hrefs)
        out += "<d:href>" + escape(h) + "</d:href>";
    out += "</c:addressbook-multiget>";
    return out;
}

QByteArray queryAllBody()
{
    // The query has no filter, so it asks for every card of the address book with its etag and
    // data.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<c:addressbook-query xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\">"
           "<d:prop><d:getetag/><c:address-data/></d:prop></c:addressbook-query>";
}

} // namespace cardsync::dav
