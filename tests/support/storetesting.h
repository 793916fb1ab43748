#pragma once
// Helpers for tests that look at table files behind the adapter's back.
#include <QString>
#include <QStringList>
#include <functional>

namespace storetesting {

// Runs a query on one file opened read-only with the bare SQLite API: one
// text per row, its columns joined by "|", NULL as "<null>". An optional
// argument is bound to ?1.
QStringList rawQuery(const QString &file, const QString &sql, const QString &arg = QString());

// The message of the EngineError that f throws, or "<no error>".
QString errorOf(const std::function<void()> &f);

} // namespace storetesting
