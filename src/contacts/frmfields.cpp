/*
 * Builds the dialog that shows or hides contact fields: a list with one checkable row per
 * fieldRows() entry sits above a shaded button bar. The constructor ticks the rows whose field the
 * grid already shows, and OK adds each ticked field to the grid and removes each unticked one
 * before accepting. The file also applies the contact grid's fixed colours and runs a font
 * command: it reads a font from section "General" of a settings file, offers it in the installed
 * font dialog, writes the chosen font back and passes it to a callback.
 */
#include "contacts/frmfields.h"

#include "widgets/dialogkeys.h"
#include "widgets/fontdialogs.h"
#include "util/iniplus.h"

#include <QLinearGradient>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace contacts {

const QList<FieldRow> &fieldRows()
{
    // Built once, on the first call. Row i of lbFields is entry i here, which setChecked and
    // isChecked rely on.
    static const QList<FieldRow> rows = {
        {"Business Name", "BusinessName"},
        {"First Name", "FirstName"},
        {"Last Name", "LastName"},
        {"Address 1", "Address1"},
        {"Address 2", "Address2"},
        {"City", "City"},
        {"State", "State"},
        {"Postal Code", "PostalCode"},
        {"Email", "Email"},
        {"Web", "Web"},
        {"Home", "Home"},
        {"Work", "Work"},
        {"Cell", "Cell"},
        {"Fax", "Fax"},
        {"Pager", "Pager"},
        {"Category", "Category"},
    };
    return rows;
}

namespace {
// The button bar under the list, shaded from top to bottom.
class ShadedBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // Vertical gradient from the top edge (y 0) to the bottom edge (y height()).
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, QColor(193, 198, 207));
        g.setColorAt(1, QColor(180, 187, 197));
        p.fillRect(rect(), g);
    }
};
} // namespace

TfrmFields::TfrmFields(DataGrid &grid, QWidget *parent) : QDialog(parent), grid_(grid)
{
    setObjectName(QStringLiteral("frmFields"));
    setWindowTitle(QStringLiteral("Show or Hide Contact Fields"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(8);
    setFont(f);
    // In the fixed 261 x 320 area, the list takes the top 275 pixels and the bar the bottom 45.
    setFixedSize(261, 320);

    lbFields = new QListWidget(this);
    lbFields->setObjectName(QStringLiteral("lbFields"));
    lbFields->setAccessibleName(QStringLiteral("Fields"));
    lbFields->setGeometry(0, 0, 261, 320 - 45);
    auto *bar = new ShadedBar(this);
    bar->setGeometry(0, 320 - 45, 261, 45);
    btnOK = new QPushButton(QStringLiteral("&OK"), bar);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(96, 10, 75, 25);
    // With autoDefault off, neither button becomes the default button when it receives focus.
    btnOK->setAutoDefault(false);
    btnCancel = new QPushButton(QStringLiteral("&Cancel"), bar);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(178, 10, 75, 25);
    btnCancel->setAutoDefault(false);
    connect(btnOK, &QPushButton::clicked, this, &TfrmFields::btnOKClick);
    // Cancel closes the dialog without touching the grid.
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    dialogkeys::InstallEnterAsTab(this);

    for (const FieldRow &r : fieldRows()) {
        auto *item = new QListWidgetItem(QLatin1String(r.caption), lbFields);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        item->setSizeHint(QSize(0, 16));
    }
    // Names are compared exactly and case-sensitively; a shown field that is not one of the
    // sixteen ticks nothing.
    for (const QString &shown : grid_.fieldNames())
        for (int i = 0; i < fieldRows().size(); ++i)
            if (shown == QLatin1String(fieldRows().at(i).field))
                setChecked(i, true);
}

void TfrmFields::setChecked(int row, bool on)
{
    lbFields->item(row)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

bool TfrmFields::isChecked(int row) const
{
    return lbFields->item(row)->checkState() == Qt::Checked;
}

void TfrmFields::btnOKClick()
{
    // Every row is applied. addField does nothing for a column that is already listed, so it keeps
    // its place, width and title, and removeField does nothing for an absent field.
    for (int i = 0; i < fieldRows().size(); ++i) {
        const QString field = QLatin1String(fieldRows().at(i).field);
        if (isChecked(i))
            grid_.addField(field);
        else
            grid_.removeField(field);
    }
    accept();
}

void applyContactGridColours(DataGrid &grid)
{
    grid.setBackgroundColor(Qt::white);
    grid.setAlternateRowColor(kCreamRowColor);
    grid.setTitleColor(kTitleColor);
    grid.setTitleAlignment(Qt::AlignHCenter);
    // setShowGrid draws the cell lines, and the plain box frame draws a single-line border.
    grid.setShowGrid(true);
    grid.setFrameShape(QFrame::Box);
    grid.setFrameShadow(QFrame::Plain);
}

GridFontDialog::GridFontDialog() : font(QStringLiteral("MS Sans Serif"))
{
    font.setPointSize(8);
}

void chooseGridFont(const QString &iniFileName, const QString &key, GridFontDialog &dialog, QWidget *parent,
                    const std::function<void(const QFont &, fontvalue::Color)> &apply)
{
    const QString general = QStringLiteral("General");
    TIniPlus ini(iniFileName);
    // Fills dialog.font and dialog.color in place; the dialog is then shown on copies, so a cancel
    // leaves them as read.
    ini.ReadFont(general, key, dialog.font, dialog.color);
    QFont font = dialog.font;
    fontvalue::Color color = dialog.color;
    // On cancel, nothing is written and apply is not called.
    if (!fontDialogs().chooseFont(font, color, parent))
        return;
    // The write comes before dialog and apply are updated, so if it throws, both keep their
    // previous state.
    ini.WriteFont(general, key, font, color);
    dialog.font = font;
    dialog.color = color;
    if (apply)
        apply(font, color);
}

} // namespace contacts
