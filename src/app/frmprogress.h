#pragma once
// The progress window of the backup and repair commands: a small borderless
// window on top of the others, centred on the screen, with a progress bar
// and a status line on a grey-blue gradient. It is shown without being
// modal; closing it destroys it.
#include <QPointer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace app {

class TfrmProgress : public QWidget {
    Q_OBJECT
public:
    explicit TfrmProgress(QWidget *parent = nullptr);

    QWidget *pnlBack = nullptr; // the gradient panel
    QProgressBar *ProgressBar = nullptr;
    QLabel *lblStatus = nullptr;
    // A Cancel button below the status line, for a command that can stop;
    // none until showCancel() makes it (the window grows to hold it).
    QPushButton *btnCancel = nullptr;
    void showCancel();
};

// Holds a progress window for the length of a command and destroys it when
// the command ends, however it ends, unless it was closed before.
class ProgressWindowScope {
public:
    explicit ProgressWindowScope(QWidget *parent = nullptr);
    ~ProgressWindowScope();
    ProgressWindowScope(const ProgressWindowScope &) = delete;
    ProgressWindowScope &operator=(const ProgressWindowScope &) = delete;

    // The window; null once it has been closed.
    TfrmProgress *window() const { return window_.data(); }

private:
    QPointer<TfrmProgress> window_;
};

} // namespace app
