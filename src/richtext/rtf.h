#pragma once
// Rich text format for note bodies: a writer (rtfwriter.cpp) and a reader
// (rtfreader.cpp) over QTextDocument. Neither lays the document out, so both
// work under a bare QCoreApplication, as in the command-line tools.
//
// The writer gives 7-bit ASCII: paragraphs with their alignment, bold,
// italic, underline, strike-out, font face and size (font table), text
// colour (colour table) and links (HYPERLINK fields). Characters of
// U+00A0..U+00FF are written as \'xx (Windows-1252), others beyond ASCII as
// \uN with "?" for readers that do not know Unicode.
//
// The reader takes the same and what other programs write: \ansicpg and the
// font table's \fcharset choose the code page of \'xx bytes (Windows-1252 when
// none is given), \uN with its \ucN fallback. What it does not know - unknown
// destinations, pictures, style sheets, document information, binary data - it
// skips. Damaged input (unbalanced braces, groups nested without end, huge
// numbers, a text cut short) gives the text that could be read; the reader
// never fails and reads every input in one pass.
#include <QString>

class QTextDocument;

namespace editing {

// Whether a stored note body is rich text (starts with "{\rtf", blanks before
// it allowed); anything else is shown as plain text.
bool isRtf(const QString &text);

QString toRtf(const QTextDocument &document);
// Replaces the document's content with what the text holds.
void fromRtf(const QString &rtf, QTextDocument *document);

// A stored body into a document: rich text when isRtf(), else plain text.
void setStoredText(QTextDocument *document, const QString &stored);
// What to store for a document: an empty document gives an empty text,
// anything else its rich text.
QString storedText(const QTextDocument &document);

} // namespace editing
