#pragma once
// The about box: the icon, the product name, the version, the notice, a
// link to the web site and where the address book and the settings file
// are, with one button that closes it. F1 opens its help.
#include "app/paths.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace app {

class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget *parent = nullptr, const Paths &paths = Paths());

    QLabel *imgIcon = nullptr;
    QLabel *lblProduct = nullptr;
    QLabel *lblVersion = nullptr;
    QLabel *lblNotice = nullptr;
    QLabel *lblWebSite = nullptr;
    QLabel *lblDataDir = nullptr;
    QLineEdit *edtDataDir = nullptr; // read-only, to read or copy a long path
    QLabel *lblIniFile = nullptr;
    QLineEdit *edtIniFile = nullptr;
    QPushButton *btnClose = nullptr;

public slots:
    void btnCloseClick();
    // The web site link: opens through the desktop.
    void lblWebSiteLinkActivated(const QString &link);
};

// Shows the about box modally and destroys it. `searchTimer` (may be null)
// is stopped while the box is open and started again afterwards, also when
// showing it fails.
void showAbout(QWidget *parent, const Paths &paths, QTimer *searchTimer = nullptr);

} // namespace app
