/*
 * Shows a dataset as a read-only grid through DatasetModel, drawing cells and titles itself.
 * GridDelegate and GridHeader keep a pointer back to the grid and read its fonts, colours and
 * title images directly, with colorsFor deciding every cell's colours. Column widths live in the
 * model as character counts and become pixels through pixelWidth; applyWidths pushes them to the
 * header, onSectionResized brings user drags back, and applyingWidths_ keeps the two apart. The
 * current row is kept in step both ways between dataset and selection by followDataset and
 * onCurrentChanged, with syncing_ stopping each from setting off the other. The column list is
 * loaded from and saved to a section of a settings file.
 */
#include "contacts/datagrid.h"

#include "util/messages.h"

#include "store/engine.h"
#include "util/iniplus.h"
#include "util/screenfont.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyledItemDelegate>

namespace contacts {

namespace {

constexpr int kCellPadding = 4;  // pixels added to a column's text width
constexpr int kTextIndent = 2;   // pixels between a cell's edge and its text
constexpr int kRowPadding = 4;   // pixels added to the cell font's height
constexpr int kTitlePadding = 6; // pixels added to the title font's height

} // namespace

// Selected cells use this background with black text in colorsFor, whatever the palette or focus.
const QColor DataGrid::kHighlightColor = QColor(255, 208, 145);

// Paints every cell itself so that a selected row has the same colours with
// and without the focus, in every style.
class GridDelegate : public QStyledItemDelegate {
public:
    explicit GridDelegate(DataGrid *grid) : QStyledItemDelegate(grid), grid_(grid) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QColor background, text;
        QFont font;
        // Selection comes from the paint options, so no separate selection lookup is made here.
        grid_->colorsFor(index.column(), index.row(), option.state.testFlag(QStyle::State_Selected), background, text,
                         font);
        painter->save();
        painter->fillRect(option.rect, background);
        const QString value = index.data(Qt::DisplayRole).toString();
        // Empty values get only the background fill.
        if (!value.isEmpty()) {
            painter->setFont(font);
            painter->setPen(text);
            // The text is inset by kTextIndent on each side and clipped to the rect on one line.
            painter->drawText(option.rect.adjusted(kTextIndent, 0, -kTextIndent, 0),
                              Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, value);
        }
        painter->restore();
    }

private:
    DataGrid *grid_;
};

// Titles in the title font and colours, with the image the grid's title-image
// handler asks for. Never shows Qt's sort indicator.
class GridHeader : public QHeaderView {
public:
    explicit GridHeader(DataGrid *grid) : QHeaderView(Qt::Horizontal, grid), grid_(grid) {}

    int titleHeight() const
    {
        // Takes the larger of text and image height: a 15-pixel font gives 21, a 24-pixel image
        // gives 28.
        const int textHeight = QFontMetrics(grid_->drawnTitleFont_).height() + kTitlePadding;
        return qMax(textHeight, grid_->imageSize_.height() + 4);
    }

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override
    {
        if (!rect.isValid())
            return;
        painter->save();
        painter->fillRect(rect, grid_->titleBackground_);
        // The darker right and bottom lines form the border between title sections.
        painter->setPen(grid_->titleBackground_.darker(150));
        painter->drawLine(rect.topRight(), rect.bottomRight());
        painter->drawLine(rect.bottomLeft(), rect.bottomRight());

        QRect textRect = rect.adjusted(kTextIndent + 1, 0, -(kTextIndent + 1), 0);
        const DataGrid::TitleImage image = grid_->titleImage(logicalIndex);
        // An index outside images_ paints no image and leaves textRect whole.
        if (image.index >= 0 && image.index < grid_->images_.size()) {
            const QSize size = grid_->imageSize_;
            const int top = rect.top() + (rect.height() - size.height()) / 2;
            QRect imageRect;
            switch (image.placement) {
            case DataGrid::TitleImage::Left:
                // Left and Right shrink textRect so the title does not overlap the image; Centre
                // draws the title over it.
                imageRect = QRect(QPoint(rect.left() + image.margin, top), size);
                textRect.setLeft(imageRect.right() + 1 + kTextIndent);
                break;
            case DataGrid::TitleImage::Right:
                imageRect = QRect(QPoint(rect.right() - image.margin - size.width() + 1, top), size);
                textRect.setRight(imageRect.left() - 1 - kTextIndent);
                break;
            case DataGrid::TitleImage::Centre:
                imageRect = QRect(QPoint(rect.left() + (rect.width() - size.width()) / 2, top), size);
                break;
            }
            // The clip keeps a wide image inside the section and off its border lines until
            // restore().
            painter->setClipRect(rect.adjusted(0, 0, -1, -1));
            grid_->images_.at(image.index).paint(painter, imageRect);
        }

        const QString title = model() ? model()->headerData(logicalIndex, Qt::Horizontal).toString() : QString();
        if (!title.isEmpty() && textRect.width() > 0) {
            painter->setFont(grid_->drawnTitleFont_);
            painter->setPen(grid_->titleTextColor_);
            // A title wider than its column shows its beginning.
            Qt::Alignment align = grid_->titleAlignment_;
            if (QFontMetrics(grid_->drawnTitleFont_).horizontalAdvance(title) > textRect.width())
                align = Qt::AlignLeft;
            painter->drawText(textRect, align | Qt::AlignVCenter | Qt::TextSingleLine, title);
        }
        painter->restore();
    }

    QSize sectionSizeFromContents(int logicalIndex) const override
    {
        // Width stays what the section already has; only the height comes from the title font and
        // images.
        return QSize(sectionSize(logicalIndex), titleHeight());
    }

private:
    DataGrid *grid_;
};

DataGrid::DataGrid(QWidget *parent) : QTableView(parent), model_(new DatasetModel(this)), header_(new GridHeader(this))
{
    cellFont_ = drawnCellFont_ = titleFont_ = drawnTitleFont_ = font();
    cellCharWidth_ = screenfont::charWidth(drawnCellFont_);
    cellTextColor_ = palette().color(QPalette::Text);
    titleTextColor_ = palette().color(QPalette::ButtonText);
    background_ = palette().color(QPalette::Base);
    titleBackground_ = palette().color(QPalette::Button);

    header_->setSectionsMovable(false);
    // Titles are not clickable until setTitleButtons turns it on.
    header_->setSectionsClickable(false);
    header_->setHighlightSections(false);
    header_->setSortIndicatorShown(false);
    header_->setStretchLastSection(false);
    header_->setSectionResizeMode(QHeaderView::Interactive);
    header_->setMinimumSectionSize(8);
    setHorizontalHeader(header_);
    setModel(model_);

    QHeaderView *rows = verticalHeader();
    rows->hide();
    // Every row shares one height, set by applyRowHeight from the cell font.
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setMinimumSectionSize(1);

    setItemDelegate(new GridDelegate(this));
    setSortingEnabled(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // One whole row at a time until setMultiSelect switches to extended selection; cells are never
    // edited.
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    // The (unused) corner button between the headers still shows to screen
    // readers; it gets a name like every other control.
    for (QAbstractButton *b : findChildren<QAbstractButton *>(Qt::FindDirectChildrenOnly))
        if (b->inherits("QTableCornerButton"))
            b->setAccessibleName(QStringLiteral("Table corner"));
    setShowGrid(true);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Horizontal scrolling is per pixel because columns differ in width; vertical scrolling moves
    // whole rows.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    connect(model_, &DatasetModel::currentRowChanged, this, &DataGrid::followDataset);
    // Set before the reset so section resizes during it are not taken as user widths; applyWidths
    // clears it afterwards.
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, [this] { applyingWidths_ = true; });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        applyWidths();
        // The reset dropped the selection, so it is placed again on the dataset's current row.
        followDataset(model_->currentRow());
    });
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) { onCurrentChanged(current); });
    connect(header_, &QHeaderView::sectionResized, this, &DataGrid::onSectionResized);
    connect(header_, &QHeaderView::sectionClicked, this, &DataGrid::onSectionClicked);

    updatePalette();
    applyRowHeight();
}

DataGrid::~DataGrid()
{
    // A failed save is reported rather than thrown out of the destructor.
    try {
        saveLayout();
    } catch (const std::exception &e) {
        messages().error(QString::fromUtf8(e.what()));
    }
}

// --- data -------------------------------------------------------------------

void DataGrid::setDataset(store::Dataset *dataset)
{
    model_->setDataset(dataset);
}

store::Dataset *DataGrid::dataset() const
{
    return model_->dataset();
}

void DataGrid::setFieldDisplays(const QList<FieldDisplay> &displays)
{
    displays_ = displays;
}

DataGrid::FieldDisplay DataGrid::fieldDisplay(const QString &field) const
{
    for (const FieldDisplay &d : displays_) {
        if (d.field == field)
            return d;
    }
    // Without a stored display the label is the field name and the width is kDefaultColumnWidth,
    // or the field's size capped at kMaxColumnWidth when an open table has that field.
    FieldDisplay d{field, kDefaultColumnWidth, field};
    if (auto *table = qobject_cast<store::TableDataset *>(dataset());
        table && table->isOpen() && table->fieldIndex(field) >= 0) {
        if (const int size = table->fieldSize(field); size > 0)
            d.width = qMin(size, kMaxColumnWidth);
    }
    return d;
}

// --- column list ----------------------------------------------------------------

void DataGrid::setColumnList(const QStringList &lines)
{
    setColumns(parseColumnList(lines));
}

QStringList DataGrid::columnList() const
{
    return columnListLines(model_->columns());
}

void DataGrid::setColumns(const QList<GridColumn> &columns)
{
    model_->setColumns(columns); // resets: widths and current row follow
    // Titles are read again; qMax keeps the range at 0..0 when the list is empty.
    header_->headerDataChanged(Qt::Horizontal, 0, qMax(0, int(columns.size()) - 1));
    updateGeometries();
    viewport()->update();
}

const QList<GridColumn> &DataGrid::columns() const
{
    return model_->columns();
}

bool DataGrid::addField(const QString &field)
{
    QList<GridColumn> list = columns();
    // A field already shown is not added twice.
    for (const GridColumn &c : list) {
        if (c.field == field)
            return false;
    }
    const FieldDisplay d = fieldDisplay(field);
    GridColumn column;
    column.field = field;
    // Clamped to 1..kMaxColumnWidth characters, so 0 becomes 1.
    column.width = qBound(1, d.width, kMaxColumnWidth);
    column.title = d.label;
    list.append(column);
    setColumns(list);
    return true;
}

bool DataGrid::removeField(const QString &field)
{
    QList<GridColumn> list = columns();
    // Drops every column with that field; false when none matched.
    const auto removed = list.removeIf([&](const GridColumn &c) { return c.field == field; });
    if (removed == 0)
        return false;
    setColumns(list);
    return true;
}

QStringList DataGrid::fieldNames() const
{
    QStringList names;
    for (const GridColumn &c : columns())
        names.append(c.field);
    return names;
}

// --- appearance -------------------------------------------------------------

void DataGrid::setCellFont(const QFont &font)
{
    cellFont_ = font;
    drawnCellFont_ = screenfont::drawnFont(font);
    cellCharWidth_ = screenfont::charWidth(drawnCellFont_);
    setFont(drawnCellFont_);
    header_->setFont(drawnTitleFont_); // the titles keep their own font
    // Row height and pixel widths depend on the cell font, so both are recomputed; widths in
    // characters stay.
    applyRowHeight();
    applyWidths();
    viewport()->update();
}

void DataGrid::setCellTextColor(const QColor &color)
{
    cellTextColor_ = color;
    updatePalette();
}

void DataGrid::setTitleFont(const QFont &font)
{
    titleFont_ = font;
    drawnTitleFont_ = screenfont::drawnFont(font);
    header_->setFont(drawnTitleFont_);
    refreshTitles();
}

void DataGrid::setTitleTextColor(const QColor &color)
{
    titleTextColor_ = color;
    refreshTitles();
}

void DataGrid::setBackgroundColor(const QColor &color)
{
    background_ = color;
    updatePalette();
}

void DataGrid::setAlternateRowColor(const QColor &color)
{
    alternate_ = color;
    updatePalette();
}

void DataGrid::setTitleColor(const QColor &color)
{
    titleBackground_ = color;
    refreshTitles();
}

void DataGrid::setTitleAlignment(Qt::Alignment alignment)
{
    // Only the horizontal part is kept, because paintSection adds AlignVCenter itself.
    titleAlignment_ = alignment & Qt::AlignHorizontal_Mask;
    refreshTitles();
}

int DataGrid::pixelWidth(int chars) const
{
    // 10 characters at 7 pixels each give 10*7+4 = 74 pixels; counts below 1 count as 1.
    return qBound(1, chars, kMaxColumnWidth) * cellCharWidth_ + kCellPadding;
}

void DataGrid::setCellColorHandler(CellColorHandler handler)
{
    cellColorHandler_ = std::move(handler);
    viewport()->update();
}

void DataGrid::cellColors(int row, int column, QColor &background, QColor &text, QFont &font) const
{
    // Unlike the delegate, looks the selection up from the selection model.
    const bool highlighted = selectionModel()->isSelected(model_->index(row, column));
    colorsFor(column, row, highlighted, background, text, font);
}

void DataGrid::colorsFor(int column, int row, bool highlighted, QColor &background, QColor &text, QFont &font) const
{
    font = drawnCellFont_;
    if (highlighted) {
        background = kHighlightColor;
        text = Qt::black;
    } else {
        // Odd rows get the alternate colour only when a valid one is set.
        background = (row % 2 == 1 && alternate_.isValid()) ? alternate_ : background_;
        text = cellTextColor_;
    }
    if (cellColorHandler_)
        cellColorHandler_(model_->fieldAt(column), background, text, font, highlighted);
}

void DataGrid::updatePalette()
{
    QPalette pal = palette();
    // Active and Inactive get the same colours, matching the delegate's focus-independent
    // painting.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        pal.setColor(group, QPalette::Base, background_);
        pal.setColor(group, QPalette::AlternateBase, alternate_.isValid() ? alternate_ : background_);
        pal.setColor(group, QPalette::Text, cellTextColor_);
        pal.setColor(group, QPalette::Highlight, kHighlightColor);
        pal.setColor(group, QPalette::HighlightedText, Qt::black);
    }
    setPalette(pal);
    viewport()->update();
}

void DataGrid::applyRowHeight()
{
    verticalHeader()->setDefaultSectionSize(QFontMetrics(drawnCellFont_).height() + kRowPadding);
}

void DataGrid::applyWidths()
{
    applyingWidths_ = true;
    const auto &list = model_->columns();
    // Stops at whichever is shorter, the column list or the header's sections.
    for (int i = 0; i < list.size() && i < header_->count(); ++i)
        header_->resizeSection(i, pixelWidth(list.at(i).width));
    // Also ends a guard set by modelAboutToBeReset, so only these resizes are ignored.
    applyingWidths_ = false;
}

void DataGrid::onSectionResized(int column, int /*oldSize*/, int newSize)
{
    if (applyingWidths_)
        return;
    const int charWidth = cellCharWidth_;
    // Rounds pixels to the nearest character count: with 7-pixel characters, 74 pixels give
    // (70+3)/7 = 10; at least 1 is stored.
    const int chars = (qMax(0, newSize - kCellPadding) + charWidth / 2) / charWidth;
    model_->setColumnWidth(column, qMax(1, chars));
}

// --- titles -------------------------------------------------------------------

void DataGrid::setTitleButtons(bool on)
{
    titleButtons_ = on;
    header_->setSectionsClickable(on);
}

void DataGrid::onSectionClicked(int column)
{
    // Clicks count only while title buttons are on and for a column in range.
    if (titleButtons_ && column >= 0 && column < columns().size())
        emit titleClick(model_->fieldAt(column));
}

void DataGrid::setTitleImageHandler(TitleImageHandler handler)
{
    titleImageHandler_ = std::move(handler);
    refreshTitles();
}

void DataGrid::setTitleImages(const QList<QIcon> &images, const QSize &size)
{
    images_ = images;
    imageSize_ = size;
    refreshTitles();
}

DataGrid::TitleImage DataGrid::titleImage(int column) const
{
    TitleImage image;
    // Without a handler, or for a column out of range, the default TitleImage is returned.
    if (titleImageHandler_ && column >= 0 && column < columns().size())
        titleImageHandler_(model_->fieldAt(column), image);
    return image;
}

void DataGrid::refreshTitles()
{
    // An empty header has no valid range to announce.
    if (header_->count() > 0)
        header_->headerDataChanged(Qt::Horizontal, 0, header_->count() - 1);
    // Lets a new title height take effect.
    updateGeometries();
    header_->viewport()->update();
}

// --- current row and selection ---------------------------------------------------

void DataGrid::followDataset(int row)
{
    if (syncing_)
        return;
    // The selection change below would call onCurrentChanged; the guard stops it from moving the
    // dataset back.
    const QScopedValueRollback guard(syncing_, true);
    QItemSelectionModel *sel = selectionModel();
    // An out-of-range row or a grid without columns leaves no current cell; in multi-select mode
    // the user's selection is kept.
    if (row < 0 || row >= model_->rowCount() || model_->columnCount() == 0) {
        if (!multiSelect_)
            sel->clearSelection();
        sel->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    } else {
        // Keeps the current column, so moving between rows does not jump sideways.
        const int column = currentIndex().isValid() ? currentIndex().column() : 0;
        const QModelIndex index = model_->index(row, column);
        // In multi-select mode only the current index moves; the selection stays as the user made
        // it.
        const auto flags = multiSelect_ ? QItemSelectionModel::NoUpdate
                                        : QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
        sel->setCurrentIndex(index, flags);
        // Bring the row into view without moving sideways.
        const int x = horizontalScrollBar()->value();
        scrollTo(index, QAbstractItemView::EnsureVisible);
        horizontalScrollBar()->setValue(x);
    }
}

void DataGrid::onCurrentChanged(const QModelIndex &current)
{
    if (syncing_ || !current.isValid())
        return;
    {
        const QScopedValueRollback guard(syncing_, true);
        try {
            model_->moveTo(current.row());
            // Returning here skips the queued resync after a successful move.
            return;
        } catch (const std::exception &e) {
            // The dataset refused to move (a pending row could not be
            // posted): say why and put the grid back on the dataset's row.
            messages().error(QString::fromUtf8(e.what()));
        }
    }
    // After the click that caused this has finished changing the selection.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // recNo is read when the queued call runs, so the grid lands on whatever row the
            // dataset holds then.
            if (store::Dataset *ds = model_->dataset())
                followDataset(ds->recNo());
        },
        Qt::QueuedConnection);
}

QItemSelectionModel::SelectionFlags DataGrid::selectionCommand(const QModelIndex &index, const QEvent *event) const
{
    auto command = QTableView::selectionCommand(index, event);
    // With one selected row the current row stays selected: Control+click
    // does not take it away.
    if (!multiSelect_ && index.isValid() && command.testFlag(QItemSelectionModel::Deselect))
        command = QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
    return command;
}

void DataGrid::mouseDoubleClickEvent(QMouseEvent *event)
{
    QTableView::mouseDoubleClickEvent(event);
    // Only a left double-click on a cell emits, not one on empty space below the rows.
    if (event->button() == Qt::LeftButton && indexAt(event->position().toPoint()).isValid())
        emit rowDoubleClicked();
}

void DataGrid::setMultiSelect(bool on)
{
    if (on == multiSelect_)
        return;
    multiSelect_ = on;
    // Each switch clears the selection; returning to single mode selects the dataset's current row
    // again.
    clearSelection();
    setSelectionMode(on ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    if (!on)
        followDataset(model_->currentRow());
}

QList<int> DataGrid::selectedBookmarks() const
{
    QList<int> rows;
    // Rows are sorted and duplicates removed, so overlapping ranges give each model row once.
    for (const QItemSelectionRange &range : selectionModel()->selection()) {
        for (int r = range.top(); r <= range.bottom(); ++r)
            rows.append(r);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

// --- layout in the settings file ---------------------------------------------------

void DataGrid::setLayoutStore(const QString &iniFileName, const QString &section)
{
    layoutFile_ = iniFileName;
    layoutSection_ = section;
}

void DataGrid::loadLayout()
{
    // Without both a file and a section nothing is loaded; saveLayout keeps the same rule.
    if (layoutFile_.isEmpty() || layoutSection_.isEmpty())
        return;
    const TIniPlus ini(layoutFile_);
    QStringList lines;
    switch (columnListFromLayout(ini.ReadSectionValues(layoutSection_), lines)) {
    // Empty keeps the current columns; a missing delimiter warns and also keeps them.
    case LayoutRead::Empty:
        return;
    case LayoutRead::MissingDelimiter:
        messages().warning(QString::fromLatin1(kMissingDelimiterWarning));
        return;
    case LayoutRead::Loaded:
        setColumnList(lines);
        return;
    }
}

void DataGrid::saveLayout()
{
    if (layoutFile_.isEmpty() || layoutSection_.isEmpty())
        return;
    const LayoutEntries entries = layoutEntries(columnList());
    // When layoutEntries yields nothing the section is left as it was rather than erased.
    if (entries.isEmpty())
        return;
    TIniPlus ini(layoutFile_);
    // Erased first so keys of columns no longer shown do not remain.
    ini.EraseSection(layoutSection_);
    for (const auto &[key, value] : entries)
        ini.WriteString(layoutSection_, key, value);
}

} // namespace contacts
