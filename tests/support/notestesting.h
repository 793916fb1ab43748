#pragma once
// Helpers for the note tests: a document described run by run, so that two
// documents can be compared by what they show.
#include <QStringList>
#include <QTextCharFormat>

class QTextDocument;

namespace notestesting {

QString alignName(Qt::Alignment a);
QString runFormat(const QTextDocument &doc, const QTextCharFormat &f, bool withFont);
// One line per paragraph: its alignment, then "[text|format]" per run of
// equally formatted text.
QStringList describe(const QTextDocument &doc, bool withFont = true);

} // namespace notestesting
