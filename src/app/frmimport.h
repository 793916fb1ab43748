#pragma once
// The import dialog: after a contacts file has been chosen it shows the
// file's name, lets the user pick the text encoding (detected unless told),
// previews the first lines decoded that way and says what the file holds.
// The file is read again only when the encoding changes, to count its
// contacts; the import reads it once more as it writes.
#include "exchange/exchange.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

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
    QLabel *lblFound = nullptr;
    QPushButton *btnImport = nullptr;
    QPushButton *btnCancel = nullptr;

    // The chosen codec name; empty for "Detect automatically".
    QString encoding() const;
    // The contacts the file holds read with the chosen encoding; -1 when it
    // cannot be read that way.
    int contactCount() const { return count_; }

private:
    void encodingChanged();

    QByteArray data_;
    int count_ = -1;
};

} // namespace app
