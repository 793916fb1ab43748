#include "widgets/printdialogs.h"

#include "widgets/modaldialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QRadioButton>

namespace {

// The paper a printer's properties dialog shows: size, width, height and
// orientation. Empty where the dialog has no such controls.
QStringList paperShown(const QWidget *properties)
{
    QStringList out;
    if (auto *size = properties->findChild<QComboBox *>(QStringLiteral("pageSizeCombo")))
        out << size->currentText();
    for (const char *name : {"pageWidth", "pageHeight"})
        if (auto *box = properties->findChild<QDoubleSpinBox *>(QLatin1String(name)))
            out << QString::number(box->value());
    for (const char *name : {"portrait", "landscape", "reversePortrait", "reverseLandscape"})
        if (auto *radio = properties->findChild<QRadioButton *>(QLatin1String(name)))
            out << QLatin1String(name) + (radio->isChecked() ? QLatin1String("=1") : QLatin1String("=0"));
    return out;
}

constexpr char kPaperWhenShown[] = "pellamyPaperWhenShown";

// Watches a print dialog while it runs: keeps its choice of pages hidden
// (every page is printed) and notes the paper each of its inner dialogs (the
// printer's properties) shows when it first opens, before the user can
// change it.
class PrintDialogWatcher : public QObject {
public:
    explicit PrintDialogWatcher(QPrintDialog *dialog) : dialog_(dialog)
    {
        hidePageChoice();
        qApp->installEventFilter(this);
    }
    ~PrintDialogWatcher() override { qApp->removeEventFilter(this); }

    void hidePageChoice()
    {
        if (auto *range = dialog_->findChild<QGroupBox *>(QStringLiteral("gbPrintRange")))
            range->hide();
    }

    // Whether the user changed the paper in an inner dialog.
    bool paperChanged() const
    {
        for (QDialog *inner : dialog_->findChildren<QDialog *>()) {
            const QVariant shown = inner->property(kPaperWhenShown);
            if (shown.isValid() && shown.toStringList() != paperShown(inner))
                return true;
        }
        return false;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (watched == dialog_) {
                hidePageChoice();
            } else if (auto *inner = qobject_cast<QDialog *>(watched);
                       inner && within(inner) && !inner->property(kPaperWhenShown).isValid()) {
                inner->setProperty(kPaperWhenShown, paperShown(inner));
            }
        }
        return false;
    }

private:
    // Whether `o` belongs to the print dialog (its own windows included).
    bool within(const QObject *o) const
    {
        for (; o; o = o->parent())
            if (o == dialog_)
                return true;
        return false;
    }

    QPrintDialog *dialog_;
};

class ToolkitPrintDialogs : public PrintDialogs {
public:
    bool choosePrinter(QPrinter &printer, QWidget *parent) override
    {
        QPrintDialog dialog(&printer, parent);
        runModal(dialog);
        return dialog.result() == QDialog::Accepted;
    }

    // Printer, copies and collation, no choice of pages; reads back the
    // copies, the collation and whether the user changed the paper size or
    // orientation in the printer's properties.
    bool choosePrint(QPrinter &printer, PrintDialogState &state, QWidget *parent) override
    {
        QPrintDialog dialog(&printer, parent);
        dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintCollateCopies);
        dialog.setMinMax(state.minPage, state.maxPage);
        dialog.setFromTo(state.fromPage, state.toPage);
        PrintDialogWatcher watcher(&dialog);
        runModal(dialog);
        state.copies = printer.copyCount();
        state.collate = printer.collateCopies();
        state.paperChosen = watcher.paperChanged();
        return dialog.result() == QDialog::Accepted;
    }
};

ToolkitPrintDialogs g_toolkit;
PrintDialogs *g_dialogs = &g_toolkit;
} // namespace

PrintDialogs &printDialogs()
{
    return *g_dialogs;
}
void setPrintDialogs(PrintDialogs *dialogs)
{
    g_dialogs = dialogs ? dialogs : &g_toolkit;
}
