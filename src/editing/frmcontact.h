#pragma once
// The contact editor: every column of one contact on a header and three
// pages (address, phones, notes), with drop-downs of the four lookup lists
// that add a typed entry on the spot, the buttons that open the lookup list
// dialogs, and the e-mail and web buttons. The dialog never posts or cancels
// the contact: its caller puts the row into insert or edit state before
// showing it and posts or cancels it by the dialog's result.
#include "widgets/modaldialogs.h"

#include <QDialog>
#include <memory>

class QLabel;
class QPushButton;
class QTabWidget;
class QToolButton;

namespace store {
class Database;
class TableDataset;
} // namespace store

namespace editing {

class DbEdit;
class LookupCombo;

class TfrmContact : public QDialog {
    Q_OBJECT
public:
    TfrmContact(store::Database &db, const QString &iniFileName, QWidget *parent = nullptr);
    ~TfrmContact() override;

    // Datasets. The caller opens tblCity, tblState, tblPostalCode and
    // tblContact; tblCategory opens with the dialog.
    store::TableDataset &tblContact() { return *tblContact_; }
    store::TableDataset &tblCity() { return *tblCity_; }
    store::TableDataset &tblState() { return *tblState_; }
    store::TableDataset &tblPostalCode() { return *tblPostalCode_; }
    store::TableDataset &tblCategory() { return *tblCategory_; }

    // The lookup list dialogs are shown through the modal seam
    // (widgets/modaldialogs.h). Addresses open through the shell
    // (util/shellopen.h).

    // Header.
    DbEdit *edtBusinessName = nullptr;
    DbEdit *edtFirstName = nullptr;
    DbEdit *edtLastName = nullptr;
    LookupCombo *cboCategory = nullptr;
    QToolButton *btnCategories = nullptr;
    // Pager.
    QTabWidget *pcContact = nullptr;
    QWidget *tsAddress = nullptr;
    QWidget *tsPhone = nullptr;
    QWidget *tsNotes = nullptr;
    // Address page.
    DbEdit *edtAddress1 = nullptr;
    DbEdit *edtAddress2 = nullptr;
    LookupCombo *cboCity = nullptr;
    QToolButton *btnCity = nullptr;
    LookupCombo *cboState = nullptr;
    QToolButton *btnState = nullptr;
    LookupCombo *cboPostalCode = nullptr;
    QToolButton *btnPostalCode = nullptr;
    DbEdit *edtEmail = nullptr;
    QToolButton *btnEmail = nullptr;
    DbEdit *edtWeb = nullptr;
    QToolButton *btnWebSite = nullptr;
    // Phone page.
    DbEdit *wwDBEdit1 = nullptr; // Home
    DbEdit *wwDBEdit2 = nullptr; // Work
    DbEdit *wwDBEdit3 = nullptr; // Cell
    DbEdit *wwDBEdit4 = nullptr; // Pager
    DbEdit *wwDBEdit5 = nullptr; // Fax
    // Notes page: the page made by createNotesPage.
    QWidget *notesPage = nullptr;
    // Buttons.
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;

    // The not-in-list handlers: store the typed text as a new entry at once
    // and point the contact at it.
    void cboCityNotInList(const QString &text);
    void cboStateNotInList(const QString &text);
    void cboPostalCodeNotInList(const QString &text);
    void cboCategoryNotInList(const QString &text);

public slots:
    void btnOkClick();
    void btnCancelClick();
    void btnCityClick();
    void btnStateClick();
    void btnPostalCodeClick();
    void btnCategoriesClick();
    void btnEmailClick();
    void btnWebSiteClick();

private:
    store::Database &db_;
    QString iniFileName_;
    std::unique_ptr<store::TableDataset> tblContact_, tblCity_, tblState_, tblPostalCode_, tblCategory_;
    void notInList(store::TableDataset &lookup, const QString &textField, const QString &keyField,
                   const QString &referenceField, LookupCombo *combo, const QString &text);
    template <class List> void showList();
    void commitCombos();
};

} // namespace editing
