#pragma once
// The sample database the benchmarks share: made once in the temporary
// directory and kept for later runs (the sample is deterministic, so the same
// count gives the same rows; a marker file says it is whole).
#include "sample.h"

#include "store/engine.h"
#include "store/schema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdio>

namespace benchsample {

inline QString directory(int contacts)
{
    const QString d = QDir::tempPath() + QStringLiteral("/pellamy-bench-%1-v1").arg(contacts);
    const QString marker = d + QStringLiteral("/complete");
    if (QFileInfo::exists(marker))
        return d;
    QDir(d).removeRecursively();
    std::fprintf(stderr, "Creating a %d-contact sample database in %s ...\n", contacts, qPrintable(d));
    store::createDatabase(d);
    {
        store::Database db;
        db.setDirectory(d);
        db.connect();
        sample::fill(db, contacts);
    }
    QFile f(marker);
    if (!f.open(QIODevice::WriteOnly))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(marker));
    return d;
}

} // namespace benchsample
