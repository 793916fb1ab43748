#pragma once
// The data grid: one widget for every list of records. It shows one row per
// record of a store::Dataset, whole rows selected, in the columns of its
// column list (see gridcolumns.h), and keeps the grid's current row and the
// dataset's current row together.
//
// A selected row is always painted with kHighlightColor and black text,
// whether or not the grid has the focus. Qt's own sorting is never used: a
// title click is reported as titleClick(field) while title buttons are on.
// Rows have one fixed height and only the visible rows are ever read.
#include "contacts/datasetmodel.h"
#include "records/gridcolumns.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QTableView>
#include <functional>

namespace contacts {

class GridHeader;

class DataGrid : public QTableView {
    Q_OBJECT
public:
    // RGB (255, 208, 145); stored as 9556223 where a colour is an integer.
    static const QColor kHighlightColor;

    explicit DataGrid(QWidget *parent = nullptr);
    // Saves the layout when a layout store is set (see saveLayout).
    ~DataGrid() override;

    // --- data -------------------------------------------------------------
    void setDataset(store::Dataset *dataset);
    store::Dataset *dataset() const;
    DatasetModel *datasetModel() const { return model_; }

    // Display width (characters) and label of a dataset field, used when a
    // field is added. A field without one gets its name as label and
    // kDefaultColumnWidth.
    struct FieldDisplay {
        QString field;
        int width = kDefaultColumnWidth;
        QString label;
    };
    void setFieldDisplays(const QList<FieldDisplay> &displays);
    FieldDisplay fieldDisplay(const QString &field) const;

    // --- column list (redrawn at once) ----------------------------------
    void setColumnList(const QStringList &lines);
    QStringList columnList() const;
    void setColumns(const QList<GridColumn> &columns);
    const QList<GridColumn> &columns() const;
    // Appends the field with its display width and label; false (no change)
    // when the field is already listed (exact name).
    bool addField(const QString &field);
    // Removes the field's lines; false when it was not listed.
    bool removeField(const QString &field);
    // Field names of the shown columns, in display order.
    QStringList fieldNames() const;

    // --- appearance -------------------------------------------------------
    // The fonts are kept as given; they are drawn as screenfont::drawnFont()
    // has them (a lookalike for a face that draws nothing, a bitmap face at
    // its nearest size), and widths and heights are measured in that.
    void setCellFont(const QFont &font);
    QFont cellFont() const { return cellFont_; }
    QFont drawnCellFont() const { return drawnCellFont_; }
    void setCellTextColor(const QColor &color);
    QColor cellTextColor() const { return cellTextColor_; }
    void setTitleFont(const QFont &font);
    QFont titleFont() const { return titleFont_; }
    QFont drawnTitleFont() const { return drawnTitleFont_; }
    void setTitleTextColor(const QColor &color);
    QColor titleTextColor() const { return titleTextColor_; }
    void setBackgroundColor(const QColor &color);
    QColor backgroundColor() const { return background_; }
    // Colour of every other row (the second, fourth, ...); invalid = the
    // background colour.
    void setAlternateRowColor(const QColor &color);
    QColor alternateRowColor() const { return alternate_; }
    void setTitleColor(const QColor &color);
    QColor titleColor() const { return titleBackground_; }
    void setTitleAlignment(Qt::Alignment alignment); // horizontal part; default centred
    Qt::Alignment titleAlignment() const { return titleAlignment_; }

    // Pixel width of a column `chars` characters wide in the cell font as
    // drawn (screenfont::charWidth).
    int pixelWidth(int chars) const;

    // Per-cell colours: called for every painted cell with the colours and
    // font the grid would use (a highlighted row already has kHighlightColor
    // and black text); the handler may change them.
    using CellColorHandler =
        std::function<void(const QString &field, QColor &background, QColor &text, QFont &font, bool highlighted)>;
    void setCellColorHandler(CellColorHandler handler);
    // The colours a cell is painted with (after the handler), for tests and
    // for windows that draw rows elsewhere.
    void cellColors(int row, int column, QColor &background, QColor &text, QFont &font) const;

    // --- titles -----------------------------------------------------------
    void setTitleButtons(bool on);
    bool titleButtons() const { return titleButtons_; }

    struct TitleImage {
        enum Placement { Left, Right, Centre };
        int index = -1; // into the title image list; -1 = none
        Placement placement = Right;
        int margin = 3; // pixels
    };
    // Asked for every title painted, whether title buttons are on or off.
    using TitleImageHandler = std::function<void(const QString &field, TitleImage &image)>;
    void setTitleImageHandler(TitleImageHandler handler);
    void setTitleImages(const QList<QIcon> &images, const QSize &size = QSize(16, 16));
    const QList<QIcon> &titleImages() const { return images_; }
    QSize titleImageSize() const { return imageSize_; }
    // The request for one column, as the handler answers it.
    TitleImage titleImage(int column) const;
    // Repaints the titles (after the sort order changed).
    void refreshTitles();

    // --- selection --------------------------------------------------------
    // Off: one row, the current one, is selected. On: Control+click toggles
    // a row, Shift+click selects a range, a plain click selects that row alone.
    void setMultiSelect(bool on);
    bool multiSelect() const { return multiSelect_; }
    // Row numbers of the selected rows, ascending: Dataset::moveTo() goes to
    // one, Dataset::bookmarkAt() names its row.
    QList<int> selectedBookmarks() const;
    // clearSelection() (QAbstractItemView) empties the selection.

    // --- layout in the settings file ----------------------------------------
    void setLayoutStore(const QString &iniFileName, const QString &section);
    QString layoutFile() const { return layoutFile_; }
    QString layoutSection() const { return layoutSection_; }
    // Reads the section: a missing or empty section keeps the column list;
    // otherwise its entries replace it. An entry without ";;" shows
    // "Key Delimiter Not Found" and keeps the column list.
    void loadLayout();
    // Erases the section and writes one entry per column; an empty column
    // list writes nothing and leaves the section. May throw IniWriteError.
    void saveLayout();

    // Warnings go through the program's message seam (util/messages.h).

signals:
    void titleClick(const QString &field);
    // A double-click on a row, after that row became current.
    void rowDoubleClicked();

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                         const QEvent *event = nullptr) const override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    friend class GridDelegate;
    friend class GridHeader;

    void applyColumns();
    void applyWidths();
    void applyRowHeight();
    void followDataset(int row);
    void onCurrentChanged(const QModelIndex &current);
    void onSectionResized(int column, int oldSize, int newSize);
    void onSectionClicked(int column);
    void updatePalette();
    void colorsFor(int column, int row, bool highlighted, QColor &background, QColor &text, QFont &font) const;

    DatasetModel *model_;
    GridHeader *header_;
    QList<FieldDisplay> displays_;
    QFont cellFont_;
    QFont titleFont_;
    QFont drawnCellFont_;
    QFont drawnTitleFont_;
    int cellCharWidth_ = 1;
    QColor cellTextColor_;
    QColor titleTextColor_;
    QColor background_;
    QColor alternate_;
    QColor titleBackground_;
    Qt::Alignment titleAlignment_ = Qt::AlignHCenter;
    CellColorHandler cellColorHandler_;
    TitleImageHandler titleImageHandler_;
    QList<QIcon> images_;
    QSize imageSize_{16, 16};
    bool titleButtons_ = false;
    bool multiSelect_ = false;
    bool syncing_ = false;
    bool applyingWidths_ = false;
    QString layoutFile_;
    QString layoutSection_;
};

} // namespace contacts
