#pragma once
// What a folder holds, to show that an operation left it exactly as it was.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>

using Files = QMap<QString, QByteArray>;

// Every entry of a folder (hidden ones too), files with their bytes,
// folders as "<dir>".
inline Files snapshot(const QString &dir)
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
