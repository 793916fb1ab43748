#pragma once
// Small text helpers used by the sort-order code. Positions count from 1,
// comparison is exact and matches never overlap: after a match the search
// resumes behind its end. The searched text is never empty.
#include <QString>

namespace stringlib {

QString Left(const QString &s, int n);
QString Right(const QString &s, int n);
QString Mid(const QString &s, int from, int n);
int PosN(const QString &s, const QString &sub, int n);
QString DeleteN(const QString &s, const QString &sub, int n);
QString ReplaceAll(const QString &s, const QString &find, const QString &repl);
int CountOf(const QString &s, const QString &sub);
QString GetToken(const QString &s, const QString &delim, int n);

} // namespace stringlib
