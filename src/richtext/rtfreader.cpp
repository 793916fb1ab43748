// The rich-text reader: rich text, ours or another program's, into a
// document (rtf.h), and the stored form of a note body into a document.
#include "richtext/rtf.h"

#include "richtext/rtfcommon.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <vector>

namespace editing {

namespace {

using rtf::Dest;

// Character properties set by a group, compared whole by charFormat() to tell whether the cached
// format still holds.
struct CharState {
    int font = -1; // -1: none chosen
    // Size from \fs in half points; 0 means no size was given.
    int halfPoints = 0;
    bool bold = false, italic = false, underline = false, strike = false;
    // Index into colors_ from \cf.
    int color = 0;
    bool operator==(const CharState &) const = default;
};

struct GroupState : rtf::GroupBase {
    CharState chars;
    // Set by \qc and similar words and read when a paragraph ends or a new block starts.
    Qt::Alignment align = Qt::AlignLeft;
    int field = -1; // the field this group belongs to, -1 none
    // Set by \fldrslt: text read while this group is on the stack is the field's visible result,
    // linked when the field has an href.
    bool fieldResult = false;
};

struct FieldInfo {
    // Text read in \fldinst, capped at 4096 characters.
    QString instruction;
    // Target parsed from a HYPERLINK instruction; empty for any other field.
    QString href;
};

// Characters of text collected before they go into the document at once.
constexpr qsizetype kTextChunk = 4096;

class Reader : rtf::ReaderBase<Reader, GroupState> {
public:
    Reader(const QString &in, QTextDocument *doc) : ReaderBase(in), doc_(doc), cursor_(doc) {}

    void run()
    {
        // Clearing first and taking a fresh cursor makes the read replace any earlier content.
        doc_->clear();
        cursor_ = QTextCursor(doc_);
        // One edit block: the cursor does not lay the text out after every
        // insertion.
        cursor_.beginEditBlock();
        skipToDocument();
        // Reading stops at the end of input or once the outermost group has ended.
        while (pos_ < in_.size() && !stack_.ended()) {
            const QChar c = in_.at(pos_);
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
                // Raw line ends are dropped; only paragraph words make blocks.
                ++pos_;
            } else {
                ++pos_;
                literal(c);
            }
        }
        // Bytes are decoded before the text is flushed, so their characters join the last run.
        flushBytes();
        flushText();
        // Without a pending break, the last paragraph never reached paragraph(), so it gets its
        // block format here.
        if (!breakPending_)
            cursor_.setBlockFormat(blockFormat());
        cursor_.endEditBlock();
    }

private:
    friend ReaderBase;

    QTextDocument *doc_;
    QTextCursor cursor_;
    bool breakPending_ = false;

    QHash<int, QString> fontNames_;
    QList<QColor> colors_; // the colour table; an empty entry is the automatic colour
    std::vector<FieldInfo> fields_;

    QString tableName_; // the name of the font table entry being read
    // the colour being read
    int red_ = 0, green_ = 0, blue_ = 0;
    // Whether \red, \green or \blue came in this entry; without any of them the entry is the
    // automatic colour.
    bool colorSet_ = false;

    // format_ holds only while formatValid_ is set; whatever a format is made of outside the group
    // state (font names, colours, field targets, the default font) must clear formatValid_ when it
    // changes.
    QTextCharFormat format_; // the format charFormat() made last, of:
    CharState formatChars_;
    int formatLink_ = -1;
    bool formatValid_ = false;

    QString text_; // text not yet put into the document
    // The format all of text_ is inserted with.
    QTextCharFormat textFormat_;

    int chosenFont() { return top().chars.font; }

    void closeGroup()
    {
        if (!closing())
            return;
        // Copied because pop() discards the group.
        const GroupState closed = top();
        // Ends a named font entry whose group closes without ';'.
        if (closed.dest == Dest::FontTable && codePages_.entryFont() >= 0 && !tableName_.trimmed().isEmpty())
            endFontEntry();
        stack_.pop();
        // The instruction is parsed only when its outermost group closes; a nested group inside it
        // returns to FieldInst and does not parse it.
        if (closed.dest == Dest::FieldInst && closed.field >= 0 && top().dest != Dest::FieldInst)
            fieldInstructionRead(closed.field);
        // A run's format may change back with the closed group.
    }

    void fieldInstructionRead(int field)
    {
        FieldInfo &f = fields_[std::size_t(field)];
        QString s = f.instruction.trimmed();
        // Only hyperlink fields give links; any other field keeps an empty href, and its result
        // stays plain text.
        if (!s.startsWith(QLatin1String("HYPERLINK"), Qt::CaseInsensitive))
            return;
        // 9 is the length of "HYPERLINK": `HYPERLINK "a b" \o tip` leaves `"a b" \o tip`, and the
        // quoted part gives the target `a b`.
        s = s.mid(9).trimmed();
        QString target;
        if (s.startsWith(u'"')) {
            const qsizetype end = s.indexOf(u'"', 1);
            // An unclosed quote takes the rest of the string as the target.
            target = end < 0 ? s.mid(1) : s.mid(1, end - 1);
        } else {
            // An unquoted target is the first space-separated word.
            target = s.section(u' ', 0, 0);
        }
        f.href = target.trimmed();
        // The cached format may belong to this field's result and was made with the empty href.
        formatValid_ = false;
    }

    // ---- text

    void putChar(QChar c)
    {
        GroupState &g = top();
        switch (g.dest) {
        case Dest::Text:
            appendText(QString(c));
            break;
        case Dest::FontTable:
            if (c == u';') {
                endFontEntry();
            } else if (codePages_.entryFont() >= 0 && tableName_.size() < 256) {
                tableName_ += c;
            }
            break;
        case Dest::ColorTable:
            if (c == u';') {
                // "\colortbl;\red255\green0\blue0;" gives the automatic colour at index 0 and red
                // at index 1, so \cf1 is red.
                colors_.append(colorSet_ ? QColor(red_, green_, blue_) : QColor());
                // A format made earlier may name this index, so it is made again.
                formatValid_ = false;
                red_ = green_ = blue_ = 0;
                colorSet_ = false;
            }
            break;
        case Dest::FieldInst:
            // Instruction text is capped at 4096 characters.
            if (g.field >= 0 && fields_[std::size_t(g.field)].instruction.size() < 4096)
                fields_[std::size_t(g.field)].instruction += c;
            break;
        case Dest::Skip:
            break;
        }
    }

    void endFontEntry()
    {
        // Font names feed makeFormat(), so the cached format is dropped.
        formatValid_ = false;
        if (codePages_.entryFont() >= 0)
            fontNames_.insert(codePages_.entryFont(), tableName_.trimmed());
        codePages_.endEntry();
        tableName_.clear();
    }

    // The format of text read now; made again only when what it is made of
    // changed, as one is asked for every character.
    const QTextCharFormat &charFormat()
    {
        // The innermost group inside a field result decides the link, so text of nested fields
        // links to the closest field.
        int link = -1;
        for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
            if (it->field >= 0 && it->fieldResult) {
                link = it->field;
                break;
            }
        }
        const GroupState &g = stack_.top();
        // On a hit, nothing is made again.
        if (formatValid_ && g.chars == formatChars_ && link == formatLink_)
            return format_;
        formatChars_ = g.chars;
        formatLink_ = link;
        formatValid_ = true;
        format_ = makeFormat(g.chars, link);
        return format_;
    }

    QTextCharFormat makeFormat(const CharState &chars, int link) const
    {
        QTextCharFormat f;
        // With no \f chosen, the document's default font is used.
        const int font = chars.font >= 0 ? chars.font : codePages_.defaultFont();
        const auto name = fontNames_.constFind(font);
        if (name != fontNames_.constEnd() && !name->isEmpty())
            f.setFontFamilies(QStringList{*name});
        if (chars.halfPoints > 0)
            f.setFontPointSize(std::clamp(chars.halfPoints / 2.0, 1.0, 1638.0));
        if (chars.bold)
            f.setFontWeight(QFont::Bold);
        if (chars.italic)
            f.setFontItalic(true);
        if (chars.underline)
            f.setFontUnderline(true);
        if (chars.strike)
            f.setFontStrikeOut(true);
        // An index out of range, or the automatic entry, leaves the foreground unset.
        if (chars.color >= 0 && chars.color < colors_.size() && colors_[chars.color].isValid())
            f.setForeground(colors_[chars.color]);
        // Text of a link.
        if (link >= 0) {
            const QString &href = fields_[std::size_t(link)].href;
            // A field without a target leaves its result unlinked.
            if (!href.isEmpty()) {
                f.setAnchor(true);
                f.setAnchorHref(href);
            }
        }
        return f;
    }

    QTextBlockFormat blockFormat() const
    {
        QTextBlockFormat b;
        // Alignment of the innermost group at the moment of the call.
        b.setAlignment(stack_.top().align);
        return b;
    }

    void appendText(const QString &s)
    {
        // The break left by the last paragraph becomes a new block only when text follows it, so a
        // final \par adds no empty block.
        if (breakPending_) {
            flushText();
            cursor_.insertBlock(blockFormat());
            breakPending_ = false;
        }
        const QTextCharFormat &f = charFormat();
        // A format change ends the current run; text of one format is inserted together.
        if (!text_.isEmpty() && f != textFormat_)
            flushText();
        if (text_.isEmpty())
            textFormat_ = f;
        text_ += s;
        // Long runs go in as chunks, and a trailing high surrogate is kept back for the next
        // chunk.
        if (text_.size() > kTextChunk)
            flushText(KeepOpenPair::Yes);
    }

    // Text goes into the document in chunks. A chunk never ends between the
    // two halves of a character: a high surrogate at its end waits for the
    // next chunk, where its low half follows. At a real end of a run (a
    // format change, a paragraph, the end of the text) nothing waits.
    enum class KeepOpenPair { No, Yes };

    void flushText(KeepOpenPair keep = KeepOpenPair::No)
    {
        if (text_.isEmpty())
            return;
        QString held;
        // A chunk ending in the high half of a pair keeps that half back; it goes out with its low
        // half in the next chunk.
        if (keep == KeepOpenPair::Yes && text_.back().isHighSurrogate()) {
            held = text_.back();
            text_.chop(1);
            // If the high half was all there was, it stays in text_ and nothing is inserted.
            if (text_.isEmpty()) {
                text_ = held;
                return;
            }
        }
        // Lone surrogates (a \u pair cut in half) become replacement characters.
        QString t;
        t.reserve(text_.size());
        for (qsizetype i = 0; i < text_.size(); ++i) {
            const QChar c = text_.at(i);
            if (c.isHighSurrogate() && i + 1 < text_.size() && text_.at(i + 1).isLowSurrogate()) {
                t += c;
                t += text_.at(++i);
            } else if (c.isSurrogate()) {
                t += QChar(QChar::ReplacementCharacter);
            } else {
                t += c;
            }
        }
        // The held half starts the next chunk and keeps textFormat_.
        text_ = held;
        cursor_.insertText(t, textFormat_);
    }

    void paragraph()
    {
        if (top().dest != Dest::Text)
            return;
        flushText();
        const QTextBlockFormat format = blockFormat();
        // With a break already pending, the paragraph ending now had no text, so its empty block
        // is made here: "a\par\par" gives the blocks "a" and "".
        if (breakPending_)
            cursor_.insertBlock(format);
        // Most paragraphs have it already; setting it again costs as much as
        // the paragraph's text.
        if (cursor_.blockFormat() != format)
            cursor_.setBlockFormat(format);
        // The next text, and not this call, opens the following block.
        breakPending_ = true;
    }

    // ---- control words

    void setDest(Dest d)
    {
        flushBytes();
        // Text read before a destination change is inserted first, with its own format.
        flushText();
        top().dest = d;
    }

    void word_(QStringView w, bool hasParam, int param, bool wasFirst)
    {
        GroupState &g = top();
        const auto is = [&w](const char *name) { return w == QLatin1String(name); };
        // \b and \b1 turn a property on; \b0 turns it off.
        const bool on = !hasParam || param != 0;

        if (unicodeOrFallback(w, param))
            return;

        // Destinations.
        if (is("fonttbl")) {
            setDest(Dest::FontTable);
            return;
        }
        if (is("colortbl")) {
            setDest(Dest::ColorTable);
            return;
        }
        if (is("field")) {
            // Text before the field gets no link.
            flushText();
            fields_.push_back({});
            // The field index sits on the group holding \field, and charFormat() finds it by
            // walking the stack.
            g.field = int(fields_.size()) - 1;
            g.fieldResult = false;
            return;
        }
        if (is("fldinst")) {
            // Instructions are collected only inside a \field, and only while there are fewer than
            // 100000 fields; otherwise they are dropped.
            setDest(g.field >= 0 && fields_.size() < 100000 ? Dest::FieldInst : Dest::Skip);
            return;
        }
        if (is("fldrslt")) {
            flushText();
            // From here on, charFormat() finds this group and links the text.
            g.fieldResult = true;
            return;
        }
        // Dropped destinations and document settings.
        if (commonWord(w, hasParam, param, wasFirst)) {
            formatValid_ = false; // \deff may have chosen another font
            return;
        }

        if (g.dest == Dest::FontTable) {
            if (is("f")) {
                // A new \f in the table ends the previous entry if that entry got a name.
                if (codePages_.entryFont() >= 0 && !tableName_.trimmed().isEmpty())
                    endFontEntry();
                codePages_.beginEntry(param);
                tableName_.clear();
            } else if (is("fcharset")) {
                codePages_.setEntryCharset(param);
            }
            return;
        }
        if (g.dest == Dest::ColorTable) {
            if (is("red") || is("green") || is("blue")) {
                // Out-of-range values are clamped: \red300 gives 255.
                const int v = std::clamp(param, 0, 255);
                (is("red") ? red_ : is("green") ? green_ : blue_) = v;
                colorSet_ = true;
            }
            return;
        }

        // Paragraphs and special characters.
        if (rtf::isParagraphWord(w)) {
            paragraph();
        } else if (const char16_t ch = rtf::characterOfWord(w)) {
            putChar(QChar(ch));
        }
        // Paragraph format.
        else if (is("pard")) {
            // Alignment is the only paragraph property read here, so \pard resets just that.
            g.align = Qt::AlignLeft;
        } else if (is("ql")) {
            g.align = Qt::AlignLeft;
        } else if (is("qc")) {
            g.align = Qt::AlignHCenter;
        } else if (is("qr")) {
            g.align = Qt::AlignRight;
        } else if (is("qj")) {
            g.align = Qt::AlignJustify;
        }
        // Character format.
        else if (is("plain")) {
            // \plain resets the character properties and leaves alignment alone.
            g.chars = CharState{};
        } else if (is("f")) {
            g.chars.font = param;
        } else if (is("fs")) {
            // \fs without a parameter, or with 0 or less, means no size; larger values are capped
            // at 3276 half points.
            g.chars.halfPoints = hasParam && param > 0 ? std::min(param, 3276) : 0;
        } else if (is("b")) {
            g.chars.bold = on;
        } else if (is("i")) {
            g.chars.italic = on;
        } else if (is("ul") || is("uld") || is("uldb") || is("uldash") || is("uldashd") || is("uldashdd") ||
                   is("ulth") || is("ulw") || is("ulwave") || is("ulhwave") || is("ululdbwave")) {
            // Every underline style is read as a plain underline.
            g.chars.underline = on;
        } else if (is("ulnone")) {
            g.chars.underline = false;
        } else if (is("strike") || is("striked")) {
            g.chars.strike = on;
        } else if (is("cf")) {
            // Negative colour numbers become 0.
            g.chars.color = std::max(0, param);
        }
    }
};

} // namespace

bool isRtf(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    // Leading whitespace is allowed; only the "{\rtf" prefix is checked.
    return QStringView(text).mid(i).startsWith(QLatin1String("{\\rtf"));
}

void fromRtf(const QString &rtf, QTextDocument *document)
{
    if (!document)
        return;
    const bool undo = document->isUndoRedoEnabled();
    // Undo is turned off while reading, so loading is not an undoable step, and it is restored
    // afterwards.
    document->setUndoRedoEnabled(false);
    Reader reader(rtf, document);
    reader.run();
    document->setUndoRedoEnabled(undo);
    // A freshly loaded document counts as unmodified.
    document->setModified(false);
}

void setStoredText(QTextDocument *document, const QString &stored)
{
    if (isRtf(stored)) {
        fromRtf(stored, document);
    } else {
        // Anything not starting with "{\rtf" after whitespace is read as plain text.
        document->setPlainText(stored);
        document->setModified(false);
    }
}

} // namespace editing
