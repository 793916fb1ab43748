/*
 * Shows a contacts file before it is imported and collects the encoding and, for a CSV, the column
 * mapping that the caller then reads through encoding(), contactCount() and csvMapping(). Every
 * change funnels into the same chain. The constructor, and each encoding change, call
 * encodingChanged, which detects kind_, fills the preview, rebuilds the column table through
 * fillColumns and then calls countContacts. A change of one column's field calls
 * columnTargetChanged, which only recounts. State shared by these steps lives in data_, kind_,
 * mapping_, chosen_ and count_. count_ is -1 whenever the file cannot be read as configured, and
 * that keeps Import disabled.
 */
#include "app/frmimport.h"

#include "widgets/dialogkeys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableWidget>
#include <QVBoxLayout>

namespace app {

namespace {
// An explicit encoding is previewed from the head of the file; detection
// looks at the whole file, as the import does.
constexpr qsizetype kPreviewBytes = 64 * 1024;
constexpr int kPreviewWidth = 200;  // characters of one preview line
constexpr int kPreviewContacts = 5; // contacts shown as they will be imported

// A table that only shows: its rows are read through the controls in it or
// by the screen reader's table navigation.
QTableWidget *showingTable(QWidget *parent, const char *name)
{
    // Rows are read-only and unselectable. Tab key navigation is off so that Tab leaves the table
    // instead of walking its cells. Each row is the font's height plus 10 pixels tall.
    auto *t = new QTableWidget(parent);
    t->setObjectName(QString::fromLatin1(name));
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionMode(QAbstractItemView::NoSelection);
    t->setTabKeyNavigation(false);
    t->verticalHeader()->setVisible(false);
    t->verticalHeader()->setDefaultSectionSize(t->fontMetrics().height() + 10);
    t->horizontalHeader()->setHighlightSections(false);
    t->setWordWrap(false);
    // The corner button between the headers selects nothing here, but is
    // still shown to screen readers.
    t->setCornerButtonEnabled(false);
    // The corner button is found by its class name among the table's child buttons.
    for (QAbstractButton *b : t->findChildren<QAbstractButton *>())
        if (b->inherits("QTableCornerButton"))
            b->setAccessibleName(QStringLiteral("Table corner"));
    return t;
}

// Line breaks become blanks, and the text is cut to 200 characters plus an ellipsis. A
// 250-character value becomes 200 characters and "…" (201 in all); a value of exactly 200
// characters stays as it is.
QString oneLine(const QString &s)
{
    QString line = s;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return line.size() > kPreviewWidth ? line.left(kPreviewWidth) + QChar(0x2026) : line;
}
} // namespace

QList<QPair<QString, QString>> importEncodings()
{
    // Pairs of codec name and shown title, offered in this order.
    static const char *const candidates[][2] = {
        {"UTF-8", "UTF-8"},
        {"UTF-16LE", "UTF-16 little endian"},
        {"UTF-16BE", "UTF-16 big endian"},
        {"windows-1252", "Western European (Windows-1252)"},
        {"ISO-8859-1", "Western European (ISO-8859-1)"},
        {"ISO-8859-15", "Western European (ISO-8859-15)"},
        {"macintosh", "Western European (Mac Roman)"},
        {"windows-1250", "Central European (Windows-1250)"},
        {"ISO-8859-2", "Central European (ISO-8859-2)"},
        {"windows-1251", "Cyrillic (Windows-1251)"},
        {"KOI8-R", "Cyrillic (KOI8-R)"},
        {"Shift_JIS", "Japanese (Shift_JIS)"},
        {"EUC-JP", "Japanese (EUC-JP)"},
        {"GB18030", "Chinese Simplified (GB18030, GBK)"},
        {"Big5", "Chinese Traditional (Big5)"},
        {"EUC-KR", "Korean (EUC-KR)"},
    };
    QList<QPair<QString, QString>> known;
    for (const auto &c : candidates) {
        const QString name = QString::fromLatin1(c[0]);
        // Names the decoder does not know are left out without a message, so the list can be
        // shorter than this table.
        if (exchange::isKnownEncoding(name))
            known.append({name, QString::fromLatin1(c[1])});
    }
    return known;
}

QString importPreview(const QByteArray &data, const QString &encoding, int lines)
{
    const QString text = exchange::decodeText(encoding.isEmpty() ? data : data.left(kPreviewBytes), encoding);
    QStringList out;
    qsizetype start = 0;
    // Stops after `lines` lines or at the end of the text. Empty text gives an empty string, and a
    // final newline adds no empty line, because start then equals the size.
    while (out.size() < lines && start < text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        // The last line has no newline; it runs to the end of the text.
        if (end < 0)
            end = text.size();
        // At most 201 characters are copied, enough to tell that a line is too long without
        // copying all of it. For example, a 200-character line ending in CRLF copies 200
        // characters plus the \r; the \r is chopped and no ellipsis is added. A 300-character line
        // copies 201 characters and ends up as 200 characters plus "…".
        QString line = text.mid(start, std::min<qsizetype>(end - start, kPreviewWidth + 1));
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.size() > kPreviewWidth) {
            line.truncate(kPreviewWidth);
            line += QChar(0x2026); // an ellipsis
        }
        out << line;
        // When there was no newline, end is the text's size and start goes past it, which ends the
        // loop.
        start = end + 1;
    }
    return out.join(QLatin1Char('\n'));
}

TfrmImport::TfrmImport(const QString &fileName, const QByteArray &data, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      data_(data)
{
    setObjectName(QStringLiteral("frmImport"));
    setWindowTitle(QStringLiteral("Import Contacts"));
    setAccessibleName(windowTitle());
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(8);
    setFont(f);

    // A label is announced by its text: the file's name, what was found.
    auto label = [this](const char *name, const QString &text) {
        auto *l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    lblFile = label("lblFile", QStringLiteral("File:"));
    // Only the file name is shown. The Ignored horizontal policy keeps a long name from widening
    // the dialog; the full path is in the tool tip and the accessible description.
    const QString shownName = QFileInfo(fileName).fileName();
    lblFileName = label("lblFileName", shownName);
    lblFileName->setAccessibleDescription(fileName);
    lblFileName->setToolTip(fileName);
    lblFileName->setTextFormat(Qt::PlainText);
    lblFileName->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblFileName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    lblEncoding = label("lblEncoding", QStringLiteral("&Encoding:"));
    cbEncoding = new QComboBox(this);
    cbEncoding->setObjectName(QStringLiteral("cbEncoding"));
    cbEncoding->setAccessibleName(QStringLiteral("Encoding"));
    // The data is an empty string, which is how encoding() reports "detect".
    cbEncoding->addItem(QStringLiteral("Detect automatically"), QString());
    for (const auto &[name, title] : importEncodings())
        cbEncoding->addItem(title, name);
    cbEncoding->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    lblEncoding->setBuddy(cbEncoding);

    lblPreview = label("lblPreview", QStringLiteral("&Preview:"));
    memPreview = new QPlainTextEdit(this);
    memPreview->setObjectName(QStringLiteral("memPreview"));
    memPreview->setAccessibleName(QStringLiteral("Preview"));
    memPreview->setReadOnly(true);
    memPreview->setLineWrapMode(QPlainTextEdit::NoWrap);
    memPreview->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Tab leaves the preview rather than typing a tab into it.
    memPreview->setTabChangesFocus(true);
    lblPreview->setBuddy(memPreview);

    lblColumns = label("lblColumns", QStringLiteral("&Columns:"));
    tblColumns = showingTable(this, "tblColumns");
    tblColumns->setColumnCount(3);
    tblColumns->setHorizontalHeaderLabels(
        {QStringLiteral("Column"), QStringLiteral("First values"), QStringLiteral("Import as")});
    // The column names start 160 wide and can be resized, the values take the spare width, and the
    // field lists fit their contents.
    tblColumns->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Interactive);
    tblColumns->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    tblColumns->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    tblColumns->setColumnWidth(0, 160);
    lblColumns->setBuddy(tblColumns);
    lblContacts = label("lblContacts", QStringLiteral("C&ontacts as they will be imported:"));
    tblContacts = showingTable(this, "tblContacts");
    tblContacts->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    lblContacts->setBuddy(tblContacts);

    lblFound = label("lblFound", QString());
    lblFound->setTextFormat(Qt::PlainText);
    lblFound->setWordWrap(true);

    btnImport = new QPushButton(QStringLiteral("&Import"), this);
    btnImport->setObjectName(QStringLiteral("btnImport"));
    btnImport->setAccessibleName(QStringLiteral("Import"));
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAccessibleName(QStringLiteral("Cancel"));
    for (QPushButton *b : {btnImport, btnCancel}) {
        b->setMinimumSize(75, 25);
        b->setAutoDefault(false); // Enter moves on, it presses no button
        b->setDefault(false);
    }
    // Import only accepts; the caller decides from contactCount() whether anything is imported.
    connect(btnImport, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->addWidget(lblFile, 0, 0);
    grid->addWidget(lblFileName, 0, 1, 1, 2);
    grid->addWidget(lblEncoding, 1, 0);
    grid->addWidget(cbEncoding, 1, 1);
    // Column 2 takes the spare width, so the encoding list keeps its own width while the file name
    // spans both columns.
    grid->setColumnStretch(2, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnImport);
    buttons->addWidget(btnCancel);
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(12, 12, 12, 10);
    page->addLayout(grid);
    page->addSpacing(4);
    page->addWidget(lblPreview);
    // Of the spare height, the column table gets half and the preview and the contact table a
    // quarter each.
    page->addWidget(memPreview, 1);
    page->addSpacing(4);
    page->addWidget(lblColumns);
    page->addWidget(tblColumns, 2);
    page->addSpacing(4);
    page->addWidget(lblContacts);
    page->addWidget(tblContacts, 1);
    page->addWidget(lblFound);
    page->addSpacing(4);
    page->addLayout(buttons);

    // This chain runs tblColumns to tblContacts; fillColumns later puts each column's field list
    // between those two.
    setTabOrder(cbEncoding, memPreview);
    setTabOrder(memPreview, tblColumns);
    setTabOrder(tblColumns, tblContacts);
    setTabOrder(tblContacts, btnImport);
    setTabOrder(btnImport, btnCancel);
    dialogkeys::InstallEnterAsTab(this);
    setMinimumSize(420, 300);

    // The signal is connected after the items were added, so adding them calls nothing, and this
    // explicit call does the first fill.
    connect(cbEncoding, &QComboBox::currentIndexChanged, this, &TfrmImport::encodingChanged);
    encodingChanged();
    // kind_ has just been set by encodingChanged, so a CSV opens larger, with room for its two
    // tables.
    resize(kind_ == exchange::FileKind::Csv ? QSize(720, 640) : QSize(600, 440));
    cbEncoding->setFocus(Qt::OtherFocusReason);
}

QString TfrmImport::encoding() const
{
    return cbEncoding->currentData().toString();
}

void TfrmImport::encodingChanged()
{
    // The wait cursor is set only once the dialog is visible, not during the constructor's first
    // call. The guard restores it on every way out, including the early return in the catch.
    const bool busyCursor = isVisible();
    if (busyCursor)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    auto restore = qScopeGuard([busyCursor] {
        if (busyCursor)
            QApplication::restoreOverrideCursor();
    });
    const QString enc = encoding();
    kind_ = exchange::detectKind(data_, enc);
    const bool csv = kind_ == exchange::FileKind::Csv;
    // The column and contact tables and their labels are shown for a CSV only.
    for (QWidget *w : {static_cast<QWidget *>(lblColumns), static_cast<QWidget *>(tblColumns),
                       static_cast<QWidget *>(lblContacts), static_cast<QWidget *>(tblContacts)})
        w->setVisible(csv);
    // If the preview or the CSV inspection throws, the columns are emptied, count_ is set to -1,
    // Import is disabled, and the count is not attempted.
    try {
        memPreview->setPlainText(importPreview(data_, enc));
        // The columns as their titles say, read again with this encoding.
        fillColumns(csv ? exchange::inspectCsv(data_, enc) : exchange::CsvLayout());
    } catch (const exchange::ExchangeError &e) {
        fillColumns({});
        count_ = -1;
        lblFound->setText(QStringLiteral("CSV file that cannot be read: %1").arg(QString::fromUtf8(e.what())));
        btnImport->setEnabled(false);
        return;
    }
    countContacts();
}

void TfrmImport::fillColumns(const exchange::CsvLayout &layout)
{
    // The fields chosen here stay when the columns are read again with
    // another encoding (their titles may read differently).
    const exchange::CsvMapping before = mapping_;
    // Earlier choices are matched by position and kept only when the column count is unchanged.
    // For example, if column 3 was set by hand and the file still has 5 columns, column 3 keeps
    // its field while the others take the recognised ones; with 6 columns, every earlier choice is
    // dropped. value(i) gives false past the end.
    const QList<bool> chosenBefore = chosen_;
    mapping_ = layout.columns;
    chosen_ = QList<bool>(mapping_.size(), false);
    if (before.size() == mapping_.size())
        for (qsizetype i = 0; i < mapping_.size(); ++i)
            if (chosenBefore.value(i)) {
                exchange::setCsvTarget(mapping_[i], before[i].target);
                chosen_[i] = true;
            }
    tblColumns->setRowCount(0); // takes the field lists of the rows with it
    // The combo boxes are gone with their rows, so their pointers are dropped before new ones are
    // added.
    cboColumns.clear();
    tblColumns->setRowCount(int(mapping_.size()));
    QWidget *previous = tblColumns;
    for (int i = 0; i < int(mapping_.size()); ++i) {
        const exchange::CsvColumn &c = mapping_[i];
        const QString samples = layout.samples.value(i).join(QStringLiteral(" | "));
        // The column's title labels its field list, as a screen reader reads it.
        auto *header = new QLabel(QString(c.header).replace(QLatin1Char('&'), QStringLiteral("&&")));
        header->setObjectName(QStringLiteral("lblColumn%1").arg(i + 1));
        header->setTextFormat(Qt::PlainText);
        header->setToolTip(c.header);
        header->setContentsMargins(4, 0, 4, 0);
        tblColumns->setCellWidget(i, 0, header);
        auto *values = new QTableWidgetItem(oneLine(samples));
        values->setToolTip(samples);
        tblColumns->setItem(i, 1, values);
        auto *cbo = new QComboBox;
        cbo->setObjectName(QStringLiteral("cboColumn%1").arg(i + 1));
        // "(skip)" comes first, followed by one item per target from 0 to CsvTargetCount - 1, each
        // carrying its number as data.
        cbo->addItem(exchange::csvTargetTitle(exchange::CsvSkip), int(exchange::CsvSkip));
        for (int t = 0; t < exchange::CsvTargetCount; ++t)
            cbo->addItem(exchange::csvTargetTitle(t), t);
        // findData gives -1 for a target not in the list, and max turns that into 0, the skip
        // item.
        cbo->setCurrentIndex(std::max(0, cbo->findData(c.target)));
        // Where the platform names a list by itself rather than by its label.
        cbo->setAccessibleName(QStringLiteral("Import column \"%1\" as").arg(c.header));
        cbo->setAccessibleDescription(samples.isEmpty() ? QStringLiteral("The column is empty.")
                                                        : QStringLiteral("First values: %1").arg(samples));
        cbo->setToolTip(cbo->accessibleName());
        tblColumns->setCellWidget(i, 2, cbo);
        header->setBuddy(cbo);
        // The index is captured by value; columnTargetChanged checks it against mapping_.
        connect(cbo, &QComboBox::currentIndexChanged, this, [this, i] { columnTargetChanged(i); });
        cboColumns << cbo;
        // Each list is linked after the previous one, giving tblColumns, list 1, …, list N.
        setTabOrder(previous, cbo);
        previous = cbo;
    }
    // The chain is closed on to tblContacts only when at least one list was added.
    if (previous != tblColumns)
        setTabOrder(previous, tblContacts);
    // The table itself only shows; its field lists take the focus.
    tblColumns->setFocusPolicy(cboColumns.isEmpty() ? Qt::StrongFocus : Qt::NoFocus);
}

void TfrmImport::columnTargetChanged(int column)
{
    if (column < 0 || column >= mapping_.size())
        return;
    exchange::setCsvTarget(mapping_[column], cboColumns[column]->currentData().toInt());
    // Marked as chosen, so that fillColumns keeps this field when the encoding changes.
    chosen_[column] = true;
    // The dialog is visible by the time a list can be changed, so the wait cursor is always set
    // here.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    countContacts();
}

void TfrmImport::countContacts()
{
    const QString enc = encoding();
    const bool csv = kind_ == exchange::FileKind::Csv;
    const QString kind = kind_ == exchange::FileKind::VCard  ? QStringLiteral("vCard file")
                         : kind_ == exchange::FileKind::Ldif ? QStringLiteral("LDIF file")
                                                             : QStringLiteral("CSV file");
    // Reset first, so that an exception or an unmapped CSV leaves Import disabled at the end.
    count_ = -1;
    QList<exchange::ContactRecord> first;
    try {
        // In that case nothing is read and `first` stays empty, so the contact table below is
        // cleared to no columns.
        if (csv && !exchange::mapsAnyField(mapping_)) {
            lblFound->setText(QStringLiteral("No column of this CSV file goes to a contact field: choose under "
                                             "\"Import as\" where its columns go."));
        } else {
            // Counted, not kept: the import reads the file again as it writes.
            int n = 0;
            qsizetype skipped = 0; // whole cards or rows; a line left out of a card is in the summary
            for (const exchange::Skipped &k :
                 exchange::readContacts(data_, enc, mapping_, [&](exchange::ContactRecord &&r) {
                     if (first.size() < kPreviewContacts)
                         first.append(std::move(r));
                     ++n;
                 }))
                skipped += k.kind == exchange::Skipped::Record ? 1 : 0;
            count_ = n;
            QString found =
                QStringLiteral("%1 with %2 %3").arg(kind, QLocale().toString(n), n == 1 ? "contact" : "contacts");
            if (skipped > 0) {
                // The noun follows the kind: rows for CSV, entries for LDIF and cards otherwise.
                const char *what = kind_ == exchange::FileKind::Csv    ? (skipped == 1 ? "row" : "rows")
                                   : kind_ == exchange::FileKind::Ldif ? (skipped == 1 ? "entry" : "entries")
                                                                       : (skipped == 1 ? "card" : "cards");
                found += QStringLiteral("; %1 %2 cannot be read and will be left out")
                             .arg(QLocale().toString(skipped))
                             .arg(what);
            }
            lblFound->setText(found + QLatin1Char('.'));
        }
    } catch (const exchange::ExchangeError &e) {
        count_ = -1;
        lblFound->setText(QStringLiteral("%1 that cannot be read: %2").arg(kind, QString::fromUtf8(e.what())));
    }
    if (csv) {
        // The fields the first contacts fill, in the list's order, and their notes.
        QList<int> shown;
        // The outer loop over fields keeps the field order. A field is listed when any of the kept
        // contacts fills it; if they fill only fields 2 and 0, shown is [0, 2].
        for (int f = 0; f < exchange::FieldCount; ++f)
            for (const exchange::ContactRecord &r : first)
                if (!r.fields[std::size_t(f)].isEmpty()) {
                    shown << f;
                    break;
                }
        bool notes = false;
        for (const exchange::ContactRecord &r : first)
            notes = notes || !r.notes.isEmpty();
        QStringList titles;
        for (int f : shown)
            titles << exchange::fieldTitle(exchange::Field(f));
        if (notes)
            titles << exchange::csvTargetTitle(exchange::CsvNote);
        // clear() drops the old items and header labels before the columns are set again.
        tblContacts->clear();
        tblContacts->setColumnCount(int(titles.size()));
        tblContacts->setHorizontalHeaderLabels(titles);
        tblContacts->setRowCount(int(first.size()));
        for (int row = 0; row < int(first.size()); ++row) {
            int column = 0;
            for (int f : shown)
                tblContacts->setItem(row, column++, new QTableWidgetItem(oneLine(first[row].fields[std::size_t(f)])));
            if (notes)
                tblContacts->setItem(row, column,
                                     new QTableWidgetItem(oneLine(first[row].notes.join(QStringLiteral(" / ")))));
        }
    }
    // Import is enabled only when the last read gave a count, which may be 0.
    btnImport->setEnabled(count_ >= 0);
}

} // namespace app
