// The rich-text writer: a document's paragraphs, runs and links as rich text
// (rtf.h).
#include "richtext/rtf.h"

#include "richtext/rtfcommon.h"

#include <QColor>
#include <QList>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

namespace editing {

namespace {

using rtf::appendEscaped;

// Fills the font and colour tables while body() writes the paragraphs, so the tables can be
// written only after the body exists. doc is only referenced.
struct Writer {
    const QTextDocument &doc;
    QStringList fonts;
    QList<QColor> colors;

    // toRtf adds the document's default family first, so it is index 0 and "\f0" names it. An
    // unseen family is appended and gets the next index.
    int fontIndex(const QString &family)
    {
        qsizetype i = fonts.indexOf(family);
        if (i < 0) {
            fonts.append(family);
            i = fonts.size() - 1;
        }
        return int(i);
    }
    // Indices start at 1 because slot 0 is the automatic colour. Example: red gives 1, blue 2, red
    // again 1. Matching uses rgb(), which ignores alpha, so colours differing only in alpha share
    // one entry.
    int colorIndex(const QColor &color)
    {
        const QColor c = color.toRgb();
        for (qsizetype i = 0; i < colors.size(); ++i) {
            if (colors[i].rgb() == c.rgb())
                return int(i) + 1; // 0 is the automatic colour
        }
        colors.append(c);
        return int(colors.size());
    }

    QString runProperties(const QTextCharFormat &format)
    {
        QString p;
        // resolve fills the properties the run leaves unset from the document's default font.
        const QFont f = format.font().resolve(doc.defaultFont());
        p += QStringLiteral("\\f%1").arg(fontIndex(f.family()));
        rtf::appendFontProperties(p, f);
        // Only an explicitly set foreground with a real brush writes \cf; any other run keeps the
        // automatic colour.
        if (format.hasProperty(QTextFormat::ForegroundBrush)) {
            const QBrush b = format.foreground();
            if (b.style() != Qt::NoBrush)
                p += QStringLiteral("\\cf%1").arg(colorIndex(b.color()));
        }
        return p;
    }

    QString body()
    {
        QString out;
        for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
            out += QLatin1String("\\pard");
            const Qt::Alignment a = block.blockFormat().alignment() & Qt::AlignHorizontal_Mask;
            // Center is tested before right and justify; left or no alignment writes nothing.
            if (a & Qt::AlignHCenter)
                out += QLatin1String("\\qc");
            else if (a & (Qt::AlignRight))
                out += QLatin1String("\\qr");
            else if (a & Qt::AlignJustify)
                out += QLatin1String("\\qj");
            // The space ends the preceding control word before any text follows.
            out += QLatin1Char(' ');
            // The href of the field group still open. Neighbouring fragments with the same link
            // share one field: for A(x), B(x), C(none) the field opens before A and closes before
            // C.
            QString openLink;
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment frag = it.fragment();
                if (!frag.isValid())
                    continue;
                const QTextCharFormat fmt = frag.charFormat();
                const QString href = fmt.isAnchor() ? fmt.anchorHref() : QString();
                if (href != openLink) {
                    if (!openLink.isEmpty())
                        out += QLatin1String("}}");
                    if (!href.isEmpty()) {
                        QString target = href;
                        // The HYPERLINK argument is delimited by double quotes, so quotes inside
                        // the target are percent-encoded.
                        target.replace(QLatin1Char('"'), QLatin1String("%22"));
                        out += QLatin1String("{\\field{\\*\\fldinst{HYPERLINK \"");
                        appendEscaped(out, target);
                        out += QLatin1String("\"}}{\\fldrslt");
                    }
                    openLink = href;
                }
                // Each fragment gets its own group so its font and colour do not carry into the
                // next.
                out += QLatin1Char('{');
                out += runProperties(fmt);
                out += QLatin1Char(' ');
                appendEscaped(out, frag.text());
                out += QLatin1Char('}');
            }
            // A link still open at the end of the block is closed before \par, so no field spans
            // two paragraphs.
            if (!openLink.isEmpty())
                out += QLatin1String("}}");
            out += QLatin1String("\\par\r\n");
        }
        return out;
    }
};

} // namespace

QString toRtf(const QTextDocument &document)
{
    Writer w{document, {}, {}};
    w.fontIndex(document.defaultFont().family());
    // Built before the header because writing the body fills the font and colour tables.
    const QString body = w.body();

    QString out;
    rtf::appendHeader(out, w.fonts);
    if (!w.colors.isEmpty()) {
        // The lone ";" is the empty entry 0, the automatic colour.
        out += QLatin1String("{\\colortbl ;");
        for (const QColor &c : std::as_const(w.colors))
            out += QStringLiteral("\\red%1\\green%2\\blue%3;").arg(c.red()).arg(c.green()).arg(c.blue());
        out += QLatin1String("}\r\n");
    }
    out += QLatin1String("\\viewkind4\r\n");
    out += body;
    out += QLatin1String("}\r\n");
    return out;
}

QString storedText(const QTextDocument &document)
{
    // An empty document is stored as an empty string, not as an RTF header.
    if (document.isEmpty())
        return QString();
    return toRtf(document);
}

} // namespace editing
