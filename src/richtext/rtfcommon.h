#pragma once
// What the rich-text reader and writer over QTextDocument (rtfreader.cpp,
// rtfwriter.cpp) and the plain-text ones (rtfplain.cpp) have in common:
// escaping text, the start of a written document, reading control words and
// symbols, the group stack, the tables of known words, the choice and
// decoding of code pages, and a base for both readers with what they do alike.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <QStringView>

#include <algorithm>
#include <memory>
#include <vector>

class QFont;

namespace editing::rtf {

// ---------------------------------------------------------------- writing

// Text as the writer puts it: braces and backslashes escaped, tabs and line
// breaks as control words, U+00A0..U+00FF as \'xx (Windows-1252), other
// characters beyond ASCII as \uN with a "?" fallback; control characters,
// object placeholders and paragraph separators are left out.
void appendEscaped(QString &out, QStringView text);

// The document's start up to the end of its font table, of `fonts` in order
// (\f0 first).
void appendHeader(QString &out, const QStringList &fonts);

// The size, bold, italic, underline and strike-out of a run in `font`.
void appendFontProperties(QString &out, const QFont &font);

// ---------------------------------------------------------------- reading

constexpr int kMaxDepth = 200; // groups deeper than this are only counted
constexpr qint64 kMaxParam = 0x7FFFFFFF;

enum class Dest {
    Text, // document text
    Skip, // read and dropped
    FontTable,
    ColorTable,
    FieldInst, // the field's instruction text
};

// What every group holds, whatever else a reader keeps in it.
struct GroupBase {
    Dest dest = Dest::Text;
    int uc = 1;           // characters of a \u fallback
    bool sawStar = false; // "\*" opened this group
    bool first = true;    // nothing read in this group yet
};

// The groups open at the reading position, the document's own at the bottom.
template <class Group> class GroupStack {
public:
    GroupStack() { groups_.push_back(Group{}); }

    Group &top() { return groups_.back(); }
    const Group &top() const { return groups_.back(); }
    auto rbegin() const { return groups_.rbegin(); }
    auto rend() const { return groups_.rend(); }

    // A "{": the new group starts with its parent's state.
    void open()
    {
        if (int(groups_.size()) >= kMaxDepth) {
            ++overflow_;
            return;
        }
        Group g = top();
        g.sawStar = false;
        g.first = true;
        groups_.push_back(g);
    }

    // A "}": whether it closes the top group, which the caller may look at
    // before pop(). It closes nothing for a group only counted; for the
    // document's group it ends the document (ended()).
    bool close()
    {
        if (overflow_ > 0) {
            --overflow_;
            return false;
        }
        if (groups_.size() <= 1) {
            ended_ = true;
            return false;
        }
        return true;
    }
    void pop() { groups_.pop_back(); }

    bool ended() const { return ended_; }

private:
    std::vector<Group> groups_;
    int overflow_ = 0;
    bool ended_ = false;
};

inline int hexDigit(char16_t u)
{
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

inline bool isAsciiLetter(char16_t u)
{
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

// What follows a backslash.
struct Control {
    enum Kind {
        End,       // nothing: the text ends at the backslash
        Word,      // a control word: word, hasParam, param
        Character, // a character of text (\\, \{, \}, \~, \_): ch
        Byte,      // \'xx: byte
        Star,      // \*
        Break,     // a backslash before a line end: a paragraph
        Other,     // a symbol that stands for nothing, or a \' without its digits
    };
    Kind kind = End;
    QStringView word; // at most 32 letters
    bool hasParam = false;
    int param = 0; // clamped to +-kMaxParam
    char16_t ch = 0;
    char byte = 0;
};

// Reads the control word or symbol at `pos`, just after its backslash, and
// moves `pos` past it (and past the blank that ends a word).
Control readControl(QStringView in, qsizetype &pos);

// The UTF-16 unit of a \uN parameter, -1 when there is none.
inline int unicodeOfParam(int param)
{
    int v = param;
    if (v < 0)
        v += 65536;
    return v >= 0 && v <= 0xFFFF ? v : -1;
}

// Destinations the readers drop with all they hold.
bool isSkippedDestination(QStringView word);
// Words that end a paragraph.
bool isParagraphWord(QStringView word);
// The character a word stands for (\line, \tab, \emdash, ...), 0 for none.
char16_t characterOfWord(QStringView word);

// What chooses the code page of \'xx bytes: the document's (\ansicpg, \mac,
// \pc, \pca; Windows-1252 when none is given) and the \fcharset of the font
// table's entries, for the font in use or \deff's.
class CodePageChoice {
public:
    // Takes a document setting; false when `word` is none.
    bool documentWord(QStringView word, bool hasParam, int param);
    int defaultFont() const { return defaultFont_; }

    // The font table entry being read.
    int entryFont() const { return entryFont_; }
    void beginEntry(int font)
    {
        entryFont_ = font;
        entryCharset_ = 0;
    }
    void setEntryCharset(int charset) { entryCharset_ = charset; }
    // Keeps the entry's code page, if its charset has one of its own.
    void endEntry();

    // The code page of bytes read in `dest`, with `font` chosen (-1 none).
    int codePage(Dest dest, int font) const;

private:
    int defaultCodePage_ = 1252;
    int defaultFont_ = 0;
    QHash<int, int> fontCodePages_;
    int entryFont_ = -1;
    int entryCharset_ = 0;
};

// \'xx bytes read but not yet decoded: a run of one code page.
class PendingBytes {
public:
    bool isEmpty() const { return bytes_.isEmpty(); }
    // Whether the bytes waiting must be taken before one of `codePage`.
    bool waitFor(int codePage) const { return !bytes_.isEmpty() && codePage != codePage_; }
    void append(char byte, int codePage)
    {
        codePage_ = codePage;
        if (bytes_.size() < 1 << 20)
            bytes_.append(byte);
    }
    // The waiting bytes decoded; none wait after.
    QString take();

private:
    QByteArray bytes_;
    int codePage_ = 1252;
    // Decoders by code page, made once per reading.
    QHash<int, std::shared_ptr<QStringDecoder>> decoders_;
};

// What both readers do alike: the reading position, the groups, the \u
// fallback still to drop, the code pages and \'xx bytes, and what control
// symbols and \u do. `Reader` (a friend) has the rest:
//   putChar(QChar)  a character for the current destination;
//   paragraph()     a paragraph's end;
//   setDest(Dest)   where what follows in the group goes;
//   word_(QStringView word, bool hasParam, int param, bool wasFirst)
//                   a control word, `wasFirst` when it opened its group;
//   chosenFont()    the font chosen, -1 for none.
template <class Reader, class Group> class ReaderBase {
protected:
    explicit ReaderBase(const QString &in) : in_(in) {}

    const QString &in_;
    qsizetype pos_ = 0;
    GroupStack<Group> stack_;
    int skipFallback_ = 0; // characters of a \u fallback still to drop
    CodePageChoice codePages_;
    PendingBytes bytes_;

    Group &top() { return stack_.top(); }

    // Whatever stands before the document's group is no part of it.
    void skipToDocument()
    {
        while (pos_ < in_.size() && in_.at(pos_) != u'{')
            ++pos_;
        if (pos_ < in_.size())
            ++pos_;
    }

    void openGroup()
    {
        flushBytes();
        skipFallback_ = 0;
        stack_.open();
    }

    // A "}": whether it closes the top group, which the caller looks at and
    // pops (see GroupStack::close()).
    bool closing()
    {
        flushBytes();
        skipFallback_ = 0;
        return stack_.close();
    }

    void literal(QChar c)
    {
        top().first = false;
        if (skipFallback_ > 0) {
            --skipFallback_;
            return;
        }
        flushBytes();
        self().putChar(c);
    }

    void hexByte(char byte)
    {
        const int cp = codePages_.codePage(top().dest, self().chosenFont());
        if (bytes_.waitFor(cp))
            flushBytes();
        bytes_.append(byte, cp);
    }

    void flushBytes()
    {
        if (bytes_.isEmpty())
            return;
        const QString s = bytes_.take();
        for (QChar c : s)
            self().putChar(c);
    }

    // What follows a backslash.
    void control()
    {
        const Control ctl = readControl(in_, pos_);
        if (ctl.kind == Control::End)
            return;
        const bool wasFirst = top().first;
        // "\*" keeps the group's start, so that the word after it is known
        // as the group's destination.
        if (ctl.kind != Control::Star)
            top().first = false;
        switch (ctl.kind) {
        case Control::Word:
            self().word_(ctl.word, ctl.hasParam, ctl.param, wasFirst);
            break;
        case Control::Character:
            literal(QChar(ctl.ch));
            break;
        case Control::Byte:
            if (skipFallback_ > 0)
                --skipFallback_;
            else
                hexByte(ctl.byte);
            break;
        case Control::Star:
            if (wasFirst)
                top().sawStar = true;
            break;
        case Control::Break:
            flushBytes();
            self().paragraph();
            break;
        case Control::End:
        case Control::Other:
            break;
        }
    }

    // The start of every control word: \u and the fallback after it. True
    // when the word has been dealt with; else the bytes read before it are
    // decoded.
    bool unicodeOrFallback(QStringView word, int param)
    {
        if (word == QLatin1StringView("u")) {
            skipFallback_ = 0;
            flushBytes();
            if (const int v = unicodeOfParam(param); v >= 0)
                self().putChar(QChar(char16_t(v)));
            skipFallback_ = top().uc;
            return true;
        }
        if (skipFallback_ > 0) {
            // A control word stands for one fallback character.
            --skipFallback_;
            return true;
        }
        flushBytes();
        return false;
    }

    // The words both readers take alike, asked after their own
    // destinations: dropped destinations, \bin, an ignorable destination
    // not known (\*\word), the document's code page and default font, \uc.
    // True when the word was one of them.
    bool commonWord(QStringView word, bool hasParam, int param, bool wasFirst)
    {
        if (isSkippedDestination(word)) {
            self().setDest(Dest::Skip);
            return true;
        }
        if (word == QLatin1StringView("bin")) {
            // Raw bytes follow; they may hold anything, braces too.
            pos_ = std::min(in_.size(), pos_ + qsizetype(std::max(0, param)));
            return true;
        }
        if (top().sawStar && wasFirst) {
            self().setDest(Dest::Skip);
            return true;
        }
        if (codePages_.documentWord(word, hasParam, param))
            return true;
        if (word == QLatin1StringView("uc")) {
            top().uc = std::clamp(param, 0, 16);
            return true;
        }
        return false;
    }

private:
    Reader &self() { return static_cast<Reader &>(*this); }
};

} // namespace editing::rtf
