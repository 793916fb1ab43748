#pragma once
// The import dialog: after a contacts file has been chosen it shows the
// file's name, lets the user pick the text encoding (detected unless told),
// previews the first lines decoded that way and says what the file holds.
// For a CSV it shows each column with its first values and the field it goes
// to (recognised from its title, changeable, or "(skip)"), and the first
// contacts as they will be imported. The file is read again when the
// encoding or a column's field changes, to count its contacts; the import
// reads it once more as it writes.
#include "exchange/exchange.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace app {

// The encodings offered after "Detect automatically", as (codec name, title);
// only those the text decoder knows.
QList<QPair<QString, QString>> importEncodings();

// The first `lines` lines of the file decoded with `encoding` ("" detects), each
// cut to a sensible width.
QString importPreview(const QByteArray &data, const QString &encoding, int lines = 20);

class TfrmImport : public QDialog {
    Q_OBJECT
public:
    TfrmImport(const QString &fileName, const QByteArray &data, QWidget *parent = nullptr);

    QLabel *lblFile = nullptr;
    QLabel *lblFileName = nullptr;
    QLabel *lblEncoding = nullptr;
    QComboBox *cbEncoding = nullptr;
    QLabel *lblPreview = nullptr;
    QPlainTextEdit *memPreview = nullptr;
    // The columns of a CSV (hidden for other files): title, first values and
    // a field list per column, and the first contacts as they will be read.
    QLabel *lblColumns = nullptr;
    QTableWidget *tblColumns = nullptr;
    QList<QComboBox *> cboColumns; // the field list of each column
    QLabel *lblContacts = nullptr;
    QTableWidget *tblContacts = nullptr;
    QLabel *lblFound = nullptr;
    QPushButton *btnImport = nullptr;
    QPushButton *btnCancel = nullptr;

    // The chosen codec name; empty for "Detect automatically".
    QString encoding() const;
    // The contacts the file holds read with the chosen encoding; -1 when it
    // cannot be read that way.
    int contactCount() const { return count_; }
    // Where the CSV's columns go; empty for other files.
    exchange::CsvMapping csvMapping() const { return mapping_; }

private:
    void encodingChanged();
    void columnTargetChanged(int column);
    void fillColumns(const exchange::CsvLayout &layout);
    // Counts the contacts read as the file and the mapping say, and shows the
    // first of them.
    void countContacts();

    QByteArray data_;
    int count_ = -1;
    exchange::FileKind kind_ = exchange::FileKind::Csv;
    exchange::CsvMapping mapping_;
    QList<bool> chosen_; // per column: its field was chosen here, not recognised
};

} // namespace app
