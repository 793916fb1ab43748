#pragma once
// The envelope wizard: the first page narrows the contacts by category,
// city, state and postal code, the second lists them for picking; Finish
// turns the picked rows into the envelope query.
#include <QDialog>
#include <QStringList>
#include <memory>

class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace store {
class Database;
class QueryDataset;
} // namespace store
namespace contacts {
class DataGrid;
}

namespace envelopes {

class TfrmEnvelopeWizard : public QDialog {
    Q_OBJECT
public:
    explicit TfrmEnvelopeWizard(store::Database &db, QWidget *parent = nullptr);
    ~TfrmEnvelopeWizard() override;

    // The envelope query, filled by Finish.
    const QStringList &envelopeSql() const { return envelopeSql_; }

    store::QueryDataset &qryEnvelope() { return *qryEnvelope_; }

    QStackedWidget *pages = nullptr;
    QWidget *pageStart = nullptr;
    QWidget *pageLast = nullptr;
    QComboBox *cboCategory = nullptr;
    QComboBox *cboCity = nullptr;
    QComboBox *cboState = nullptr;
    QComboBox *cboPostalCode = nullptr;
    contacts::DataGrid *gridEnvelope = nullptr;
    QPushButton *btnBack = nullptr;
    QPushButton *btnNext = nullptr;
    QPushButton *btnFinish = nullptr;
    QPushButton *btnCancel = nullptr;

    // The header title and subtitle of a page.
    static QString headerTitle(int page);
    static QString headerSubtitle(int page);

public slots:
    void NextClick();
    void BackClick();
    void FinishClick();

private:
    void showPage(int index);
    QWidget *makeHeader(int page, QWidget *parent);

    std::unique_ptr<store::QueryDataset> qryEnvelope_;
    QStringList envelopeSql_;
};

} // namespace envelopes
