#include "app/frmimport.h"

#include "util/dialogkeys.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QVBoxLayout>

namespace app {

namespace {
// An explicit encoding is previewed from the head of the file; detection
// looks at the whole file, as the import does.
constexpr qsizetype kPreviewBytes = 64 * 1024;
constexpr int kPreviewWidth = 200; // characters of one preview line
} // namespace

QList<QPair<QString, QString>> importEncodings()
{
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
    while (out.size() < lines && start < text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        QString line = text.mid(start, std::min<qsizetype>(end - start, kPreviewWidth + 1));
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.size() > kPreviewWidth) {
            line.truncate(kPreviewWidth);
            line += QChar(0x2026); // an ellipsis
        }
        out << line;
        start = end + 1;
    }
    return out.join(QLatin1Char('\n'));
}

TfrmImport::TfrmImport(const QString &fileName, const QByteArray &data, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint)
    , data_(data)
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
    memPreview->setTabChangesFocus(true);
    lblPreview->setBuddy(memPreview);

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
    connect(btnImport, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->addWidget(lblFile, 0, 0);
    grid->addWidget(lblFileName, 0, 1, 1, 2);
    grid->addWidget(lblEncoding, 1, 0);
    grid->addWidget(cbEncoding, 1, 1);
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
    page->addWidget(memPreview, 1);
    page->addWidget(lblFound);
    page->addSpacing(4);
    page->addLayout(buttons);

    setTabOrder(cbEncoding, memPreview);
    setTabOrder(memPreview, btnImport);
    setTabOrder(btnImport, btnCancel);
    dialogkeys::InstallEnterAsTab(this);
    resize(600, 440);
    setMinimumSize(420, 300);

    connect(cbEncoding, &QComboBox::currentIndexChanged, this, &TfrmImport::encodingChanged);
    encodingChanged();
    cbEncoding->setFocus(Qt::OtherFocusReason);
}

QString TfrmImport::encoding() const
{
    return cbEncoding->currentData().toString();
}

void TfrmImport::encodingChanged()
{
    const bool busyCursor = isVisible();
    if (busyCursor)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    auto restore = qScopeGuard([busyCursor] {
        if (busyCursor)
            QApplication::restoreOverrideCursor();
    });
    const QString enc = encoding();
    count_ = -1;
    const bool vcard = exchange::detectKind(data_, enc) == exchange::FileKind::VCard;
    const QString kind = vcard ? QStringLiteral("vCard file") : QStringLiteral("CSV file");
    try {
        memPreview->setPlainText(importPreview(data_, enc));
        // Counted, not kept: the import reads the file again as it writes.
        int n = 0;
        qsizetype skipped = 0; // whole cards or rows; a line left out of a card is in the summary
        for (const exchange::Skipped &k : exchange::readContacts(data_, enc, [&n](exchange::ContactRecord &&) { ++n; }))
            skipped += k.kind == exchange::Skipped::Record ? 1 : 0;
        count_ = n;
        QString found = QStringLiteral("%1 with %2 %3").arg(kind, QLocale().toString(n), n == 1 ? "contact" : "contacts");
        if (skipped > 0)
            found += QStringLiteral("; %1 %2 cannot be read and will be left out")
                         .arg(QLocale().toString(skipped))
                         .arg(vcard ? (skipped == 1 ? "card" : "cards") : (skipped == 1 ? "row" : "rows"));
        lblFound->setText(found + QLatin1Char('.'));
    } catch (const exchange::ExchangeError &e) {
        count_ = -1;
        lblFound->setText(QStringLiteral("%1 that cannot be read: %2").arg(kind, QString::fromUtf8(e.what())));
    }
    btnImport->setEnabled(count_ >= 0);
}

} // namespace app
