/*
 * Lists one level only, keyed by entry name in sorted QMap order; folders get the marker and files
 * that cannot be opened are left out.
 */
#include "support/foldersnapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

Files snapshot(const QString &dir)
{
    Files files;
    const QDir d(dir);
    for (const QString &f : d.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        QFile file(d.filePath(f));
        if (QFileInfo(file).isDir())
            files.insert(f, "<dir>");
        else if (file.open(QIODevice::ReadOnly))
            files.insert(f, file.readAll());
    }
    return files;
}
