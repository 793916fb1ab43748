/*
 * Implements 1-based, case-sensitive text helpers on QString. nthMatch finds the 0-based start of
 * the n-th non-overlapping match, and PosN, DeleteN and GetToken build their results from it.
 * Out-of-range arguments give an empty string or 0 rather than a clamped piece.
 */
#include "util/stringlib.h"

namespace stringlib {

namespace {
// 0-based index of the n-th non-overlapping match, or -1.
qsizetype nthMatch(const QString &s, const QString &sub, int n)
{
    if (n < 1 || sub.isEmpty())
        return -1;
    qsizetype at = 0;
    for (int found = 0;;) {
        at = s.indexOf(sub, at, Qt::CaseSensitive);
        if (at < 0)
            return -1;
        if (++found == n)
            return at;
        // The search resumes behind the whole match: "aaaa" holds two matches of "aa", and "aaa"
        // holds only one.
        at += sub.size();
    }
}
} // namespace

QString Left(const QString &s, int n)
{
    // Unlike QString::left, a count longer than the text gives an empty string rather than the
    // whole text.
    if (n < 1 || n > s.size())
        return {};
    return s.left(n);
}

QString Right(const QString &s, int n)
{
    if (n < 1 || n > s.size())
        return {};
    return s.right(n);
}

QString Mid(const QString &s, int from, int n)
{
    if (s.isEmpty() || n < 0)
        return {};
    const qsizetype len = s.size();
    // The start is clamped to 1..len, but the piece must then fit. Mid("abcde", 4, 3) needs
    // position 6 and gives an empty string, while Mid("abcde", 0, 2) starts at 1 and gives "ab".
    qsizetype f = from < 1 ? 1 : (from > len ? len : from);
    if (f + n - 1 > len)
        return {};
    return s.mid(f - 1, n);
}

int PosN(const QString &s, const QString &sub, int n)
{
    const qsizetype at = nthMatch(s, sub, n);
    // Turns the 0-based index into a 1-based position, with 0 for no match.
    return at < 0 ? 0 : int(at + 1);
}

QString DeleteN(const QString &s, const QString &sub, int n)
{
    const qsizetype at = nthMatch(s, sub, n);
    if (at < 0)
        return s;
    QString out = s;
    out.remove(at, sub.size());
    return out;
}

QString ReplaceAll(const QString &s, const QString &find, const QString &repl)
{
    if (find.isEmpty())
        return s;
    QString out;
    out.reserve(s.size());
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = s.indexOf(find, from, Qt::CaseSensitive);
        if (at < 0)
            break;
        out += QStringView(s).mid(from, at - from);
        out += repl;
        from = at + find.size();
    }
    out += QStringView(s).mid(from);
    return out;
}

int CountOf(const QString &s, const QString &sub)
{
    if (sub.isEmpty())
        return 0;
    int count = 0;
    for (qsizetype at = s.indexOf(sub, 0); at >= 0; at = s.indexOf(sub, at + sub.size()))
        ++count;
    return count;
}

QString GetToken(const QString &s, const QString &delim, int n)
{
    if (n < 1 || s.isEmpty() || delim.isEmpty())
        return {};
    qsizetype start = 0;
    if (n > 1) {
        // Piece n starts behind the (n-1)-th delimiter and ends before the next one, or at the end
        // of the text. GetToken("a,b,c", ",", 2) starts at index 2, stops at the comma at 3 and
        // gives "b".
        const qsizetype prev = nthMatch(s, delim, n - 1);
        if (prev < 0)
            return s; // fewer pieces than asked for: the whole text
        start = prev + delim.size();
    }
    const qsizetype end = s.indexOf(delim, start, Qt::CaseSensitive);
    return end < 0 ? s.mid(start) : s.mid(start, end - start);
}

} // namespace stringlib
