// Shows one of the application's own windows, for looking at it:
//   dialogs_demo icon|about|progress|help|update-ask|update-newer|update-none|update-failed
//   dialogs_demo import FILE
//   dialogs_demo sync DATADIR   (the Synchronization dialog over that data folder)
// "help" takes the help folder beside the program.
#include "app/appicon.h"
#include "app/frmabout.h"
#include "app/frmimport.h"
#include "app/paths.h"
#include "app/frmprogress.h"
#include "app/frmsync.h"
#include "app/appsettings.h"
#include "app/passwordstore.h"
#include "app/startupregistration.h"
#include "store/engine.h"
#include "app/frmupdate.h"
#include "app/help.h"
#include "util/fontvalue.h"

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

namespace {
// An update fetcher that never goes to the network. answer and fail emit its finished and failed
// signals by hand, so main can drive the update wizard to any outcome.
class IdleFetcher : public app::UpdateFetcher {
public:
    void start(const QUrl &) override {}
    void abort() override {}
    void answer(const QByteArray &d) { emit finished(d); }
    void fail(const QString &r) { emit failed(r); }
};
// Ignores setRegistered and always reports false, which lets AppSettings be built for the demo.
class NoRegistration : public app::StartupRegistration {
public:
    void setRegistered(bool) override {}
    bool isRegistered() const override { return false; }
};
} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    // The fonts are registered before any window is created.
    fontvalue::registerDesignFonts();
    // With no argument, the About box is shown.
    const QString what = argc > 1 ? QString::fromLatin1(argv[1]) : QStringLiteral("about");
    // The fetcher is declared outside the branches so that it lasts through application.exec(),
    // while the update wizard that was given it stays open.
    IdleFetcher fetcher;

    if (what == QLatin1String("icon")) {
        auto *w = new QWidget;
        auto *row = new QHBoxLayout(w);
        // Each icon size appears twice, once on white and once on dark grey, all in one row.
        for (const QColor &bg : {QColor(Qt::white), QColor(60, 60, 60)}) {
            for (int size : app::kAppIconSizes) {
                auto *l = new QLabel;
                l->setPixmap(app::appIconPixmap(size));
                // Without this fill, the label would not paint the palette's Window colour behind
                // its pixmap.
                l->setAutoFillBackground(true);
                QPalette p = l->palette();
                p.setColor(QPalette::Window, bg);
                l->setPalette(p);
                row->addWidget(l);
            }
        }
        w->move(10, 10);
        w->show();
    } else if (what == QLatin1String("about")) {
        auto *box = new app::TfrmAbout(nullptr,
                                       app::decidePaths(app::currentSetting(QCoreApplication::applicationFilePath())));
        box->show();
    } else if (what == QLatin1String("progress")) {
        auto *p = new app::TfrmProgress;
        p->ProgressBar->setValue(51);
        p->lblStatus->setText(QStringLiteral("Repairing 51%"));
        p->show();
    } else if (what == QLatin1String("sync") && argc > 2) {
        // These objects are static so that they live past this block until the program ends, for
        // as long as the dialog built from them is open.
        static store::Database db;
        db.setDirectory(QString::fromLocal8Bit(argv[2]));
        db.connect();
        static app::MemoryPasswordStore store;
        store.available = false;
        static app::SyncPasswords passwords(store);
        static NoRegistration registration;
        static app::AppSettings settings(registration);
        auto *dlg = new app::TfrmSync(db, passwords, settings,
                                      QString::fromLocal8Bit(argv[2]) + QStringLiteral("/demo.ini"));
        dlg->show();
    } else if (what == QLatin1String("import") && argc > 2) {
        QFile file(QString::fromLocal8Bit(argv[2]));
        // A file that cannot be read ends the demo with exit code 1, before any window is shown.
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        auto *dlg = new app::TfrmImport(file.fileName(), file.readAll());
        dlg->show();
    } else if (what == QLatin1String("help")) {
        // An optional second argument gives a help topic number. Text that is not a number gives
        // toInt 0.
        app::showHelp(nullptr, argc > 2 ? QString::fromLatin1(argv[2]).toInt() : app::kHelpContents);
    } else {
        // Every other first argument, unknown ones included, ends up here. "update-none" passes an
        // empty address, and "update-ask" leaves the wizard on its first page.
        const QString address = what == QLatin1String("update-none")
                                    ? QString()
                                    : QStringLiteral("https://updates.example.org/pellamy.txt");
        auto *wizard = new app::TfrmUpdate(address, fetcher, QStringLiteral("1.01"));
        wizard->show();
        if (what == QLatin1String("update-newer")) {
            // The wizard is stepped forward first, and then the fetcher delivers a reply naming
            // version 1.10, above the running version 1.01.
            wizard->next();
            fetcher.answer("[Update]\nVersion=1.10\nPage=https://pellamy.example.org/download\n"
                           "Notes=Envelopes print faster, and the sort dialog remembers its last order.\n");
        } else if (what == QLatin1String("update-failed")) {
            wizard->next();
            // The failure reason is delivered the same way, as a plain string.
            fetcher.fail(QStringLiteral("Host updates.example.org not found"));
        }
    }
    // The windows above are created with new and no parent, and exec runs until the last of them
    // is closed.
    return application.exec();
}
