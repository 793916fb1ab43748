#pragma once
// The binary Excel workbook (".xls"): a BIFF8 workbook stream inside a
// compound file, the format every spreadsheet program reads under that name.
//
// What is written is the least a reader needs: the workbook globals (code
// page UTF-16, one window, the default fonts, cell formats and style, the
// sheet's entry and the shared string table) and one worksheet of text cells.
// The compound file holds that one stream, "Workbook", in 512-byte sectors;
// a stream shorter than the format's small-stream limit (4096 bytes) is
// padded to it, so that it never goes into the small-stream store.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace envelopes {

// The format's bounds on a sheet.
constexpr int kXlsMaxRows = 65536;
constexpr int kXlsMaxColumns = 256;
constexpr int kXlsMaxCellText = 32767;

// A workbook of one worksheet named `sheetName` (made a valid sheet name)
// holding `rows`: row r, column c is the text rows[r][c]; an empty text
// leaves its cell blank, a longer text than a cell holds is cut. Throws
// ReportError when there are more rows or columns than a sheet has.
QByteArray xlsWorkbook(const QString &sheetName, const QList<QStringList> &rows);

// A valid sheet name for `name`: no : \ / ? * [ ], no apostrophe at either
// end, at most 31 characters, "Sheet1" when nothing is left.
QString xlsSheetName(const QString &name);

} // namespace envelopes
