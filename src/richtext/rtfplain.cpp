/*
 * Turns rich text into the plain text a document built from it would give, and plain text into the
 * rich text such a document would store, without building either document. PlainReader reads the
 * input once on the shared reader base: braces open and close groups, backslashes start control
 * words, and raw line ends are dropped. Text in the Text destination goes into out_, and each
 * paragraph end is held in breakPending_ until more text follows. finish() then maps separators
 * and surrogates, and plainTextToRtf writes each paragraph of its input as one run in the default
 * font.
 */
#include "richtext/rtfplain.h"

#include "richtext/rtfcommon.h"

#include <QFont>

#include <algorithm>

namespace editing {

namespace {

using rtf::Dest;

struct Group : rtf::GroupBase {
    // Font number chosen by \f in this group and reset by \plain; the reader reads it through
    // chosenFont().
    int font = -1; // -1: none chosen
};

class PlainReader : rtf::ReaderBase<PlainReader, Group> {
public:
    // Half the input length is only a capacity guess; out_ grows past it when needed.
    explicit PlainReader(const QString &in) : ReaderBase(in) { out_.reserve(in.size() / 2); }

    QString run()
    {
        skipToDocument();
        const QChar *s = in_.constData();
        const qsizetype n = in_.size();
        // Reading stops at the end of input or once the stack reports that the outermost group has
        // ended, so anything after the document's closing brace is ignored.
        while (pos_ < n && !stack_.ended()) {
            const char16_t c = s[pos_].unicode();
            if (c == u'{') {
                ++pos_;
                openGroup();
            } else if (c == u'}') {
                ++pos_;
                closeGroup();
            } else if (c == u'\\') {
                ++pos_;
                control();
            } else if (c == u'\r' || c == u'\n') {
                // Raw line ends in rich text are layout of the source and not text; only paragraph
                // words make breaks.
                ++pos_;
            } else if (skipFallback_ == 0 && bytes_.isEmpty() && stack_.top().dest == Dest::Text) {
                // A run of plain characters at once.
                stack_.top().first = false;
                // The fast path runs only when no fallback characters remain to skip, no code-page
                // bytes wait and the destination is Text; the group is then marked as no longer at
                // its first position.
                const qsizetype start = pos_;
                while (pos_ < n) {
                    const char16_t d = s[pos_].unicode();
                    // Stops at any character the outer loop treats specially, so "ab\par" appends
                    // "ab" and leaves pos_ at the backslash.
                    if (d == u'{' || d == u'}' || d == u'\\' || d == u'\r' || d == u'\n')
                        break;
                    ++pos_;
                }
                appendText(QStringView(s + start, pos_ - start));
            } else {
                ++pos_;
                // Characters come here one at a time while fallback characters are skipped, bytes
                // wait to be decoded, or the destination is not Text.
                literal(QChar(c));
            }
        }
        // Bytes still waiting at the end are decoded first so that their text is not lost.
        flushBytes();
        return finish();
    }

private:
    friend ReaderBase;

    bool breakPending_ = false;
    bool tableNamed_ = false; // the font table entry being read has a name
    QString out_;

    int chosenFont() { return top().font; }

    QString finish()
    {
        // As the document gives its plain text: line and paragraph
        // separators are line ends, a non-breaking space a blank, and lone
        // halves of surrogate pairs replacement characters.
        QString &t = out_;
        const qsizetype n = t.size();
        QChar *d = t.data();
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t c = d[i].unicode();
            if (c == 0x2028 || c == 0x2029 || c == u'\r' || c == 0xFDD0 || c == 0xFDD1)
                d[i] = u'\n';
            else if (c == 0x00A0)
                d[i] = u' ';
            else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(d[i + 1].unicode()))
                ++i;
            else if (QChar::isSurrogate(c))
                d[i] = QChar(QChar::ReplacementCharacter);
        }
        // Moving out leaves out_ empty, so a reader gives its text only once.
        return std::move(out_);
    }

    void closeGroup()
    {
        // When closing() returns false, nothing is popped.
        if (!closing())
            return;
        // Ends a named font entry whose group closes without a ';', as in {\f1 Arial}.
        if (top().dest == Dest::FontTable && codePages_.entryFont() >= 0 && tableNamed_)
            endFontEntry();
        stack_.pop();
    }

    void appendText(QStringView s)
    {
        // A pending break is written only when text follows it, so a final \par adds no trailing
        // line end.
        if (breakPending_) {
            out_ += u'\n';
            breakPending_ = false;
        }
        out_ += s;
    }

    void paragraph()
    {
        if (top().dest != Dest::Text)
            return;
        // A second paragraph end with no text in between writes the first break now: "a\par\par b"
        // gives "a\n\nb".
        if (breakPending_)
            out_ += u'\n';
        breakPending_ = true;
    }

    void putChar(QChar c)
    {
        switch (top().dest) {
        case Dest::Text:
            appendText(QStringView(&c, 1));
            break;
        case Dest::FontTable:
            // ';' ends a table entry; the name is tracked only as present and never kept, because
            // plain text needs no family names.
            if (c == u';')
                endFontEntry();
            else if (codePages_.entryFont() >= 0 && !c.isSpace())
                tableNamed_ = true;
            break;
        case Dest::ColorTable:
        // Field instructions and colour values give no text.
        case Dest::FieldInst:
        case Dest::Skip:
            break;
        }
    }

    void endFontEntry()
    {
        codePages_.endEntry();
        tableNamed_ = false;
    }

    void setDest(Dest d)
    {
        // Pending bytes are decoded into the old destination before it changes.
        flushBytes();
        top().dest = d;
    }

    void word_(QStringView w, bool hasParam, int param, bool wasFirst)
    {
        Group &g = top();
        const auto is = [&w](const char *name) { return w == QLatin1StringView(name); };
        if (unicodeOrFallback(w, param))
            return;
        if (is("fonttbl")) {
            setDest(Dest::FontTable);
            return;
        }
        if (is("colortbl")) {
            setDest(Dest::Skip); // colours have no text
            return;
        }
        // Field groups and results change nothing here, so result text is read as ordinary text.
        if (is("field") || is("fldrslt"))
            return;
        if (is("fldinst")) {
            setDest(Dest::FieldInst);
            return;
        }
        if (commonWord(w, hasParam, param, wasFirst))
            return;
        if (g.dest == Dest::FontTable) {
            if (is("f")) {
                // A new \f in the table ends the previous entry if that entry got a name.
                if (codePages_.entryFont() >= 0 && tableNamed_)
                    endFontEntry();
                codePages_.beginEntry(param);
                tableNamed_ = false;
            } else if (is("fcharset")) {
                codePages_.setEntryCharset(param);
            }
            return;
        }
        if (rtf::isParagraphWord(w))
            paragraph();
        else if (const char16_t ch = rtf::characterOfWord(w))
            putChar(QChar(ch));
        else if (is("plain"))
            g.font = -1;
        else if (is("f"))
            g.font = param;
    }
};

// Where a document filled with setPlainText() starts a new paragraph.
bool endsParagraph(char16_t c)
{
    // The breaks setPlainText() starts paragraphs at; U+2028 is not among them and stays inside a
    // paragraph here, although finish() maps it to a line end.
    return c == u'\n' || c == u'\r' || c == 0x2029 || c == 0xFDD0 || c == 0xFDD1;
}

} // namespace

QString rtfToPlainText(const QString &rtf)
{
    return PlainReader(rtf).run();
}

QString plainTextToRtf(const QString &plain)
{
    if (plain.isEmpty())
        return {};
    // A default-constructed QFont supplies the family for the header and the properties of each
    // run.
    const QFont font; // a new document's default font
    QString out;
    // The 160 extra characters are a capacity guess for header and markup.
    out.reserve(plain.size() + 160);
    rtf::appendHeader(out, {font.family()});
    out += QLatin1String("\\viewkind4\r\n");
    // Each line a paragraph of one run in the default font.
    QString run = QStringLiteral("{\\f0");
    // The properties follow \f0, and the space ends the last control word so that text cannot join
    // it.
    rtf::appendFontProperties(run, font);
    run += QLatin1Char(' ');
    const qsizetype n = plain.size();
    const char16_t *s = reinterpret_cast<const char16_t *>(plain.constData());
    qsizetype start = 0;
    for (;;) {
        qsizetype end = start;
        // An empty line gives end == start.
        while (end < n && !endsParagraph(s[end]))
            ++end;
        out += QLatin1String("\\pard ");
        // An empty paragraph gets \pard and \par but no run.
        if (end > start) {
            out += run;
            rtf::appendEscaped(out, QStringView(plain).sliced(start, end - start));
            out += QLatin1Char('}');
        }
        out += QLatin1String("\\par\r\n");
        // Input ending in a break, as in "a\n", loops once more and writes a last empty paragraph,
        // as the document has one.
        if (end == n)
            break;
        // A carriage return before a line feed ends one paragraph with it.
        start = s[end] == u'\r' && end + 1 < n && s[end + 1] == u'\n' ? end + 2 : end + 1;
    }
    out += QLatin1String("}\r\n");
    return out;
}

} // namespace editing
