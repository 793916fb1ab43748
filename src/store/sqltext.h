#pragma once
// Small SQL text helpers of the engine adapter: a lexer that knows quoted
// literals, quoted names and comments, so that the dialect can be translated
// and the tables a statement names can be found without being fooled by text
// inside literals.
#include <QSet>
#include <QString>

namespace store::sqltext {

// Lower-case word tokens (names and keywords, and the text of quoted names)
// outside string literals and comments.
QSet<QString> words(const QString &sql);

// "name" with inner double quotes doubled: a safe SQL identifier.
QString quoteName(const QString &name);

} // namespace store::sqltext
