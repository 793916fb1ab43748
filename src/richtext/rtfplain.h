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
// with the default font, written without the document, for every text: a
// paragraph ends where the document ends one (a line feed, a carriage return
// alone or before a line feed, a paragraph separator, the frame marks U+FDD0
// and U+FDD1); the rest of a line is one run, escaped as the writer escapes
// it. Empty for an empty text. Needs no GUI application: without one the
// default font has no family and no size, as a document's has.
QString plainTextToRtf(const QString &plain);

} // namespace editing
