/*
 * Converts between a QTextDocument and RTF text, and decides which of the two a stored string
 * holds. Writer walks the document's blocks and fragments, wraps every run in its own group, and
 * collects fonts and colours into tables that toRtf puts ahead of the body. Reader scans the RTF
 * one character at a time with a stack of group states: each "{" pushes a copy and each "}" drops
 * it, so formatting ends with the group that set it. Text passes through held \'xx bytes, decoded
 * by the current font's code page, and a text buffer that is flushed into the document through one
 * cursor inside a single edit block. fromRtf turns undo off for the whole reading.
 */
#include "editing/rtf.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace editing {

namespace {

// ---------------------------------------------------------------- writing

void appendEscaped(QString &out, const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        // Braces and backslash are RTF's own syntax, so each one gets a backslash before it.
        if (c == u'\\' || c == u'{' || c == u'}') {
            out += QLatin1Char('\\');
            out += QChar(c);
        } else if (c == u'\t') {
            out += QLatin1String("\\tab ");
        } else if (c == 0x2028 || c == u'\n') {
            // Both the line separator and a newline become \line, which the reader turns back into
            // U+2028.
            out += QLatin1String("\\line ");
        } else if (c == 0xFFFC || c == 0x2029 || c < 0x20) {
            // Object placeholders and other control characters have no text.
        } else if (c < 0x80) {
            out += QChar(c);
        } else if (c >= 0xA0 && c <= 0xFF) {
            // Two lowercase hex digits: é (0xE9) is written as \'e9.
            out += QStringLiteral("\\'%1").arg(int(c), 2, 16, QLatin1Char('0'));
        } else {
            // A signed 16-bit number; a pair of surrogates is written as two.
            out += QStringLiteral("\\u%1?").arg(int(qint16(c)));
        }
    }
}

// Collects the font and colour tables while the body is written. body() must run before the tables
// are read, because only body() fills them.
struct Writer {
    const QTextDocument &doc;
    QStringList fonts;
    QList<QColor> colors;

    // Returns a family's index in the font table and appends the family on first use, so equal
    // families share one \f number.
    int fontIndex(const QString &family)
    {
        qsizetype i = fonts.indexOf(family);
        if (i < 0) {
            fonts.append(family);
            i = fonts.size() - 1;
        }
        return int(i);
    }
    // Colours are compared by RGB value alone, so alpha is not kept. The returned number is one
    // more than the list index: the first colour added is \cf1, which matches the empty first
    // entry that toRtf writes in \colortbl.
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

    // Builds the control words for one run. The font is resolved against the document's default,
    // so unset properties still write the face and size the run shows. Only properties that are
    // set get written, with no \b0 and the like, because each run stands in its own group and the
    // reader restores the outer state when that group closes.
    QString runProperties(const QTextCharFormat &format)
    {
        QString p;
        const QFont f = format.font().resolve(doc.defaultFont());
        p += QStringLiteral("\\f%1").arg(fontIndex(f.family()));
        const double points = f.pointSizeF();
        // pointSizeF gives -1 when the size is set in pixels, and then no \fs is written. \fs
        // counts half-points, so 10.5 points gives \fs21.
        if (points > 0)
            p += QStringLiteral("\\fs%1").arg(qRound(points * 2));
        if (f.bold())
            p += QLatin1String("\\b");
        if (f.italic())
            p += QLatin1String("\\i");
        if (f.underline())
            p += QLatin1String("\\ul");
        if (f.strikeOut())
            p += QLatin1String("\\strike");
        // Only a foreground set on the run gets \cf; any other run keeps the automatic colour.
        if (format.hasProperty(QTextFormat::ForegroundBrush)) {
            const QBrush b = format.foreground();
            if (b.style() != Qt::NoBrush)
                p += QStringLiteral("\\cf%1").arg(colorIndex(b.color()));
        }
        return p;
    }

    // Writes one \pard paragraph per block, each ending in \par and CRLF. \pard comes first so
    // that one paragraph's alignment does not carry into the next; left alignment writes no word,
    // because \pard already gives it.
    QString body()
    {
        QString out;
        for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
            out += QLatin1String("\\pard");
            const Qt::Alignment a = block.blockFormat().alignment() & Qt::AlignHorizontal_Mask;
            if (a & Qt::AlignHCenter)
                out += QLatin1String("\\qc");
            else if (a & (Qt::AlignRight))
                out += QLatin1String("\\qr");
            else if (a & Qt::AlignJustify)
                out += QLatin1String("\\qj");
            out += QLatin1Char(' ');
            // Holds the href of the field now open, or is empty when none is open. Consecutive
            // fragments with the same href share one field.
            QString openLink;
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment frag = it.fragment();
                if (!frag.isValid())
                    continue;
                const QTextCharFormat fmt = frag.charFormat();
                const QString href = fmt.isAnchor() ? fmt.anchorHref() : QString();
                // When the link changes between fragments, the previous field is closed and a new
                // one is opened.
                if (href != openLink) {
                    if (!openLink.isEmpty())
                        out += QLatin1String("}}");
                    if (!href.isEmpty()) {
                        QString target = href;
                        // The reader ends a quoted target at the next double quote, so quotes
                        // inside the target are written as %22.
                        target.replace(QLatin1Char('"'), QLatin1String("%22"));
                        out += QLatin1String("{\\field{\\*\\fldinst{HYPERLINK \"");
                        appendEscaped(out, target);
                        // The field's result group stays open and holds the link's runs until the
                        // href changes or the block ends. The two closing braces then end the
                        // result and the field.
                        out += QLatin1String("\"}}{\\fldrslt");
                    }
                    openLink = href;
                }
                // Every fragment is its own group: its properties, a space delimiter, then its
                // escaped text.
                out += QLatin1Char('{');
                out += runProperties(fmt);
                out += QLatin1Char(' ');
                appendEscaped(out, frag.text());
                out += QLatin1Char('}');
            }
            // A link never spans two paragraphs in the output, because it is closed before \par.
            if (!openLink.isEmpty())
                out += QLatin1String("}}");
            out += QLatin1String("\\par\r\n");
        }
        return out;
    }
};

// ---------------------------------------------------------------- reading

// Code page of a font table's \fcharset, 0 when it names none of its own.
int codePageOfCharset(int charset)
{
    // Only the charset numbers listed here are mapped. Any other gives 0, and the caller then uses
    // the document's default code page.
    switch (charset) {
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    default: return 0;
    }
}

// Gives names for QStringDecoder. Code pages not listed get "windows-" plus their number, so 1251
// gives "windows-1251".
QByteArray codecName(int codePage)
{
    switch (codePage) {
    case 437: return "IBM437";
    case 850: return "IBM850";
    case 932: return "Shift_JIS";
    case 936: return "GBK";
    case 949: return "windows-949";
    case 950: return "Big5";
    case 10000: return "macintosh";
    case 65001: return "UTF-8";
    default: return "windows-" + QByteArray::number(codePage);
    }
}

// Decoders by code page, made once per reading.
class CodePages {
public:
    // A decoder is made the first time a code page appears and is kept for the rest of the
    // reading. A name QStringDecoder does not know falls back to windows-1252; if that is unusable
    // too, the bytes are read as Latin-1.
    QString decode(int codePage, const QByteArray &bytes)
    {
        auto it = decoders_.find(codePage);
        if (it == decoders_.end()) {
            auto d = std::make_shared<QStringDecoder>(codecName(codePage).constData());
            if (!d->isValid())
                d = std::make_shared<QStringDecoder>("windows-1252");
            it = decoders_.insert(codePage, d);
        }
        QStringDecoder &d = **it;
        if (!d.isValid())
            return QString::fromLatin1(bytes);
        QString s = d.decode(bytes);
        // Each batch of bytes is decoded on its own. State left by a trailing incomplete sequence
        // is dropped, not carried into the next batch.
        d.resetState();
        return s;
    }

private:
    QHash<int, std::shared_ptr<QStringDecoder>> decoders_;
};

// Says what the characters read in a group are for. Groups opened inside a group inherit its
// destination.
enum class Dest {
    Text,      // document text
    Skip,      // read and dropped
    FontTable,
    ColorTable,
    FieldInst, // the field's instruction text
};

// Holds character formatting as read. charFormat() compares it whole to tell whether the cached
// format still holds. color is an index into the colour table.
struct CharState {
    int font = -1; // -1: none chosen
    int halfPoints = 0;
    bool bold = false, italic = false, underline = false, strike = false;
    int color = 0;
    bool operator==(const CharState &) const = default;
};

// A copy of the enclosing group's state is pushed on every "{", so changes made inside a group end
// with it.
struct GroupState {
    Dest dest = Dest::Text;
    CharState chars;
    Qt::Alignment align = Qt::AlignLeft;
    int uc = 1;
    int field = -1;        // the field this group belongs to, -1 none
    // fieldResult is set by \fldrslt; text read under it takes the field's link.
    bool fieldResult = false;
    bool sawStar = false;  // "\*" opened this group
    bool first = true;     // nothing read in this group yet
};

struct FieldInfo {
    QString instruction;
    QString href;
};

// Groups nested deeper than this are only counted in overflow_. Their content is read with the
// state of the deepest group that was kept.
constexpr int kMaxDepth = 200;
// Characters of text collected before they go into the document at once.
constexpr qsizetype kTextChunk = 4096;

// Returns the value of one hex digit of either case, or -1 for anything else, which makes \'
// ignore the pair.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}
// This is the largest parameter kept. Longer digit runs are still read to their end, but the value
// stops here: \fs99999999999 gives 2147483647 before \fs applies its own cap.
constexpr qint64 kMaxParam = 0x7FFFFFFF;

// Reads RTF into a document in one pass. pos_ is the only read position, and every handler moves
// it past what it consumed. The input string is held by reference and must outlive the Reader.
class Reader {
public:
    Reader(const QString &in, QTextDocument *doc)
        : in_(in)
        , doc_(doc)
        , cursor_(doc)
    {
    }

    // The first "{" is taken as the document's group without calling openGroup, so the bottom
    // stack entry stands for that group. The "}" that would pop this entry ends the reading
    // instead.
    void run()
    {
        doc_->clear();
        // The cursor is made again after clear(), so it starts at the beginning of the cleared
        // document.
        cursor_ = QTextCursor(doc_);
        // One edit block: the cursor does not lay the text out after every
        // insertion.
        cursor_.beginEditBlock();
        stack_.push_back(GroupState{});
        // Whatever stands before the document's group is no part of it.
        while (pos_ < in_.size() && in_.at(pos_) != u'{')
            ++pos_;
        if (pos_ < in_.size())
            ++pos_;
        // Raw line breaks in RTF are not text, so CR and LF are dropped; only \par and similar
        // words start paragraphs.
        while (pos_ < in_.size() && !done_) {
            const QChar c = in_.at(pos_);
            if (c == u'{') {
                ++pos_;
                openGroup();
            } else if (c == u'}') {
                ++pos_;
                closeGroup();
            } else if (c == u'\\') {
                ++pos_;
                controlSymbolOrWord();
            } else if (c == u'\r' || c == u'\n') {
                ++pos_;
            } else {
                ++pos_;
                literal(c);
            }
        }
        // Pending bytes are decoded before the text buffer is flushed, because decoding adds to
        // that buffer.
        flushBytes();
        flushText();
        // After a final \par, the paragraph it announced is never inserted, so a document ending
        // in \par (as every written one does) gains no empty last block. Otherwise, the last
        // paragraph gets the alignment in force.
        if (!breakPending_)
            cursor_.setBlockFormat(blockFormat());
        cursor_.endEditBlock();
    }

private:
    const QString &in_;
    QTextDocument *doc_;
    QTextCursor cursor_;
    qsizetype pos_ = 0;
    std::vector<GroupState> stack_;
    int overflow_ = 0; // groups opened beyond kMaxDepth
    bool done_ = false;
    // breakPending_ means a \par was read, and the next block is inserted only when more text
    // comes.
    bool breakPending_ = false;
    int skipFallback_ = 0; // characters of a \u fallback still to drop

    int defaultCodePage_ = 1252;
    int defaultFont_ = 0;
    QHash<int, QString> fontNames_;
    QHash<int, int> fontCodePages_;
    QList<QColor> colors_; // the colour table; an empty entry is the automatic colour
    std::vector<FieldInfo> fields_;

    // the font table entry being read
    int tableFont_ = -1;
    int tableCharset_ = 0;
    QString tableName_;
    // the colour being read
    int red_ = 0, green_ = 0, blue_ = 0;
    bool colorSet_ = false;

    // This is the cache for charFormat(). formatValid_ is cleared whenever the font table, colour
    // table, default font or a field's href changes, because the format depends on those as well
    // as on CharState.
    QTextCharFormat format_; // the format charFormat() made last, of:
    CharState formatChars_;
    int formatLink_ = -1;
    bool formatValid_ = false;

    // text_ holds a run in one format, textFormat_; a new format flushes it first.
    QString text_;          // text not yet put into the document
    QTextCharFormat textFormat_;
    // bytesCodePage_ is the code page that bytes_ will be decoded with.
    QByteArray bytes_;      // \'xx bytes not yet decoded
    int bytesCodePage_ = 1252;
    CodePages codePages_;

    GroupState &top() { return stack_.back(); }

    void openGroup()
    {
        flushBytes();
        skipFallback_ = 0;
        if (int(stack_.size()) >= kMaxDepth) {
            ++overflow_;
            return;
        }
        // The new group starts from a copy of its parent. sawStar and first are cleared because
        // they describe only the group's own start.
        GroupState g = top();
        g.sawStar = false;
        g.first = true;
        stack_.push_back(g);
    }

    void closeGroup()
    {
        flushBytes();
        skipFallback_ = 0;
        // A "}" that matches a "{" which was only counted pops nothing.
        if (overflow_ > 0) {
            --overflow_;
            return;
        }
        if (stack_.size() <= 1) {
            done_ = true; // the document's group has ended
            return;
        }
        const GroupState closing = top();
        // A font table entry in its own group, such as {\f1 Name}, may end without a ";", so its
        // closing brace ends it.
        if (closing.dest == Dest::FontTable && tableFont_ >= 0 && !tableName_.trimmed().isEmpty())
            endFontEntry();
        stack_.pop_back();
        // The instruction is complete when its outermost \fldinst group closes. Groups nested
        // inside it still have FieldInst as their parent's destination, so closing them does not
        // trigger this.
        if (closing.dest == Dest::FieldInst && closing.field >= 0 && top().dest != Dest::FieldInst)
            fieldInstructionRead(closing.field);
        // A run's format may change back with the closed group.
    }

    // Keeps only HYPERLINK fields. The target is the quoted text after the word or, when unquoted,
    // its first space-separated word: HYPERLINK page \o tip gives page. Other fields keep an empty
    // href, and their result is plain text.
    void fieldInstructionRead(int field)
    {
        FieldInfo &f = fields_[std::size_t(field)];
        QString s = f.instruction.trimmed();
        if (!s.startsWith(QLatin1String("HYPERLINK"), Qt::CaseInsensitive))
            return;
        s = s.mid(9).trimmed();
        QString target;
        if (s.startsWith(u'"')) {
            const qsizetype end = s.indexOf(u'"', 1);
            // An unclosed quote takes the rest of the instruction.
            target = end < 0 ? s.mid(1) : s.mid(1, end - 1);
        } else {
            target = s.section(u' ', 0, 0);
        }
        f.href = target.trimmed();
        // Text already read in the result was formatted without the link. From here on, the cached
        // format must be made again.
        formatValid_ = false;
    }

    // ---- text

    void literal(QChar c)
    {
        GroupState &g = top();
        g.first = false;
        if (skipFallback_ > 0) {
            --skipFallback_;
            return;
        }
        // Bytes read before this character are put in first, so their order is kept.
        flushBytes();
        putChar(c);
    }

    void putChar(QChar c)
    {
        GroupState &g = top();
        switch (g.dest) {
        case Dest::Text:
            appendText(QString(c));
            break;
        case Dest::FontTable:
            // A ";" ends a font entry. A name is cut at 256 characters, and characters that come
            // before any \f are dropped.
            if (c == u';') {
                endFontEntry();
            } else if (tableFont_ >= 0 && tableName_.size() < 256) {
                tableName_ += c;
            }
            break;
        case Dest::ColorTable:
            // Each ";" adds one entry. An entry with no \red, \green or \blue before it is an
            // invalid QColor, the automatic colour, as with the leading ";" of "{\colortbl ;".
            if (c == u';') {
                colors_.append(colorSet_ ? QColor(red_, green_, blue_) : QColor());
                formatValid_ = false;
                red_ = green_ = blue_ = 0;
                colorSet_ = false;
            }
            break;
        case Dest::FieldInst:
            // Instructions are capped at 4096 characters.
            if (g.field >= 0 && fields_[std::size_t(g.field)].instruction.size() < 4096)
                fields_[std::size_t(g.field)].instruction += c;
            break;
        case Dest::Skip:
            break;
        }
    }

    void putString(const QString &s)
    {
        for (QChar c : s)
            putChar(c);
    }

    // Stores the entry's trimmed name and, when its charset maps to one, its code page, then
    // clears the entry state.
    void endFontEntry()
    {
        formatValid_ = false;
        if (tableFont_ >= 0) {
            fontNames_.insert(tableFont_, tableName_.trimmed());
            const int cp = codePageOfCharset(tableCharset_);
            if (cp)
                fontCodePages_.insert(tableFont_, cp);
        }
        tableFont_ = -1;
        tableCharset_ = 0;
        tableName_.clear();
    }

    // In text, \'xx bytes decode with the code page of the font's charset, or with the default
    // code page. Inside the font table, a name's bytes decode with the charset of the entry being
    // read.
    int currentCodePage()
    {
        if (top().dest == Dest::Text) {
            const int f = top().chars.font >= 0 ? top().chars.font : defaultFont_;
            const auto it = fontCodePages_.constFind(f);
            if (it != fontCodePages_.constEnd())
                return *it;
        } else if (top().dest == Dest::FontTable) {
            const int cp = codePageOfCharset(tableCharset_);
            if (cp)
                return cp;
        }
        return defaultCodePage_;
    }

    // If the code page changes in the middle of a byte run, what came so far is decoded under the
    // old one. At most 1 MiB of bytes is held; further bytes are dropped until the next flush.
    void hexByte(char byte)
    {
        const int cp = currentCodePage();
        if (!bytes_.isEmpty() && cp != bytesCodePage_)
            flushBytes();
        bytesCodePage_ = cp;
        if (bytes_.size() < 1 << 20)
            bytes_.append(byte);
    }

    void flushBytes()
    {
        if (bytes_.isEmpty())
            return;
        const QByteArray b = bytes_;
        bytes_.clear();
        putString(codePages_.decode(bytesCodePage_, b));
    }

    // The format of text read now; made again only when what it is made of
    // changed, as one is asked for every character.
    const QTextCharFormat &charFormat()
    {
        // The innermost group that is a field's result gives the link. Groups inside it inherit
        // field and fieldResult, so their text is linked too.
        int link = -1;
        for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
            if (it->field >= 0 && it->fieldResult) {
                link = it->field;
                break;
            }
        }
        const GroupState &g = stack_.back();
        if (formatValid_ && g.chars == formatChars_ && link == formatLink_)
            return format_;
        formatChars_ = g.chars;
        formatLink_ = link;
        formatValid_ = true;
        format_ = makeFormat(g.chars, link);
        return format_;
    }

    // Builds a format from the state. A font with no name in the table sets no family, which
    // leaves the document's default.
    QTextCharFormat makeFormat(const CharState &chars, int link) const
    {
        QTextCharFormat f;
        const int font = chars.font >= 0 ? chars.font : defaultFont_;
        const auto name = fontNames_.constFind(font);
        if (name != fontNames_.constEnd() && !name->isEmpty())
            f.setFontFamilies(QStringList{*name});
        // \fs is in half-points, so \fs24 gives 12 points; the clamp keeps \fs1 at 1 point.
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
        // An index past the end of the table, or at an invalid (automatic) entry, sets no
        // foreground. For example, \cf0 after "{\colortbl ;" leaves the colour at its default.
        if (chars.color >= 0 && chars.color < colors_.size() && colors_[chars.color].isValid())
            f.setForeground(colors_[chars.color]);
        // Text of a link.
        if (link >= 0) {
            const QString &href = fields_[std::size_t(link)].href;
            // A field that is not a HYPERLINK, or whose instruction has not been read yet, gives
            // no anchor.
            if (!href.isEmpty()) {
                f.setAnchor(true);
                f.setAnchorHref(href);
            }
        }
        return f;
    }

    // Alignment is the only paragraph property that is read.
    QTextBlockFormat blockFormat() const
    {
        QTextBlockFormat b;
        b.setAlignment(stack_.back().align);
        return b;
    }

    void appendText(const QString &s)
    {
        // This is the deferred break: the block that a \par announced is inserted only now that
        // text follows it.
        if (breakPending_) {
            flushText();
            cursor_.insertBlock(blockFormat());
            breakPending_ = false;
        }
        const QTextCharFormat &f = charFormat();
        // Equal formats keep adding to one buffer, so a run in one format becomes a single
        // insertText.
        if (!text_.isEmpty() && f != textFormat_)
            flushText();
        if (text_.isEmpty())
            textFormat_ = f;
        text_ += s;
        // For example, the 4097th character flushes 4097 characters, or 4096 when the last one is
        // a high surrogate that stays behind.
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
        if (keep == KeepOpenPair::Yes && text_.back().isHighSurrogate()) {
            held = text_.back();
            text_.chop(1);
            // If the held surrogate was the only character, nothing is inserted, and it stays in
            // text_ with its format.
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
            // A high surrogate directly followed by a low one is kept as a pair.
            if (c.isHighSurrogate() && i + 1 < text_.size() && text_.at(i + 1).isLowSurrogate()) {
                t += c;
                t += text_.at(++i);
            } else if (c.isSurrogate()) {
                t += QChar(QChar::ReplacementCharacter);
            } else {
                t += c;
            }
        }
        text_ = held;
        cursor_.insertText(t, textFormat_);
    }

    // Ends the current paragraph; outside document text, \par has no effect. The current block
    // takes the group's alignment now and the next block is only announced, so two \par in a row
    // insert one empty block between the texts.
    void paragraph()
    {
        if (top().dest != Dest::Text)
            return;
        flushText();
        const QTextBlockFormat format = blockFormat();
        if (breakPending_)
            cursor_.insertBlock(format);
        // Most paragraphs have it already; setting it again costs as much as
        // the paragraph's text.
        if (cursor_.blockFormat() != format)
            cursor_.setBlockFormat(format);
        breakPending_ = true;
    }

    // ---- control words

    void controlSymbolOrWord()
    {
        // A backslash at the very end of the input is ignored. After a backslash, anything that is
        // not an ASCII letter is a control symbol. Otherwise, ASCII letters make a word, followed
        // by an optional signed number and one space delimiter.
        if (pos_ >= in_.size())
            return;
        const QChar c = in_.at(pos_);
        const bool wasFirst = top().first;
        // "\*" keeps the group's start, so that the word after it is known
        // as the group's destination.
        if (c != u'*')
            top().first = false;
        if (!(c.isLetter() && c.unicode() < 0x80)) {
            ++pos_;
            symbol(c, wasFirst);
            return;
        }
        const qsizetype start = pos_;
        while (pos_ < in_.size() && in_.at(pos_).unicode() < 0x80 && in_.at(pos_).isLetter())
            ++pos_;
        // Only the first 32 letters are kept as the word.
        const QString word = in_.mid(start, std::min<qsizetype>(pos_ - start, 32));
        bool hasParam = false;
        bool negative = false;
        qint64 param = 0;
        // A "-" counts only when a digit follows it, so in "\b-x" the "-" is read as text.
        if (pos_ < in_.size() && in_.at(pos_) == u'-' && pos_ + 1 < in_.size() && in_.at(pos_ + 1).isDigit()) {
            negative = true;
            ++pos_;
        }
        while (pos_ < in_.size() && in_.at(pos_).unicode() < 0x80 && in_.at(pos_).isDigit()) {
            hasParam = true;
            if (param < kMaxParam)
                param = param * 10 + in_.at(pos_).digitValue();
            ++pos_;
        }
        param = std::min(param, kMaxParam);
        if (negative)
            param = -param;
        // "\b text" reads \b and then "text"; a second space would count as text.
        if (pos_ < in_.size() && in_.at(pos_) == u' ')
            ++pos_; // the delimiter belongs to the word
        word_(word, hasParam, int(param), wasFirst);
    }

    // Escaped syntax characters are text, \' reads two hex digits as one byte, and the other
    // symbols map to a single character or to nothing.
    void symbol(QChar c, bool wasFirst)
    {
        switch (c.unicode()) {
        case u'\\':
        case u'{':
        case u'}':
            literal(c);
            break;
        case u'\'': {
            // If fewer than two characters follow \', the reading of the input ends.
            if (pos_ + 1 >= in_.size()) {
                pos_ = in_.size(); // cut short
                break;
            }
            const int high = hexDigit(in_.at(pos_));
            const int low = hexDigit(in_.at(pos_ + 1));
            // With a bad digit, the two characters stay unread and come next as ordinary input.
            if (high < 0 || low < 0)
                break;
            pos_ += 2;
            const int value = high * 16 + low;
            if (skipFallback_ > 0) {
                --skipFallback_;
                break;
            }
            hexByte(char(value));
            break;
        }
        case u'*':
            // \* marks the group's destination as ignorable only when it opens the group.
            if (wasFirst)
                top().sawStar = true;
            break;
        case u'~':
            literal(QChar(0x00A0));
            break;
        case u'_':
            literal(QChar(0x2011));
            break;
        case u'-': // optional hyphen: nothing to show
            break;
        // A backslash before a raw line break is a paragraph mark.
        case u'\r':
        case u'\n':
            flushBytes();
            paragraph();
            break;
        default:
            break;
        }
    }

    // Buffered text and bytes belong to the old destination, so they go in before it changes.
    void setDest(Dest d)
    {
        flushBytes();
        flushText();
        top().dest = d;
    }

    void word_(const QString &w, bool hasParam, int param, bool wasFirst)
    {
        GroupState &g = top();
        const auto is = [&w](const char *name) { return w == QLatin1String(name); };
        // A word with no parameter, or with a non-zero one, turns a toggle on: \b and \b1 turn it
        // on, \b0 turns it off.
        const bool on = !hasParam || param != 0;

        if (is("u")) {
            if (skipFallback_ > 0)
                skipFallback_ = 0;
            flushBytes();
            int v = param;
            if (v < 0)
                v += 65536;
            if (v >= 0 && v <= 0xFFFF)
                putChar(QChar(char16_t(v)));
            skipFallback_ = g.uc;
            return;
        }
        if (skipFallback_ > 0) {
            // A control word stands for one fallback character.
            --skipFallback_;
            return;
        }
        flushBytes();

        // Destinations.
        if (is("fonttbl")) {
            setDest(Dest::FontTable);
            return;
        }
        if (is("colortbl")) {
            setDest(Dest::ColorTable);
            return;
        }
        // \field marks the group, and groups opened inside it inherit the field number, which
        // \fldinst and \fldrslt then use. Text read before it goes in unlinked.
        if (is("field")) {
            flushText();
            fields_.push_back({});
            g.field = int(fields_.size()) - 1;
            g.fieldResult = false;
            return;
        }
        if (is("fldinst")) {
            // Beyond 100000 fields, instructions are skipped, so no further links are made.
            setDest(g.field >= 0 && fields_.size() < 100000 ? Dest::FieldInst : Dest::Skip);
            return;
        }
        if (is("fldrslt")) {
            flushText();
            g.fieldResult = true;
            return;
        }
        // These destinations hold no document text, so their whole group is dropped.
        static const char *const skipped[] = {
            "stylesheet", "info", "pict", "object", "header", "footer", "headerl", "headerr", "headerf",
            "footerl", "footerr", "footerf", "footnote", "annotation", "xe", "tc", "txe", "rxe", "listtable",
            "listoverridetable", "revtbl", "rsidtbl", "generator", "themedata", "colorschememapping",
            "latentstyles", "datastore", "filetbl", "userprops", "docvar", "bkmkstart", "bkmkend",
            "nonshppict", "shp", "shpinst", "pgdsctbl", "mmathPr", "xmlnstbl", "fldtype", "datafield",
            "template", "comment", "objdata", "blipuid", "pntxta", "pntxtb", "atnid", "atnauthor",
            "atrfstart", "atrfend", "wgrffmtfilter", "pnseclvl", "sp", "sn", "sv", "listpicture"};
        for (const char *s : skipped) {
            if (is(s)) {
                setDest(Dest::Skip);
                return;
            }
        }
        // \binN is followed by N raw characters. They are skipped whole so that braces or
        // backslashes among them are not read as syntax.
        if (is("bin")) {
            // Raw bytes follow; they may hold anything, braces too.
            const qsizetype n = std::max(0, param);
            pos_ = std::min(in_.size(), pos_ + n);
            return;
        }
        // Only a word directly after an opening \* counts here. The known destinations above are
        // read even when starred.
        if (g.sawStar && wasFirst) {
            // An ignorable destination this reader does not know.
            setDest(Dest::Skip);
            return;
        }

        // Document settings.
        if (is("ansicpg")) {
            // \ansicpg, \mac, \pc and \pca only decide how \'xx bytes decode when the current
            // font's charset gives no code page.
            if (hasParam && param > 0)
                defaultCodePage_ = param;
            return;
        }
        if (is("mac")) {
            defaultCodePage_ = 10000;
            return;
        }
        if (is("pc")) {
            defaultCodePage_ = 437;
            return;
        }
        if (is("pca")) {
            defaultCodePage_ = 850;
            return;
        }
        if (is("deff")) {
            defaultFont_ = param;
            formatValid_ = false;
            return;
        }
        if (is("uc")) {
            // Clamped to 0..16. It is part of the group state, so it returns to the outer value
            // when the group closes.
            g.uc = std::clamp(param, 0, 16);
            return;
        }

        // Inside the font table, only \f and \fcharset matter. A new \f also ends an entry whose
        // ";" is missing.
        if (g.dest == Dest::FontTable) {
            if (is("f")) {
                if (tableFont_ >= 0 && !tableName_.trimmed().isEmpty())
                    endFontEntry();
                tableFont_ = param;
                tableCharset_ = 0;
                tableName_.clear();
            } else if (is("fcharset")) {
                tableCharset_ = param;
            }
            return;
        }
        if (g.dest == Dest::ColorTable) {
            if (is("red") || is("green") || is("blue")) {
                // Components are clamped to 0..255 and apply to the colour being read until the
                // next ";".
                const int v = std::clamp(param, 0, 255);
                (is("red") ? red_ : is("green") ? green_ : blue_) = v;
                colorSet_ = true;
            }
            return;
        }

        // Paragraphs and special characters.
        if (is("par") || is("sect") || is("page") || is("row")) {
            // Sections, pages and table rows all become plain paragraph breaks, and \cell becomes
            // a tab, so table cells end up as tab-separated lines.
            paragraph();
        } else if (is("line")) {
            putChar(QChar(0x2028));
        } else if (is("tab") || is("cell")) {
            putChar(u'\t');
        } else if (is("emdash")) {
            putChar(QChar(0x2014));
        } else if (is("endash")) {
            putChar(QChar(0x2013));
        } else if (is("lquote")) {
            putChar(QChar(0x2018));
        } else if (is("rquote")) {
            putChar(QChar(0x2019));
        } else if (is("ldblquote")) {
            putChar(QChar(0x201C));
        } else if (is("rdblquote")) {
            putChar(QChar(0x201D));
        } else if (is("bullet")) {
            putChar(QChar(0x2022));
        } else if (is("emspace") || is("enspace") || is("qmspace")) {
            putChar(u' ');
        }
        // Paragraph format.
        else if (is("pard")) {
            // \pard resets only the alignment; character formatting stays as it is.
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
            // A font of -1 means the document's default font from \deff.
            g.chars = CharState{};
        } else if (is("f")) {
            g.chars.font = param;
        } else if (is("fs")) {
            // Without a parameter, or with 0, the size is unset. The cap of 3276 half-points
            // matches the 1638-point limit in makeFormat.
            g.chars.halfPoints = hasParam && param > 0 ? std::min(param, 3276) : 0;
        } else if (is("b")) {
            g.chars.bold = on;
        } else if (is("i")) {
            g.chars.italic = on;
        } else if (is("ul") || is("uld") || is("uldb") || is("uldash") || is("uldashd") || is("uldashdd")
                   || is("ulth") || is("ulw") || is("ulwave") || is("ulhwave") || is("ululdbwave")) {
            // Every underline style is read as a plain underline.
            g.chars.underline = on;
        } else if (is("ulnone")) {
            g.chars.underline = false;
        } else if (is("strike") || is("striked")) {
            g.chars.strike = on;
        } else if (is("cf")) {
            // Negative indices become 0.
            g.chars.color = std::max(0, param);
        }
    }
};

} // namespace

// Leading white space is allowed, and only the "{\rtf" start is checked, so anything that starts
// this way is read as RTF.
bool isRtf(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    return QStringView(text).mid(i).startsWith(QLatin1String("{\\rtf"));
}

QString toRtf(const QTextDocument &document)
{
    // The document's default family is added first so that it becomes font 0, the one \deff0
    // names.
    Writer w{document, {}, {}};
    w.fontIndex(document.defaultFont().family());
    // The body is written before the header because only writing the body fills the font and
    // colour tables.
    const QString body = w.body();

    QString out = QStringLiteral("{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\r\n{\\fonttbl");
    for (qsizetype i = 0; i < w.fonts.size(); ++i) {
        // Each font is written with \fcharset0, so every \'xx byte decodes with the document's
        // code page.
        out += QStringLiteral("{\\f%1\\fnil\\fcharset0 ").arg(i);
        appendEscaped(out, w.fonts[i]);
        out += QLatin1String(";}");
    }
    out += QLatin1String("}\r\n");
    if (!w.colors.isEmpty()) {
        // The leading ";" writes the empty automatic entry, which is why colorIndex numbers
        // colours from 1.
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

void fromRtf(const QString &rtf, QTextDocument *document)
{
    if (!document)
        return;
    // Undo is off during the reading, so loading is not recorded as edits the user could undo. The
    // previous setting is restored afterwards.
    const bool undo = document->isUndoRedoEnabled();
    document->setUndoRedoEnabled(false);
    Reader reader(rtf, document);
    reader.run();
    document->setUndoRedoEnabled(undo);
    // Freshly loaded text counts as unmodified.
    document->setModified(false);
}

void setStoredText(QTextDocument *document, const QString &stored)
{
    // Text that does not start with "{\rtf" is taken as plain text.
    if (isRtf(stored)) {
        fromRtf(stored, document);
    } else {
        document->setPlainText(stored);
        document->setModified(false);
    }
}

QString storedText(const QTextDocument &document)
{
    // An empty document is stored as an empty string, not as an RTF file with no paragraphs.
    if (document.isEmpty())
        return QString();
    return toRtf(document);
}

} // namespace editing
