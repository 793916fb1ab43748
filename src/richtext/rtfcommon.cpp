/*
 * Supplies what the RTF writer and readers share. Writing escapes text into 7-bit sequences and
 * writes the header, the font table and a run's font words. Reading turns what follows each
 * backslash into a Control and names the words of known destinations, paragraph ends and
 * characters. It also chooses how \'xx bytes decode: CodePageChoice keeps the document's page and
 * the per-font pages gathered from the font table, and PendingBytes collects one run of a single
 * page and decodes it with a decoder kept for that page.
 */
#include "richtext/rtfcommon.h"

#include <QFont>
#include <QStringList>

#include <algorithm>

namespace editing::rtf {

namespace {

// Code page of a font table's \fcharset, 0 when it names none of its own.
int codePageOfCharset(int charset)
{
    // Charsets not listed here, 0 among them, give 0, so endEntry stores nothing and the
    // document's code page applies to that font.
    switch (charset) {
    case 77:
        return 10000;
    case 128:
        return 932;
    case 129:
        return 949;
    case 134:
        return 936;
    case 136:
        return 950;
    case 161:
        return 1253;
    case 162:
        return 1254;
    case 163:
        return 1258;
    case 177:
        return 1255;
    case 178:
        return 1256;
    case 186:
        return 1257;
    case 204:
        return 1251;
    case 222:
        return 874;
    case 238:
        return 1250;
    default:
        return 0;
    }
}

QByteArray codecName(int codePage)
{
    // These are the names handed to QStringDecoder. Any page not listed becomes "windows-" plus
    // its number, so 1250 gives "windows-1250"; a name the decoder does not know is caught in
    // PendingBytes::take.
    switch (codePage) {
    case 437:
        return "IBM437";
    case 850:
        return "IBM850";
    case 932:
        return "Shift_JIS";
    case 936:
        return "GBK";
    case 949:
        return "windows-949";
    case 950:
        return "Big5";
    case 10000:
        return "macintosh";
    case 65001:
        return "UTF-8";
    default:
        return "windows-" + QByteArray::number(codePage);
    }
}

bool isAsciiDigit(char16_t u)
{
    return u >= u'0' && u <= u'9';
}

template <std::size_t N> bool isOneOf(QStringView word, const char *const (&names)[N])
{
    for (const char *name : names) {
        if (word == QLatin1StringView(name))
            return true;
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------- writing

void appendEscaped(QString &out, QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'\\' || c == u'{' || c == u'}') {
            out += QLatin1Char('\\');
            out += QChar(c);
        } else if (c == u'\t') {
            out += QLatin1String("\\tab ");
        } else if (c == 0x2028 || c == u'\n') {
            // U+2028 (the line separator) and a plain LF both become a line break inside the
            // paragraph. The tab and LF tests come before the control-character test so that those
            // characters are not dropped.
            out += QLatin1String("\\line ");
        } else if (c == 0xFFFC || c == 0x2029 || c < 0x20) {
            // Object placeholders and other control characters have no text.
        } else if (c < 0x80) {
            out += QChar(c);
        } else if (c >= 0xA0 && c <= 0xFF) {
            static const char hex[] = "0123456789abcdef";
            out += QLatin1String("\\'");
            out += QLatin1Char(hex[c >> 4]);
            out += QLatin1Char(hex[c & 15]);
        } else {
            // A signed 16-bit number; a pair of surrogates is written as two.
            out += QStringLiteral("\\u%1?").arg(int(qint16(c)));
        }
    }
}

void appendHeader(QString &out, const QStringList &fonts)
{
    out += QLatin1String("{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\r\n{\\fonttbl");
    for (qsizetype i = 0; i < fonts.size(); ++i) {
        out += QLatin1String("{\\f");
        out += QString::number(i);
        out += QLatin1String("\\fnil\\fcharset0 ");
        appendEscaped(out, fonts[i]);
        out += QLatin1String(";}");
    }
    out += QLatin1String("}\r\n");
}

void appendFontProperties(QString &out, const QFont &font)
{
    // Fonts sized in pixels report a point size of -1 and get no \fs word. \fs counts half-points,
    // so 10.5 points gives \fs21.
    const double points = font.pointSizeF();
    if (points > 0)
        out += QStringLiteral("\\fs%1").arg(qRound(points * 2));
    if (font.bold())
        out += QLatin1String("\\b");
    if (font.italic())
        out += QLatin1String("\\i");
    if (font.underline())
        out += QLatin1String("\\ul");
    if (font.strikeOut())
        out += QLatin1String("\\strike");
}

// ---------------------------------------------------------------- reading

Control readControl(QStringView in, qsizetype &pos)
{
    Control r;
    if (pos >= in.size())
        return r;
    const char16_t c = in.at(pos).unicode();
    if (!isAsciiLetter(c)) {
        ++pos;
        switch (c) {
        case u'\\':
        case u'{':
        case u'}':
            r.kind = Control::Character;
            r.ch = c;
            break;
        case u'~':
            r.kind = Control::Character;
            r.ch = 0x00A0;
            break;
        case u'_':
            r.kind = Control::Character;
            r.ch = 0x2011;
            break;
        case u'\'': {
            r.kind = Control::Other;
            // With fewer than two characters left, the rest of the input is consumed and the
            // symbol counts as Other.
            if (pos + 1 >= in.size()) {
                pos = in.size(); // cut short
                break;
            }
            const int high = hexDigit(in.at(pos).unicode());
            const int low = hexDigit(in.at(pos + 1).unicode());
            // When either character is not a hex digit, pos stays just after the apostrophe, and
            // those characters are read again as text.
            if (high < 0 || low < 0)
                break;
            pos += 2;
            r.kind = Control::Byte;
            // For example, \'e9 gives byte 0xE9, which is decoded later with the code page in
            // force.
            r.byte = char(high * 16 + low);
            break;
        }
        case u'*':
            r.kind = Control::Star;
            break;
        // Only the one line-end character is consumed; the LF of a CR LF is left for the caller.
        case u'\r':
        case u'\n':
            r.kind = Control::Break;
            break;
        default: // \- (an optional hyphen) and what is not known show nothing
            r.kind = Control::Other;
            break;
        }
        return r;
    }
    r.kind = Control::Word;
    const qsizetype start = pos;
    while (pos < in.size() && isAsciiLetter(in.at(pos).unicode()))
        ++pos;
    // The word keeps at most 32 letters, but pos moves past all of them.
    r.word = in.sliced(start, std::min<qsizetype>(pos - start, 32));
    bool negative = false;
    qint64 param = 0;
    // A "-" counts as a sign only when a digit follows it; otherwise it is left in the text and
    // the word has no parameter.
    if (pos < in.size() && in.at(pos) == u'-' && pos + 1 < in.size() && in.at(pos + 1).isDigit()) {
        negative = true;
        ++pos;
    }
    while (pos < in.size() && isAsciiDigit(in.at(pos).unicode())) {
        r.hasParam = true;
        // Digits stop adding once the value reaches kMaxParam and are skipped after that, so the
        // 64-bit value cannot overflow. The min below then caps it: 99999999999 gives 2147483647.
        if (param < kMaxParam)
            param = param * 10 + (in.at(pos).unicode() - u'0');
        ++pos;
    }
    param = std::min(param, kMaxParam);
    if (negative)
        param = -param;
    r.param = int(param);
    if (pos < in.size() && in.at(pos) == u' ')
        ++pos; // the delimiter belongs to the word
    return r;
}

bool isSkippedDestination(QStringView word)
{
    static const char *const skipped[] = {"stylesheet",
                                          "info",
                                          "pict",
                                          "object",
                                          "header",
                                          "footer",
                                          "headerl",
                                          "headerr",
                                          "headerf",
                                          "footerl",
                                          "footerr",
                                          "footerf",
                                          "footnote",
                                          "annotation",
                                          "xe",
                                          "tc",
                                          "txe",
                                          "rxe",
                                          "listtable",
                                          "listoverridetable",
                                          "revtbl",
                                          "rsidtbl",
                                          "generator",
                                          "themedata",
                                          "colorschememapping",
                                          "latentstyles",
                                          "datastore",
                                          "filetbl",
                                          "userprops",
                                          "docvar",
                                          "bkmkstart",
                                          "bkmkend",
                                          "nonshppict",
                                          "shp",
                                          "shpinst",
                                          "pgdsctbl",
                                          "mmathPr",
                                          "xmlnstbl",
                                          "fldtype",
                                          "datafield",
                                          "template",
                                          "comment",
                                          "objdata",
                                          "blipuid",
                                          "pntxta",
                                          "pntxtb",
                                          "atnid",
                                          "atnauthor",
                                          "atrfstart",
                                          "atrfend",
                                          "wgrffmtfilter",
                                          "pnseclvl",
                                          "sp",
                                          "sn",
                                          "sv",
                                          "listpicture"};
    return isOneOf(word, skipped);
}

bool isParagraphWord(QStringView word)
{
    return isOneOf(word, {"par", "sect", "page", "row"});
}

char16_t characterOfWord(QStringView word)
{
    static const struct {
        const char *word;
        char16_t ch;
    } characters[] = {
        {"line", 0x2028},   {"tab", u'\t'},     {"cell", u'\t'},       {"emdash", 0x2014},    {"endash", 0x2013},
        {"lquote", 0x2018}, {"rquote", 0x2019}, {"ldblquote", 0x201C}, {"rdblquote", 0x201D}, {"bullet", 0x2022},
        {"emspace", u' '},  {"enspace", u' '},  {"qmspace", u' '},
    };
    // \cell is read as a tab and the three sized spaces as plain blanks. A word not listed gives
    // 0, which callers take as no character.
    for (const auto &c : characters) {
        if (word == QLatin1StringView(c.word))
            return c.ch;
    }
    return 0;
}

bool CodePageChoice::documentWord(QStringView word, bool hasParam, int param)
{
    // \ansicpg without a positive parameter leaves the current default, which is 1252 unless
    // something set it before.
    if (word == QLatin1StringView("ansicpg")) {
        if (hasParam && param > 0)
            defaultCodePage_ = param;
    } else if (word == QLatin1StringView("mac")) {
        defaultCodePage_ = 10000;
    } else if (word == QLatin1StringView("pc")) {
        defaultCodePage_ = 437;
    } else if (word == QLatin1StringView("pca")) {
        defaultCodePage_ = 850;
    } else if (word == QLatin1StringView("deff")) {
        // \deff takes its parameter even when none was written, which makes it 0.
        defaultFont_ = param;
    } else {
        return false;
    }
    return true;
}

void CodePageChoice::endEntry()
{
    // Entries whose \f number was never given (-1) are dropped. The reset makes the next entry
    // start without a font or a charset.
    if (entryFont_ >= 0) {
        if (const int cp = codePageOfCharset(entryCharset_))
            fontCodePages_.insert(entryFont_, cp);
    }
    entryFont_ = -1;
    entryCharset_ = 0;
}

int CodePageChoice::codePage(Dest dest, int font) const
{
    // Text uses the page of the chosen font, or of the \deff font when none is chosen. Bytes
    // inside a font table entry, such as its name, use that entry's charset even before endEntry
    // has stored it. Every other destination, and any font without a page of its own, falls back
    // to the document's page.
    if (dest == Dest::Text) {
        const auto it = fontCodePages_.constFind(font >= 0 ? font : defaultFont_);
        if (it != fontCodePages_.constEnd())
            return *it;
    } else if (dest == Dest::FontTable) {
        if (const int cp = codePageOfCharset(entryCharset_))
            return cp;
    }
    return defaultCodePage_;
}

QString PendingBytes::take()
{
    // A decoder is made on the first bytes of a page and then kept. A name QStringDecoder does not
    // know is replaced by windows-1252 but stored under the requested page, so the lookup happens
    // only once.
    auto it = decoders_.find(codePage_);
    if (it == decoders_.end()) {
        auto d = std::make_shared<QStringDecoder>(codecName(codePage_).constData());
        if (!d->isValid())
            d = std::make_shared<QStringDecoder>("windows-1252");
        it = decoders_.insert(codePage_, d);
    }
    QStringDecoder &d = **it;
    // If even the fallback decoder is not valid, the bytes are read as Latin-1.
    QString s = d.isValid() ? d.decode(bytes_) : QString::fromLatin1(bytes_);
    // Resetting drops a multi-byte sequence cut off at the end of a run, so it cannot join the
    // first bytes of the next run.
    d.resetState();
    bytes_.clear();
    return s;
}

} // namespace editing::rtf
