#include "editing/dbcontrols.h"

#include "contacts/datasetmodel.h"
#include "store/engine.h"
#include "util/messages.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QStatusTipEvent>

namespace editing {

void guarded(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const std::exception &e) {
        messages().error(QString::fromUtf8(e.what()));
    }
}

namespace {
class HintForwarder : public QObject {
public:
    explicit HintForwarder(QWidget *dialog) : QObject(dialog), dialog_(dialog) { dialog->installEventFilter(this); }

protected:
    bool eventFilter(QObject *obj, QEvent *event) override
    {
        if (obj != dialog_ || event->type() != QEvent::StatusTip)
            return false;
        QWidget *owner = dialog_->parentWidget();
        if (!owner)
            return false;
        QStatusTipEvent tip(static_cast<QStatusTipEvent *>(event)->tip());
        QCoreApplication::sendEvent(owner->window(), &tip);
        return true;
    }

private:
    QWidget *dialog_;
};
} // namespace

void forwardHintsToOwner(QWidget *dialog)
{
    new HintForwarder(dialog);
}

// --- GradientBand ---------------------------------------------------------

GradientBand::GradientBand(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void GradientBand::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(193, 198, 207));
    g.setColorAt(1, QColor(180, 187, 197));
    p.fillRect(rect(), g);
}

// --- DbEdit -----------------------------------------------------------------

namespace {
QString columnText(const store::TableDataset *ds, const QString &field)
{
    if (!ds || !ds->isOpen() || ds->fieldIndex(field) < 0)
        return {};
    if (ds->state() == store::Dataset::State::Browse && ds->recNo() < 0)
        return {};
    return ds->fieldText(field);
}
} // namespace

DbEdit::DbEdit(QWidget *parent) : QLineEdit(parent)
{
    // Every change but the edit's own reading of the column: typed text, and
    // text set through the accessibility interface (screen readers).
    connect(this, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (!loading_)
            guarded([&] { store(text); });
    });
}

void DbEdit::bind(store::TableDataset *dataset, const QString &field)
{
    if (dataset_)
        disconnect(dataset_, nullptr, this, nullptr);
    dataset_ = dataset;
    field_ = field;
    if (dataset) {
        connect(dataset, &store::Dataset::opened, this, [this] {
            applySize();
            refresh();
        });
        connect(dataset, &store::Dataset::closed, this, &DbEdit::refresh);
        connect(dataset, &store::Dataset::stateChanged, this, &DbEdit::refresh);
        connect(dataset, &store::Dataset::currentChanged, this, &DbEdit::refresh);
        connect(dataset, &store::Dataset::rowsChanged, this, &DbEdit::refresh);
    }
    applySize();
    refresh();
}

void DbEdit::applySize()
{
    loading_ = true; // a shorter limit cuts the text; that is no edit
    struct Done {
        bool &flag;
        ~Done() { flag = false; }
    } done{loading_};
    int size = 0;
    if (dataset_ && dataset_->isOpen() && dataset_->fieldIndex(field_) >= 0)
        size = dataset_->fieldSize(field_);
    setMaxLength(size > 0 ? size : 32767);
}

void DbEdit::refresh()
{
    if (loading_)
        return;
    loading_ = true;
    const QString text = columnText(dataset_, field_);
    if (text != this->text())
        setText(text);
    loading_ = false;
}

void DbEdit::store(const QString &text)
{
    if (!dataset_ || !dataset_->isOpen() || dataset_->fieldIndex(field_) < 0)
        return;
    loading_ = true; // the dataset's signals must not put the old text back
    struct Done {
        bool &flag;
        ~Done() { flag = false; }
    } done{loading_};
    if (dataset_->state() == store::Dataset::State::Browse)
        dataset_->edit();
    dataset_->setFieldText(field_, text);
}

// --- LookupCombo ------------------------------------------------------------

namespace {
// An editable combo reads its items' texts in the edit role.
class LookupModel : public contacts::DatasetModel {
public:
    using DatasetModel::DatasetModel;
    QVariant data(const QModelIndex &index, int role) const override
    {
        return DatasetModel::data(index, role == Qt::EditRole ? int(Qt::DisplayRole) : role);
    }
};
} // namespace

LookupCombo::LookupCombo(QWidget *parent) : QComboBox(parent)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr); // completion is done here, in the list's order
    setMaxVisibleItems(12);
    connect(lineEdit(), &QLineEdit::textEdited, this, &LookupCombo::onTextEdited);
    connect(this, &QComboBox::activated, this, [this](int row) { guarded([&] { pickRow(row); }); });
}

LookupCombo::~LookupCombo() = default;

void LookupCombo::bind(store::TableDataset *lookup, const QString &keyField, const QString &textField,
                       store::TableDataset *target, const QString &referenceField)
{
    lookup_ = lookup;
    target_ = target;
    keyField_ = keyField;
    textField_ = textField;
    reference_ = referenceField;
    model_ = new LookupModel(this);
    model_->setDataset(lookup);
    contacts::GridColumn column;
    column.field = textField;
    column.title = textField;
    model_->setColumns({column});
    setModel(model_);
    setModelColumn(0);
    // The drop-down opens as soon as the user types, showing the whole list
    // at the entry that matches; the keys keep going to the edit.
    auto *completer = new QCompleter(model_, this);
    completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setCompletionColumn(0);
    completer->setMaxVisibleItems(12);
    setCompleter(completer);
    connect(completer, qOverload<const QModelIndex &>(&QCompleter::activated), this,
            [this](const QModelIndex &index) { guarded([&] { pickRow(index.row()); }); });
    // After the combo's own handling of a reset, which would pick the first row.
    connect(model_, &QAbstractItemModel::modelReset, this, &LookupCombo::refreshDisplay);
    auto sizeFromTable = [this] {
        int size = 0;
        if (lookup_ && lookup_->isOpen() && lookup_->fieldIndex(textField_) >= 0)
            size = lookup_->fieldSize(textField_);
        lineEdit()->setMaxLength(size > 0 ? size : 32767);
    };
    connect(lookup, &store::Dataset::opened, this, sizeFromTable);
    sizeFromTable();
    auto follow = [this] {
        // A change of the edited row shows at once, but never wipes what the
        // user is typing.
        if (!(typed_ && hasFocus()))
            refreshDisplay();
    };
    connect(target, &store::Dataset::currentChanged, this, follow);
    connect(target, &store::Dataset::stateChanged, this, follow);
    connect(target, &store::Dataset::rowsChanged, this, follow);
    connect(target, &store::Dataset::opened, this, follow);
    refreshDisplay();
}

int LookupCombo::textColumn() const
{
    return lookup_ && lookup_->isOpen() ? lookup_->fieldIndex(textField_) : -1;
}
int LookupCombo::keyColumn() const
{
    return lookup_ && lookup_->isOpen() ? lookup_->fieldIndex(keyField_) : -1;
}

QString LookupCombo::keyAt(int row) const
{
    const int c = keyColumn();
    if (c < 0 || row < 0 || row >= lookup_->recordCount())
        return {};
    return lookup_->text(row, c);
}

int LookupCombo::rowOfText(const QString &text) const
{
    const int c = textColumn();
    if (c < 0)
        return -1;
    // Blanks around the text are no part of it: "oregon " is "Oregon".
    const QString wanted = text.trimmed();
    const int n = lookup_->recordCount();
    for (int r = 0; r < n; ++r) {
        if (lookup_->text(r, c).trimmed().compare(wanted, Qt::CaseInsensitive) == 0)
            return r;
    }
    return -1;
}

int LookupCombo::rowOfPrefix(const QString &prefix) const
{
    const int c = textColumn();
    if (c < 0 || prefix.isEmpty())
        return -1;
    const int n = lookup_->recordCount();
    for (int r = 0; r < n; ++r) {
        if (lookup_->text(r, c).startsWith(prefix, Qt::CaseInsensitive))
            return r;
    }
    return -1;
}

void LookupCombo::refreshDisplay()
{
    if (syncing_)
        return;
    syncing_ = true;
    int row = -1;
    if (target_ && target_->isOpen() && target_->fieldIndex(reference_) >= 0 &&
        (target_->state() != store::Dataset::State::Browse || target_->recNo() >= 0)) {
        const QString key = target_->fieldText(reference_);
        const int c = keyColumn();
        if (!key.isEmpty() && c >= 0) {
            const int n = lookup_->recordCount();
            for (int r = 0; r < n && row < 0; ++r) {
                if (lookup_->text(r, c) == key)
                    row = r;
            }
        }
    }
    setCurrentIndex(row);
    const QString shown = row >= 0 ? itemText(row) : QString();
    if (lineEdit()->text() != shown)
        setEditText(shown);
    typed_ = false;
    syncing_ = false;
    update();
}

void LookupCombo::setReference(const QString &key)
{
    if (!target_ || !target_->isOpen())
        return;
    syncing_ = true;
    struct Done {
        bool &flag;
        ~Done() { flag = false; }
    } done{syncing_};
    if (target_->state() == store::Dataset::State::Browse)
        target_->edit();
    if (key.isEmpty())
        target_->setFieldNull(reference_);
    else
        target_->setFieldText(reference_, key);
}

void LookupCombo::pickRow(int row)
{
    const QString key = keyAt(row);
    if (key.isEmpty() && row >= 0 && keyColumn() >= 0 && lookup_->isNull(row, keyColumn()))
        return; // a row without a key cannot be referred to
    setReference(key);
    refreshDisplay();
}

void LookupCombo::clearReference()
{
    setReference(QString());
    refreshDisplay();
}

void LookupCombo::commitText()
{
    if (!typed_)
        return;
    typed_ = false;
    const QString text = lineEdit()->text();
    if (text.trimmed().isEmpty()) {
        clearReference();
        return;
    }
    const int row = rowOfText(text);
    if (row >= 0)
        pickRow(row);
    else if (onNotInList)
        onNotInList(text);
    refreshDisplay();
}

void LookupCombo::onTextEdited(const QString &text)
{
    if (syncing_)
        return;
    typed_ = true;
    completeFrom(text);
}

void LookupCombo::completeFrom(const QString &prefix)
{
    const int row = rowOfPrefix(prefix);
    if (row < 0)
        return;
    const QString full = itemText(row);
    if (full.size() <= prefix.size())
        return;
    QLineEdit *edit = lineEdit();
    edit->setText(prefix + full.mid(prefix.size()));
    edit->setSelection(int(full.size()), -int(full.size() - prefix.size()));
    if (view())
        view()->setCurrentIndex(model()->index(row, modelColumn()));
}

void LookupCombo::keyPressEvent(QKeyEvent *event)
{
    QLineEdit *edit = lineEdit();
    if (event->key() == Qt::Key_Delete && (event->modifiers() & Qt::ControlModifier)) {
        guarded([this] { clearReference(); });
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Backspace && event->modifiers() == Qt::NoModifier && edit->hasSelectedText() &&
        edit->selectionStart() + edit->selectedText().size() == edit->text().size() && edit->selectionStart() > 0) {
        // Drop the completion and one typed character, then search again.
        const QString prefix = edit->text().left(edit->selectionStart() - 1);
        edit->setText(prefix);
        typed_ = true;
        completeFrom(prefix);
        event->accept();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // Enter is Tab here too. It reaches the combo itself only while the
        // completion list is open (the list hands its keys over); otherwise
        // the dialog turns it into a move before it gets here. Moving on
        // commits the text, and the list closes as the focus leaves.
        focusNextPrevChild(true);
        event->accept();
        return;
    }
    QComboBox::keyPressEvent(event);
}

void LookupCombo::focusOutEvent(QFocusEvent *event)
{
    QComboBox::focusOutEvent(event);
    // Leaving the combo within the dialog commits; its drop-down opening, or
    // the whole window losing the focus (another program, the dialog
    // closing), does not.
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
        guarded([this] { commitText(); });
}

} // namespace editing
