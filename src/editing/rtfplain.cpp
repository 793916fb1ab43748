#include "editing/rtfplain.h"

#include <QFont>
#include <QHash>
#include <QStringDecoder>

#include <algorithm>
#include <memory>
#include <vector>

namespace editing {

namespace {

// The code pages of the font table's \fcharset values, as the reader knows them.
int codePageOfCharset(int charset)
{
    // Returns 0 for any charset without a case; endFontEntry then records nothing, so that font
    // falls back to the document's default code page.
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

QByteArray codecName(int codePage)
{
    // Any code page without its own case becomes "windows-" plus the number, e.g. 1251 gives
    // "windows-1251"; decode() swaps a name the decoder does not know for windows-1252.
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

// Text reaches the output, FontTable feeds the font-to-code-page map, and FieldInst and Skip drop
// every character.
enum class Dest { Text, Skip, FontTable, FieldInst };

struct Group {
    Dest dest = Dest::Text;
    // -1 means no \f in effect (also after \plain), and currentCodePage then uses the \deff font.
    int font = -1;
    int uc = 1;
    // Together with first, detects the {\*\word ...} form: sawStar is set only when \* is the
    // group's first token, and first stays true until something other than \* is read.
    bool sawStar = false;
    bool first = true;
};

// Groups opened beyond this depth are not pushed but counted in overflow_, and their closing
// braces only count back down.
constexpr int kMaxDepth = 200;
// Numeric parameters saturate here, so the digit loop cannot overflow and int(param) stays in
// range.
constexpr qint64 kMaxParam = 0x7FFFFFFF;

// Returns -1 for a non-hex character, which makes symbol() ignore the whole \' escape.
int hexDigit(char16_t u)
{
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// As the rich-text writer escapes text (rtf.cpp).
void appendEscaped(QString &out, QStringView text)
{
    // Control characters other than tab and line feed, object placeholders and paragraph
    // separators are dropped.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'\\' || c == u'{' || c == u'}') {
            out += QLatin1Char('\\');
            out += QChar(c);
        } else if (c == u'\t') {
            out += QLatin1String("\\tab ");
        } else if (c == 0x2028 || c == u'\n') {
            out += QLatin1String("\\line ");
        } else if (c == 0xFFFC || c == 0x2029 || c < 0x20) {
        } else if (c < 0x80) {
            out += QChar(c);
        } else if (c >= 0xA0 && c <= 0xFF) {
            // Latin-1 characters become two lowercase hex digits, e.g. é (0xE9) gives \'e9.
            static const char hex[] = "0123456789abcdef";
            out += QLatin1String("\\'");
            out += QLatin1Char(hex[c >> 4]);
            out += QLatin1Char(hex[c & 15]);
        } else {
            out += QStringLiteral("\\u%1?").arg(int(qint16(c)));
        }
    }
}

bool isAsciiLetter(char16_t u) { return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z'); }
bool isAsciiDigit(char16_t u) { return u >= u'0' && u <= u'9'; }

// The reader holds only a reference to the input, so the input must outlive it. run() moves the
// output out, so each reader runs once.
class PlainReader {
public:
    explicit PlainReader(const QString &in) : in_(in) { out_.reserve(in.size() / 2); }

    QString run()
    {
        // The base group is never popped: closing it sets done_ instead.
        stack_.push_back(Group{});
        // Everything before the first brace is skipped, and that brace opens the base group. Its
        // match ends reading, e.g. "xx{\rtf1 a}b" gives "a"; input with no brace gives empty text.
        while (pos_ < in_.size() && in_.at(pos_) != u'{')
            ++pos_;
        if (pos_ < in_.size())
            ++pos_;
        const QChar *s = in_.constData();
        const qsizetype n = in_.size();
        while (pos_ < n && !done_) {
            const char16_t c = s[pos_].unicode();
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
            } else if (skipFallback_ == 0 && bytes_.isEmpty() && stack_.back().dest == Dest::Text) {
                // A run of plain characters at once.
                stack_.back().first = false;
                const qsizetype start = pos_;
                while (pos_ < n) {
                    const char16_t d = s[pos_].unicode();
                    if (d == u'{' || d == u'}' || d == u'\\' || d == u'\r' || d == u'\n')
                        break;
                    ++pos_;
                }
                appendText(QStringView(s + start, pos_ - start));
            } else {
                ++pos_;
                literal(QChar(c));
            }
        }
        // Bytes still buffered when input ends without its closing brace are written too.
        flushBytes();
        return finish();
    }

private:
    const QString &in_;
    qsizetype pos_ = 0;
    std::vector<Group> stack_;
    // Groups opened beyond kMaxDepth that are not on the stack; closeGroup consumes these before
    // popping anything.
    int overflow_ = 0;
    bool done_ = false;
    // A paragraph end not yet written. It becomes a line feed only when more text follows, so
    // "a\par b" gives "a\nb", "a\par\par b" gives "a\n\nb", and trailing \par marks add nothing.
    bool breakPending_ = false;
    int skipFallback_ = 0;
    // Set by \ansicpg, \mac, \pc or \pca; 1252 when the document names none.
    int defaultCodePage_ = 1252;
    int defaultFont_ = 0;
    // Font number to code page, only for fonts whose \fcharset codePageOfCharset maps.
    QHash<int, int> fontCodePages_;
    // The font table entry being read; tableFont_ is -1 between entries.
    int tableFont_ = -1, tableCharset_ = 0;
    bool tableNamed_ = false; // the entry being read has a name
    // Bytes from \'hh escapes, all in bytesCodePage_. They stay together so that a multibyte
    // sequence split over escapes such as \'82\'a0 reaches the decoder in one piece. Capped at 1
    // MiB by hexByte.
    QByteArray bytes_;
    int bytesCodePage_ = 1252;
    // One decoder per code page, created on first use and kept for the whole run.
    QHash<int, std::shared_ptr<QStringDecoder>> decoders_;
    QString out_;

    Group &top() { return stack_.back(); }

    QString finish()
    {
        // As the document gives its plain text: line and paragraph
        // separators are line ends, a non-breaking space a blank, and lone
        // halves of surrogate pairs replacement characters.
        QString &t = out_;
        const qsizetype n = t.size();
        QChar *d = t.data();
        // Works in place on out_; a valid surrogate pair skips both halves.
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
        return std::move(out_);
    }

    void openGroup()
    {
        flushBytes();
        skipFallback_ = 0;
        if (int(stack_.size()) >= kMaxDepth) {
            ++overflow_;
            return;
        }
        Group g = top();
        g.sawStar = false;
        g.first = true;
        stack_.push_back(g);
    }

    void closeGroup()
    {
        flushBytes();
        skipFallback_ = 0;
        // A brace that closes an uncounted group pops nothing.
        if (overflow_ > 0) {
            --overflow_;
            return;
        }
        if (stack_.size() <= 1) {
            done_ = true;
            return;
        }
        // A named entry closed by a brace without ';', e.g. {\f1\fcharset204 Name}, is still
        // recorded; nested entry groups inherit the FontTable destination.
        if (top().dest == Dest::FontTable && tableFont_ >= 0 && tableNamed_)
            endFontEntry();
        stack_.pop_back();
    }

    void appendText(QStringView s)
    {
        if (breakPending_) {
            out_ += u'\n';
            breakPending_ = false;
        }
        out_ += s;
    }

    void paragraph()
    {
        // Paragraph marks inside skipped, field-instruction or font-table groups are ignored.
        if (top().dest != Dest::Text)
            return;
        if (breakPending_)
            out_ += u'\n';
        breakPending_ = true;
    }

    void literal(QChar c)
    {
        // A plain character ends the group's first position, so a later control word is no longer
        // the one after \*.
        top().first = false;
        if (skipFallback_ > 0) {
            --skipFallback_;
            return;
        }
        // Flushing keeps order: bytes read before this character are written before it.
        flushBytes();
        putChar(c);
    }

    void putChar(QChar c)
    {
        switch (top().dest) {
        case Dest::Text:
            appendText(QStringView(&c, 1));
            break;
        case Dest::FontTable:
            // In the font table, ';' ends an entry, and any non-blank character after \f counts as
            // its name.
            if (c == u';')
                endFontEntry();
            else if (tableFont_ >= 0 && !c.isSpace())
                tableNamed_ = true;
            break;
        case Dest::FieldInst:
        case Dest::Skip:
            break;
        }
    }

    void endFontEntry()
    {
        // A charset of 0 or one without a mapping leaves the font out of the map.
        if (tableFont_ >= 0) {
            if (const int cp = codePageOfCharset(tableCharset_))
                fontCodePages_.insert(tableFont_, cp);
        }
        tableFont_ = -1;
        tableCharset_ = 0;
        tableNamed_ = false;
    }

    // In text, the group's font (or \deff) is looked up; in the font table, the charset of the
    // entry being read. E.g. {\f1\fcharset204 X;} then \f1\'c0 decodes in code page 1251.
    int currentCodePage()
    {
        if (top().dest == Dest::Text) {
            const int f = top().font >= 0 ? top().font : defaultFont_;
            const auto it = fontCodePages_.constFind(f);
            if (it != fontCodePages_.constEnd())
                return *it;
        } else if (top().dest == Dest::FontTable) {
            if (const int cp = codePageOfCharset(tableCharset_))
                return cp;
        }
        return defaultCodePage_;
    }

    void hexByte(char byte)
    {
        const int cp = currentCodePage();
        // Flushing on a change keeps each buffered run in one code page.
        if (!bytes_.isEmpty() && cp != bytesCodePage_)
            flushBytes();
        bytesCodePage_ = cp;
        if (bytes_.size() < 1 << 20)
            bytes_.append(byte);
    }

    QString decode(int codePage, const QByteArray &bytes)
    {
        // Names unknown to the decoder fall back to windows-1252, and a decoder that is still
        // invalid yields Latin-1.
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
        // Without the reset, an incomplete trailing sequence would join the next run's bytes.
        d.resetState();
        return s;
    }

    void flushBytes()
    {
        if (bytes_.isEmpty())
            return;
        // The buffer is emptied before decoding, and the decoded characters go through putChar, so
        // in the font table they end or name entries like plain ones.
        const QByteArray b = bytes_;
        bytes_.clear();
        const QString s = decode(bytesCodePage_, b);
        for (QChar c : s)
            putChar(c);
    }

    void setDest(Dest d)
    {
        // Buffered bytes go to the old destination before it changes.
        flushBytes();
        top().dest = d;
    }

    void controlSymbolOrWord()
    {
        // A backslash at the very end of the input is dropped.
        if (pos_ >= in_.size())
            return;
        const char16_t c = in_.at(pos_).unicode();
        const bool wasFirst = top().first;
        // \* keeps the group first, so the control word after it still sees wasFirst as true.
        if (c != u'*')
            top().first = false;
        if (!isAsciiLetter(c)) {
            ++pos_;
            symbol(c, wasFirst);
            return;
        }
        const qsizetype start = pos_;
        while (pos_ < in_.size() && isAsciiLetter(in_.at(pos_).unicode()))
            ++pos_;
        // Only the first 32 letters are compared; longer words match nothing.
        const QStringView word = QStringView(in_).sliced(start, std::min<qsizetype>(pos_ - start, 32));
        bool hasParam = false, negative = false;
        qint64 param = 0;
        // A '-' counts only before a digit; otherwise it stays in the input as text.
        if (pos_ < in_.size() && in_.at(pos_) == u'-' && pos_ + 1 < in_.size() && in_.at(pos_ + 1).isDigit()) {
            negative = true;
            ++pos_;
        }
        while (pos_ < in_.size() && isAsciiDigit(in_.at(pos_).unicode())) {
            hasParam = true;
            if (param < kMaxParam)
                param = param * 10 + (in_.at(pos_).unicode() - u'0');
            ++pos_;
        }
        param = std::min(param, kMaxParam);
        if (negative)
            param = -param;
        // One space after the word is its delimiter and is consumed.
        if (pos_ < in_.size() && in_.at(pos_) == u' ')
            ++pos_;
        word_(word, hasParam, int(param), wasFirst);
    }

    void symbol(char16_t c, bool wasFirst)
    {
        switch (c) {
        case u'\\':
        case u'{':
        case u'}':
            literal(QChar(c));
            break;
        case u'\'': {
            // A \' with fewer than two characters left ends reading.
            if (pos_ + 1 >= in_.size()) {
                pos_ = in_.size();
                break;
            }
            const int high = hexDigit(in_.at(pos_).unicode());
            const int low = hexDigit(in_.at(pos_ + 1).unicode());
            // Bad digits drop only the \'; the two characters are then read as ordinary input.
            if (high < 0 || low < 0)
                break;
            pos_ += 2;
            // A hex byte in fallback counts as one skipped character.
            if (skipFallback_ > 0) {
                --skipFallback_;
                break;
            }
            hexByte(char(high * 16 + low));
            break;
        }
        case u'*':
            if (wasFirst)
                top().sawStar = true;
            break;
        case u'~':
            // U+00A0 becomes a plain space in finish(); \_ gives a non-breaking hyphen.
            literal(QChar(0x00A0));
            break;
        case u'_':
            literal(QChar(0x2011));
            break;
        case u'\r':
        case u'\n':
            flushBytes();
            paragraph();
            break;
        default:
            break;
        }
    }

    void word_(QStringView w, bool hasParam, int param, bool wasFirst)
    {
        Group &g = top();
        const auto is = [&w](const char *name) { return w == QLatin1StringView(name); };
        if (is("u")) {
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
        // Any other control word in fallback counts as one skipped character.
        if (skipFallback_ > 0) {
            --skipFallback_;
            return;
        }
        flushBytes();
        if (is("fonttbl")) {
            setDest(Dest::FontTable);
            return;
        }
        if (is("colortbl")) {
            setDest(Dest::Skip); // colours have no text
            return;
        }
        // These keep the destination, so a field's result text is written while its instructions
        // are dropped.
        if (is("field") || is("fldrslt"))
            return;
        if (is("fldinst")) {
            setDest(Dest::FieldInst);
            return;
        }
        static const char *const skipped[] = {
            "stylesheet", "info", "pict", "object", "header", "footer", "headerl", "headerr", "headerf",
            "footerl", "footerr", "footerf", "footnote", "annotation", "xe", "tc", "txe", "rxe", "listtable",
            "listoverridetable", "revtbl", "rsidtbl", "generator", "themedata", "colorschememapping",
            "latentstyles", "datastore", "filetbl", "userprops", "docvar", "bkmkstart", "bkmkend",
            "nonshppict", "shp", "shpinst", "pgdsctbl", "mmathPr", "xmlnstbl", "fldtype", "datafield",
            "template", "comment", "objdata", "blipuid", "pntxta", "pntxtb", "atnid", "atnauthor",
            "atrfstart", "atrfend", "wgrffmtfilter", "pnseclvl", "sp", "sn", "sv", "listpicture"};
        // Each listed word turns its group and every group nested in it into Skip.
        for (const char *s : skipped) {
            if (is(s)) {
                setDest(Dest::Skip);
                return;
            }
        }
        if (is("bin")) {
            // \bin skips param raw characters, never past the end; a negative count skips none.
            pos_ = std::min(in_.size(), pos_ + qsizetype(std::max(0, param)));
            return;
        }
        // An unlisted word right after \* skips its group; the words handled below are then
        // ignored in that form.
        if (g.sawStar && wasFirst) {
            setDest(Dest::Skip);
            return;
        }
        if (is("ansicpg")) {
            // Without a positive parameter the default code page stays as it was.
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
            return;
        }
        if (is("uc")) {
            g.uc = std::clamp(param, 0, 16);
            return;
        }
        // In the font table, \f starts an entry (recording a previous named one) and \fcharset
        // sets its charset; every other word is ignored there.
        if (g.dest == Dest::FontTable) {
            if (is("f")) {
                if (tableFont_ >= 0 && tableNamed_)
                    endFontEntry();
                tableFont_ = param;
                tableCharset_ = 0;
                tableNamed_ = false;
            } else if (is("fcharset")) {
                tableCharset_ = param;
            }
            return;
        }
        // \line writes U+2028, which finish() turns into a line feed, and \cell a tab; characters
        // in non-Text groups are dropped by putChar. \plain resets the font to the \deff one.
        if (is("par") || is("sect") || is("page") || is("row"))
            paragraph();
        else if (is("line"))
            putChar(QChar(0x2028));
        else if (is("tab") || is("cell"))
            putChar(u'\t');
        else if (is("emdash"))
            putChar(QChar(0x2014));
        else if (is("endash"))
            putChar(QChar(0x2013));
        else if (is("lquote"))
            putChar(QChar(0x2018));
        else if (is("rquote"))
            putChar(QChar(0x2019));
        else if (is("ldblquote"))
            putChar(QChar(0x201C));
        else if (is("rdblquote"))
            putChar(QChar(0x201D));
        else if (is("bullet"))
            putChar(QChar(0x2022));
        else if (is("emspace") || is("enspace") || is("qmspace"))
            putChar(u' ');
        else if (is("plain"))
            g.font = -1;
        else if (is("f"))
            g.font = param;
    }
};

} // namespace

// Builds a reader over the input and runs it once.
QString rtfToPlainText(const QString &rtf) { return PlainReader(rtf).run(); }

QString plainTextToRtf(const QString &plain)
{
    // Returns empty text for empty input and for any character the loop rejects, meaning "no rich
    // text".
    if (plain.isEmpty())
        return {};
    for (QChar c : plain) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t' && u != u'\n') || u == 0x2028 || u == 0x2029 || u == 0xFFFC || u == 0xFDD0
            || u == 0xFDD1)
            return {};
    }
    const QFont font; // a new document's default font
    QString out;
    out.reserve(plain.size() + 160);
    out += QLatin1String("{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\r\n{\\fonttbl{\\f0\\fnil\\fcharset0 ");
    appendEscaped(out, font.family());
    out += QLatin1String(";}}\r\n\\viewkind4\r\n");
    // Each line a paragraph of one run in the default font.
    QString run = QStringLiteral("{\\f0");
    // Sizes are in half-points, e.g. 12 pt gives \fs24; a font sized in pixels reports no point
    // size and gets no \fs.
    if (font.pointSizeF() > 0)
        run += QStringLiteral("\\fs%1").arg(qRound(font.pointSizeF() * 2));
    if (font.bold())
        run += QLatin1String("\\b");
    if (font.italic())
        run += QLatin1String("\\i");
    if (font.underline())
        run += QLatin1String("\\ul");
    if (font.strikeOut())
        run += QLatin1String("\\strike");
    run += QLatin1Char(' ');
    qsizetype start = 0;
    // Each line becomes one \pard … \par, with no run for an empty line: "a\n" gives a paragraph
    // with "a" and then an empty one.
    for (;;) {
        qsizetype end = plain.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = plain.size();
        out += QLatin1String("\\pard ");
        if (end > start) {
            out += run;
            appendEscaped(out, QStringView(plain).sliced(start, end - start));
            out += QLatin1Char('}');
        }
        out += QLatin1String("\\par\r\n");
        if (end == plain.size())
            break;
        start = end + 1;
    }
    out += QLatin1String("}\r\n");
    return out;
}

} // namespace editing
