#pragma once
// What a folder holds, to show that an operation left it exactly as it was.
#include <QByteArray>
#include <QMap>
#include <QString>

using Files = QMap<QString, QByteArray>;

// Every entry of a folder (hidden ones too), files with their bytes,
// folders as "<dir>".
Files snapshot(const QString &dir);
