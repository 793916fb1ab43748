#pragma once
// The print preview window: the pages of a generated report, paged through,
// zoomed, printed, saved to a report file, exported and loaded again.
#include "util/filedialogs.h"
#include "widgets/printdialogs.h"

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <memory>

class QPrinter;
class QStatusBar;
class QToolButton;

namespace envelopes {

class Report;
class TQRStandardPreview;

// The page view: draws the page on show at the zoom.
class PreviewPage : public QWidget {
    Q_OBJECT
public:
    explicit PreviewPage(TQRStandardPreview *owner);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TQRStandardPreview *owner_;
};

class TQRStandardPreview : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinZoom = 2;
    static constexpr int kMaxZoom = 2000;

    // `iniFileName`: the settings file that keeps the window geometry in
    // section "Preview" (none when empty).
    TQRStandardPreview(Report *report, const QString &iniFileName, QWidget *parent = nullptr);
    ~TQRStandardPreview() override;

    Report *report() const { return report_; }
    int pageNumber() const { return page_; } // from 1; 0 while there is none
    int zoom() const { return zoom_; }
    QString statusText() const;

    // Page changes: a page outside 1..page count is ignored; a change
    // scrolls the view to its top-left corner.
    void setPageNumber(int page);
    // Zoom in percent; values outside 2..2000 are ignored.
    void setZoom(int zoom);
    // The zoom that fits the page in the view (95 %).
    int fitZoom() const;
    // Pixels of the page on screen at 100 %.
    QSizeF pageSizeAt100() const;

    // --- seams ----------------------------------------------------------------
    // The print dialog is the program's (widgets/printdialogs.h).
    // The file dialogs, shown through the program's (util/filedialogs.h):
    // the export's save dialog, whose filters are exportFilters() (the one
    // chosen gives the type), and the load's open dialog starting in
    // `startDir`.
    static FileDialogRequest exportRequest();
    static FileDialogRequest loadRequest(const QString &startDir);
    // The print dialog's state as it was last left (after the reset).
    PrintDialogState printState;

    static QStringList exportFilters();

    // Toolbar and status bar.
    QWidget *toolBar = nullptr;
    QToolButton *btnPrint = nullptr, *btnLoad = nullptr, *btnExport = nullptr;
    QToolButton *btnFirst = nullptr, *btnPrior = nullptr, *btnNext = nullptr, *btnLast = nullptr;
    QToolButton *btnZoomIn = nullptr, *btnZoomOut = nullptr;
    QScrollArea *scrollBox = nullptr;
    PreviewPage *pageView = nullptr;
    QStatusBar *statusBar = nullptr;
    QLabel *panels[3] = {nullptr, nullptr, nullptr};

public slots:
    void PrintClick();
    void LoadClick();
    void ExportClick();
    void FirstClick();
    void PriorClick();
    void NextClick();
    void LastClick();
    void ZoomInClick();
    void ZoomOutClick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void pagesArrived();
    void generationFinished();
    void updateStatus();
    void updateButtons();
    void handleKey(QKeyEvent *key);
    // Saves the pages as a report file (".rpt" added when the name has no
    // extension); the name written.
    QString saveReport(const QString &fileName);

    QPointer<Report> report_;
    QString iniFileName_;
    int page_ = 0;
    int zoom_ = 100;
    bool closed_ = false;
};

} // namespace envelopes
