/*
 * Turns a rich-text document into lines that can be compared. runFormat reduces a fragment's
 * formatting to a short string, and describe joins neighbouring fragments whose strings match into
 * one run. Two documents split into different fragments therefore still describe alike when they
 * show the same thing.
 */
#include "support/notestesting.h"

#include <QFont>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

namespace notestesting {

QString alignName(Qt::Alignment a)
{
    // The tests run in this order, so a value with both the centre and right bits reads as centre;
    // with none of the three bits set the result is left.
    if (a & Qt::AlignHCenter)
        return QStringLiteral("centre");
    if (a & Qt::AlignRight)
        return QStringLiteral("right");
    if (a & Qt::AlignJustify)
        return QStringLiteral("justify");
    return QStringLiteral("left");
}

QString runFormat(const QTextDocument &doc, const QTextCharFormat &f, bool withFont)
{
    // Unset font properties fall back to the document's default font, so bold set on the whole
    // document counts where the fragment leaves it unset.
    const QFont font = f.font().resolve(doc.defaultFont());
    QString s;
    if (font.bold())
        s += QLatin1Char('B');
    if (font.italic())
        s += QLatin1Char('I');
    if (font.underline())
        s += QLatin1Char('U');
    if (font.strikeOut())
        s += QLatin1Char('S');
    if (withFont)
        s += QStringLiteral(" %1 %2").arg(font.family()).arg(font.pointSizeF());
    if (f.hasProperty(QTextFormat::ForegroundBrush))
        s += QLatin1Char(' ') + f.foreground().color().name();
    if (f.isAnchor())
        s += QStringLiteral(" ->") + f.anchorHref();
    return s;
}

QStringList describe(const QTextDocument &doc, bool withFont)
{
    QStringList out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        QString line = alignName(b.blockFormat().alignment()) + QLatin1Char(':');
        QString runText, runFmt;
        bool first = true;
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment fr = it.fragment();
            const QString fmt = runFormat(doc, fr.charFormat(), withFont);
            // Qt may split text into fragments that look alike; equal strings merge them, e.g.
            // plain "ab" and plain "c" give one run "[abc|]" when withFont is false.
            if (!first && fmt == runFmt) {
                runText += fr.text();
                continue;
            }
            if (!first)
                line += QStringLiteral("[%1|%2]").arg(runText, runFmt);
            runText = fr.text();
            runFmt = fmt;
            first = false;
        }
        // An empty paragraph has no fragments and gives just its alignment and the colon, e.g.
        // "left:".
        if (!first)
            line += QStringLiteral("[%1|%2]").arg(runText, runFmt);
        out << line;
    }
    return out;
}

} // namespace notestesting
