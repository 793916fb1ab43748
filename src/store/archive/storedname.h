#pragma once
// How the archive stores a name (and its title) as single-byte text.
//
// A name that Latin-1 can hold is stored as its Latin-1 bytes, one byte a
// character, exactly as archives always stored it. Any other name (a folder
// such as "/home/Пользователь/...") is stored as the three bytes EF BB BF
// followed by the name in UTF-8. The marker makes the reading certain: an
// archived path starts with "/" or a drive, never with the characters "ï»¿"
// that those bytes spell in Latin-1 (a name that does is stored marked too,
// so every name reads back as it was written). A reader that knows nothing
// of the marker still finds the right file-name part, since UTF-8 never
// uses the bytes of "/" and "\" inside a character.
#include <QByteArray>
#include <QString>

namespace archive {

QByteArray EncodeStoredName(const QString &name);
// The name from its stored bytes: UTF-8 after the marker when what follows
// is sound UTF-8, else the bytes as Latin-1.
QString DecodeStoredName(const QByteArray &stored);
QString DecodeStoredName(const char *data, qsizetype size);

} // namespace archive
