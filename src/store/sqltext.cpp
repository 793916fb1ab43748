/*
 * Tokenizes SQL text so that literals, quoted names and comments are never mistaken for keywords.
 * lex produces token kinds and ranges. translateSql copies a single statement, putting COLLATE
 * before a bare NOCASE, and rejects empty or multiple statements. words collects the lower-cased
 * words and quoted names, and quoteName makes an identifier.
 */
#include "store/sqltext.h"

#include "store/engine.h"

#include <vector>

namespace store {
namespace {

enum class Tok { Space, Comment, Word, Number, String, Name, Param, Semicolon, Other };

struct Token {
    Tok kind;
    qsizetype begin, end; // [begin, end) in the text
};

bool isWordStart(QChar c)
{
    // Every code unit at or above 0x80 counts, so non-ASCII letters and both halves of a surrogate
    // pair stay inside one word.
    return c.isLetter() || c == u'_' || c.unicode() >= 0x80;
}
bool isWordChar(QChar c)
{
    // A '$' may continue a word but not start one; at the start it begins a parameter.
    return c.isLetterOrNumber() || c == u'_' || c == u'$' || c.unicode() >= 0x80;
}

// Splits SQL text into tokens. An unterminated literal, name or comment runs
// to the end of the text (the engine reports it when the statement is
// prepared).
std::vector<Token> lex(const QString &s)
{
    std::vector<Token> out;
    const qsizetype n = s.size();
    qsizetype i = 0;
    auto closeQuote = [&](QChar q) {
        // i is just behind the opening quote; a doubled quote stands for one.
        while (i < n) {
            if (s[i] == q) {
                // A doubled quote stays inside the token: 'it''s' is one String. For ']' no
                // doubling applies, so the first ']' always closes the name.
                if (i + 1 < n && s[i + 1] == q && q != u']') {
                    i += 2;
                    continue;
                }
                ++i;
                return;
            }
            ++i;
        }
    };
    while (i < n) {
        const qsizetype b = i;
        const QChar c = s[i];
        Tok kind;
        if (c.isSpace()) {
            while (i < n && s[i].isSpace())
                ++i;
            kind = Tok::Space;
        } else if (c == u'-' && i + 1 < n && s[i + 1] == u'-') {
            while (i < n && s[i] != u'\n')
                ++i;
            kind = Tok::Comment;
        } else if (c == u'/' && i + 1 < n && s[i + 1] == u'*') {
            i += 2;
            while (i < n && !(s[i] == u'*' && i + 1 < n && s[i + 1] == u'/'))
                ++i;
            // For an unterminated block comment i is already n, and qMin keeps the end from going
            // past the text.
            i = qMin(n, i + 2);
            kind = Tok::Comment;
        } else if (c == u'\'') {
            ++i;
            closeQuote(u'\'');
            kind = Tok::String;
        } else if (c == u'"' || c == u'`') {
            ++i;
            closeQuote(c);
            kind = Tok::Name;
        } else if (c == u'[') {
            ++i;
            closeQuote(u']');
            kind = Tok::Name;
        } else if (c == u';') {
            ++i;
            kind = Tok::Semicolon;
        } else if ((c == u':' || c == u'@' || c == u'$' || c == u'?') && i + 1 < n && (isWordChar(s[i + 1]))) {
            ++i;
            while (i < n && isWordChar(s[i]))
                ++i;
            kind = Tok::Param;
        } else if (c.isDigit()) {
            // Letters, '_' and '.' stay in the number, so "1.5e3" and "0x1F" are single tokens,
            // but "1e-3" splits at the '-'.
            while (i < n && (isWordChar(s[i]) || s[i] == u'.'))
                ++i;
            kind = Tok::Number;
        } else if (isWordStart(c)) {
            while (i < n && isWordChar(s[i]))
                ++i;
            kind = Tok::Word;
        } else {
            ++i;
            kind = Tok::Other;
        }
        out.push_back({kind, b, i});
    }
    return out;
}

bool isBlank(Tok k)
{
    return k == Tok::Space || k == Tok::Comment;
}

QStringView textOf(const QString &s, const Token &t)
{
    return QStringView(s).mid(t.begin, t.end - t.begin);
}

} // namespace

QString translateSql(const QString &sql)
{
    const std::vector<Token> toks = lex(sql);
    QString out;
    out.reserve(sql.size() + 16);
    bool any = false;
    const Token *prevSignificant = nullptr;
    std::size_t i = 0;
    for (; i < toks.size(); ++i) {
        const Token &t = toks[i];
        if (t.kind == Tok::Semicolon)
            break;
        const QStringView text = textOf(sql, t);
        if (!isBlank(t.kind))
            any = true;
        if (t.kind == Tok::Word && text.compare(u"NOCASE", Qt::CaseInsensitive) == 0 &&
            !(prevSignificant && prevSignificant->kind == Tok::Word &&
              textOf(sql, *prevSignificant).compare(u"COLLATE", Qt::CaseInsensitive) == 0)) {
            out += QStringLiteral("COLLATE ");
        }
        out += text;
        if (!isBlank(t.kind))
            prevSignificant = &t;
    }
    // The ++i skips the semicolon, which is left out of the result. Only blanks may follow it, so
    // "SELECT 1;;" throws because the second semicolon counts.
    for (++i; i < toks.size(); ++i) {
        if (!isBlank(toks[i].kind)) {
            throw EngineError(QStringLiteral("A statement text may hold only one statement; nothing was run"));
        }
    }
    // Text made only of spaces and comments, or one that starts with a semicolon, is rejected
    // here.
    if (!any)
        throw EngineError(QStringLiteral("The statement is empty"));
    return out;
}

namespace sqltext {

QSet<QString> words(const QString &sql)
{
    QSet<QString> result;
    for (const Token &t : lex(sql)) {
        if (t.kind == Tok::Word) {
            result.insert(textOf(sql, t).toString().toLower());
        } else if (t.kind == Tok::Name && t.end - t.begin >= 2) {
            result.insert(sql.mid(t.begin + 1, t.end - t.begin - 2).toLower());
        }
    }
    return result;
}

QString quoteName(const QString &name)
{
    QString q = name;
    // Doubling each inner quote keeps it inside the name: a"b becomes "a""b".
    q.replace(u'"', QStringLiteral("\"\""));
    return u'"' + q + u'"';
}

} // namespace sqltext
} // namespace store
