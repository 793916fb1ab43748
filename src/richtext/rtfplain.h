#pragma once
// Note bodies between rich and plain text without building a document: what
// QTextDocument::toPlainText() gives for the document the rich-text reader
// (rtf.h) makes of it, read in one pass. Paragraphs and \line breaks become
// "\n", a non-breaking space a blank; everything else of the format is left
// out. Used where many notes are turned into plain text at once.
#include <QString>

namespace editing {

// The plain text of rich text (see isRtf()).
QString rtfToPlainText(const QString &rtf);

// What storedText() gives for a document that setPlainText(`plain`) filled
// with the default font, written without the document; an empty text when
// `plain` holds characters this writer leaves to the document (control
// characters other than tabs and line feeds, carriage returns, separators).
QString plainTextToRtf(const QString &plain);

} // namespace editing
