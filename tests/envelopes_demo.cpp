// Not a test: shows the envelope wizard's first or second page or the print
// preview over sample contacts, for looking at them; "print" and "load" open
// the preview's print or load dialog on it.
//   envelopes_demo start|last|preview|print|load
#include "sample.h"

#include "app/toolkitfiledialogs.h"
#include "contacts/datagrid.h"
#include "envelopes/envelopetext.h"
#include "envelopes/frmenvelopewizard.h"
#include "envelopes/preview.h"
#include "envelopes/rptenvelope.h"
#include "store/engine.h"
#include "store/schema.h"
#include "util/fontvalue.h"

#include <QApplication>
#include <QPushButton>
#include <QToolButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    fontvalue::registerDesignFonts();
    app::installToolkitFileDialogs();
    const QString what = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("start");
    QTemporaryDir dir;
    store::createDatabase(dir.path());
    store::Database db;
    db.setDirectory(dir.path());
    db.connect();
    // The database lives in a temporary folder that is removed when main returns, and it is filled
    // with 30 sample contacts.
    sample::fill(db, 30);
    if (what == QLatin1String("preview") || what == QLatin1String("print") || what == QLatin1String("load")) {
        envelopes::TrptEnvelope report(db);
        store::QueryDataset q(db);
        q.setSql(envelopes::wizardBaseQuery());
        q.open();
        QStringList ids;
        // The loop collects at most the first seven ContactIDs from the wizard's base query.
        for (q.first(); !q.eof() && ids.size() < 7; q.next())
            ids << q.fieldText(QStringLiteral("ContactID"));
        report.qry().setSql(envelopes::envelopeQuery(ids));
        report.qry().open();
        report.setTitle(QStringLiteral("Envelopes"));
        if (what != QLatin1String("preview")) {
            // The timer is set before preview() is called, and it fires a second later while the
            // preview is showing. If there is no preview window then, nothing is clicked.
            QTimer::singleShot(1000, &report, [&report, what] {
                if (envelopes::TQRStandardPreview *w = report.previewWindow())
                    (what == QLatin1String("print") ? w->btnPrint : w->btnLoad)->click();
            });
        }
        report.preview();
        // The process returns here without running app.exec(), because preview() has already shown
        // the report.
        return 0;
    }
    envelopes::TfrmEnvelopeWizard wizard(db);
    if (what == QLatin1String("last")) {
        // "last" clicks Next to reach the second page and selects the second grid row, since rows
        // count from 0.
        wizard.btnNext->click();
        wizard.gridEnvelope->selectRow(1);
    }
    // The exit code is 0 only if the wizard is accepted.
    return wizard.exec() == QDialog::Accepted ? 0 : 1;
}
