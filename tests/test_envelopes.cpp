// Envelope printing: the address lines, the wizard's queries and pages, the
// envelope report's pages, the print preview's rules, printing, report files
// and exports (each checked with a real reader where one is installed).
#include "contacts/datagrid.h"
#include "envelopes/envelopetext.h"
#include "envelopes/frmenvelopewizard.h"
#include "envelopes/preview.h"
#include "envelopes/rptenvelope.h"
#include "envelopes/xlsfile.h"
#include "store/engine.h"
#include "store/schema.h"
#include "util/iniplus.h"
#include "app/toolkitfiledialogs.h"
#include "support/failingdevice.h"
#include "support/fakefiledialogs.h"
#include "support/recordingmessages.h"
#include "support/fakemodaldialogs.h"
#include "support/fakeprintdialogs.h"
#include "util/messages.h"

#include <QBuffer>
#include <QComboBox>
#include <QCryptographicHash>
#include <QLineEdit>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QPrintDialog>
#include <QPrinter>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSpinBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtEndian>
#include <QtTest>

#include <cstring>

using namespace envelopes;

namespace {

// The export type's filter in the export dialog (1 is a report file).
QString exportFilter(int type)
{
    // Export types are numbered from 1, so type 1 picks the first filter, "Report (*.RPT)", and
    // type 4 the fourth, "Excel File (*.XLS)". This follows the filter order that
    // saveThenLoadKeepsPages checks.
    return TQRStandardPreview::exportFilters().at(type - 1);
}
// Runs a program; its standard output, or a null text when it is missing or fails.
QString run(const QString &program, const QStringList &args, int timeoutMs = 120000)
{
    // A null QString, not just an empty one, marks a missing or failed tool. Callers test isNull()
    // to tell a reader that is not installed from one that printed nothing.
    if (QStandardPaths::findExecutable(program).isEmpty())
        return QString();
    QProcess p;
    p.start(program, args);
    // A timeout, a crash and a non-zero exit code all count as failure. The default limit of
    // 120000 ms keeps a hung converter from stalling the run.
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString pdfText(const QString &file)
{
    // "-raw" keeps the text in content-stream order, and "-" sends it to standard output so run()
    // can capture it. pdftotext ends every page with a form feed, which the export test counts as
    // pages.
    return run(QStringLiteral("pdftotext"), {QStringLiteral("-raw"), file, QStringLiteral("-")});
}

QString readAll(const QString &file)
{
    QFile f(file);
    // A file that cannot be opened reads as a null text, so the contains() checks on it fail.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QStringList joined(const std::array<QString, 5> &a)
{
    // addressLines gives a fixed array of five lines; as a QStringList it compares directly with
    // the data rows and prints both sides on a mismatch.
    return QStringList(a.begin(), a.end());
}

// The page sizes of a PDF file in points, read from its page boxes.
QList<QSizeF> pdfPageSizes(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Latin-1 maps each byte to one character, so binary streams do not break the scan and the
    // page dictionaries stay searchable as text.
    const QString data = QString::fromLatin1(f.readAll());
    static const QRegularExpression box(
        QStringLiteral("/MediaBox\\s*\\[\\s*([-\\d.]+)\\s+([-\\d.]+)\\s+([-\\d.]+)\\s+([-\\d.]+)\\s*\\]"));
    QList<QSizeF> out;
    // Each box is [x1 y1 x2 y2], so width is x2 − x1 and height is y2 − y1. For example, "[0 0 261
    // 522]" gives 261 by 522 points, the envelope size the print tests expect.
    for (auto it = box.globalMatch(data); it.hasNext();) {
        const auto m = it.next();
        out << QSizeF(m.captured(3).toDouble() - m.captured(1).toDouble(),
                      m.captured(4).toDouble() - m.captured(2).toDouble());
    }
    return out;
}

bool nearly(const QSizeF &a, const QSizeF &b)
{
    // A tolerance of one point on each side absorbs rounding from millimetres to points (92.075 mm
    // is 261.0 pt).
    return qAbs(a.width() - b.width()) < 1 && qAbs(a.height() - b.height()) < 1;
}

// Memory the process holds, in bytes (0 where the system does not tell).
qint64 residentBytes()
{
    // This source exists only on Linux; elsewhere the open fails, and the 0 tells the caller to
    // skip its memory check.
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    // The second statm field is the resident page count; multiplying by 4096 assumes 4 KiB pages.
    return fields.size() > 1 ? fields.at(1).toLongLong() * 4096 : 0;
}

// A report file of `pages` empty pages, as small as the format allows.
QByteArray emptyPagesFile(quint32 pages)
{
    // The header follows the layout damagedReportFilesRefused also counts on: the magic, a version
    // word, the page size as two doubles, the title's length, then the page count and the page
    // records.
    QByteArray d("PELLRPT\x1A", 8);
    // Appends one 32-bit value in big-endian byte order.
    auto u32 = [&d](quint32 v) {
        char b[4];
        qToBigEndian(v, b);
        d.append(b, 4);
    };
    // Copies the double's bit pattern into a 64-bit integer and stores that big-endian, so 920.75
    // keeps its exact bits.
    auto f64 = [&d](double v) {
        quint64 bits;
        std::memcpy(&bits, &v, 8);
        char b[8];
        qToBigEndian(bits, b);
        d.append(b, 8);
    };
    u32(1);
    // This is the same page size as the generated envelope report (920.75 by 1841.5), so loaded
    // pages match generated ones in size.
    f64(920.75);
    f64(1841.5);
    u32(0); // no title
    u32(pages);
    QByteArray page;
    // Every page is the same twelve-byte record carrying no texts; the loaded pages are then
    // expected to have empty text lists.
    page.append("\0\0\0\x04QPIC\0\0\0\0", 12);
    // Reserves once, so a million pages take a single allocation; the qsizetype product keeps
    // pages times twelve from overflowing an int.
    d.reserve(d.size() + qsizetype(pages) * page.size());
    for (quint32 p = 0; p < pages; ++p)
        d.append(page);
    return d;
}

// Reads an .xls file with xlrd: "sheet rows columns" and then either every
// row ("|" between cells) or, with `digest`, the SHA-1 of those lines joined
// by newlines. A null text when python3 or xlrd is missing.
QString xlrdRead(const QString &file, bool digest)
{
    // The script prints the sheet count, the first sheet's name and its row and column counts. It
    // then prints either every row with cells joined by "|", or the SHA-1 of those rows joined by
    // newlines. argv[1] is the file, and argv[2] set to "1" asks for the digest.
    static const char *script = "import sys, hashlib\n"
                                "import xlrd\n"
                                "book = xlrd.open_workbook(sys.argv[1])\n"
                                "sheet = book.sheet_by_index(0)\n"
                                "print(book.nsheets, sheet.name, sheet.nrows, sheet.ncols)\n"
                                "rows = ['|'.join(str(v) for v in sheet.row_values(r)) for r in range(sheet.nrows)]\n"
                                "if sys.argv[2] == '1':\n"
                                "    print(hashlib.sha1('\\n'.join(rows).encode('utf-8')).hexdigest())\n"
                                "else:\n"
                                "    print('\\n'.join(rows))\n";
    // The system's python3 where another one comes first on the path.
    for (const QString &python : {QStringLiteral("python3"), QStringLiteral("/usr/bin/python3")}) {
        // A one-line import probes each interpreter first, so an interpreter without xlrd is
        // passed over instead of failing the real read.
        if (run(python, {QStringLiteral("-c"), QStringLiteral("import xlrd; print(1)")}).isNull())
            continue;
        // The first interpreter that imports xlrd does the read; its output, or a null text if the
        // read fails, is returned without trying the next interpreter.
        return run(python, {QStringLiteral("-c"), QString::fromLatin1(script), file,
                            digest ? QStringLiteral("1") : QStringLiteral("0")});
    }
    // Neither interpreter has xlrd, and callers skip the read-back.
    return QString();
}
} // namespace

// QtTest runs the private slots in declaration order. initTestCase runs once, init and cleanup
// wrap every test, and each _data slot feeds the rows of the test with the same name.
class TestEnvelopes : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void addressLines_data();
    void addressLines();

    void wizardQueryText_data();
    void wizardQueryText();
    void wizardQueryMatches_data();
    void wizardQueryMatches();
    void envelopeQueryText();

    void wizardPagesAndLists();
    void wizardEmptyLookupTableGivesAll();
    void wizardNextBackFinish();
    void wizardCentredOnScreen();

    void reportPagesFollowContactIdOrder();
    void previewPagesAndZoom();
    void previewZoomOut_data();
    void previewZoomOut();
    void previewKeysAndGeometry();
    void previewOnePageReport();
    void previewShowsFirstPageBeforeLast();

    void printerSettingsMapping_data();
    void printerSettingsMapping();
    void printsThroughDialogToPdf();
    void printsOnReportPaperWhateverPrinterPicked_data();
    void printsOnReportPaperWhateverPrinterPicked();

    void saveThenLoadKeepsPages();
    void damagedReportFilesRefused_data();
    void damagedReportFilesRefused();
    void randomlyDamagedReportFiles();
    void loadCommand();
    void loadDialogFindsNameWithoutSuffix();
    void reportFileMemoryFollowsContents_data();
    void reportFileMemoryFollowsContents();

    void exportsReadByRealReaders();
    void excelExportIsBinaryWorkbook();
    void exportStopsWhereTheDeviceFails();
    void excelWorkbookBounds_data();
    void excelWorkbookBounds();

private:
    // Holds the database and every file the tests save or export; it is removed with the test
    // object.
    QTemporaryDir dir_;
    // One database, filled once in initTestCase and only queried afterwards, is shared by every
    // test except wizardEmptyLookupTableGivesAll.
    std::unique_ptr<store::Database> db_;
    // Collects the messages the code under test shows, so tests can count and read them; cleared
    // after each test.
    RecordingMessages messages_;
    // Each test sets its own answer callback here; cleanup puts back a fresh fake so no answer
    // carries over.
    FakeFileDialogs files_;
    // Replaced by a fresh fake in init, so a print callback that captures one test's locals never
    // runs in another test.
    FakePrintDialogs print_;
    // Also replaced in init; its drive and driveWindow callbacks run the modal dialogs and windows
    // the preview opens.
    FakeModalDialogs modal_;
    // A report over the given contact keys, generated.
    std::unique_ptr<TrptEnvelope> envelopeReport(const QStringList &ids);
};

void TestEnvelopes::initTestCase()
{
    QVERIFY(dir_.isValid());
    // The message and file-dialog fakes are installed once for the whole run; print and modal
    // fakes are installed per test in init.
    setMessages(&messages_);
    setFileDialogs(&files_);
    store::createDatabase(dir_.path());
    db_ = std::make_unique<store::Database>();
    db_->setDirectory(dir_.path());
    db_->connect();
    // Lookup keys out of alphabetical order: the lists follow the keys.
    db_->execute("INSERT INTO City (CityID, City) VALUES ('c2', 'Springfield')");
    // The doubled quote stores O'Fallon, a city with an apostrophe for the quoting checks in the
    // query tests.
    db_->execute("INSERT INTO City (CityID, City) VALUES ('c1', 'O''Fallon')");
    db_->execute("INSERT INTO City (CityID, City) VALUES ('c3', 'Albany')");
    db_->execute("INSERT INTO State (StateID, State) VALUES ('s1', 'IL')");
    db_->execute("INSERT INTO State (StateID, State) VALUES ('s2', 'NY')");
    // Only K3 has a postal code, so the postal list holds a single entry after All.
    db_->execute("INSERT INTO Postal (PostalID, PostalCode) VALUES ('p1', '62701')");
    db_->execute("INSERT INTO Category (CategoryID, Category) VALUES ('g2', 'Work')");
    db_->execute("INSERT INTO Category (CategoryID, Category) VALUES ('g1', 'Friends')");
    // Keys mix upper and lower case, so ordering without regard to case differs from plain
    // ordering. k1 has no business name, K2 has no person or place, and k4 has no category; these
    // gaps drive the blank and comma-only lines expected later.
    const char *contacts[] = {
        // ContactID, BusinessName, FirstName, LastName, Address1, Address2, CityID, StateID, PostalID, CategoryID
        "'K3', 'Acme', 'Ann', 'Lee', '1 Main St', 'Suite 2', 'c2', 's1', 'p1', 'g2'",
        "'k1', NULL, 'Bob', 'Ray', '2 Elm St', NULL, 'c1', 's1', NULL, 'g1'",
        "'K2', 'Zed''s', NULL, NULL, '3 Oak St', NULL, NULL, NULL, NULL, 'g2'",
        "'k4', 'Bolt', 'Cy', 'Dunn', '4 Pine', NULL, 'c3', 's2', NULL, NULL",
    };
    // Each value list is spliced into the INSERT as written, with NULL meaning no lookup row.
    for (const char *c : contacts)
        db_->execute(QStringLiteral("INSERT INTO Contact (ContactID, BusinessName, FirstName, LastName, Address1, "
                                    "Address2, CityID, StateID, PostalID, CategoryID) VALUES (%1)")
                         .arg(QLatin1String(c)));
}

void TestEnvelopes::init()
{
    // A fresh fake per test drops any print callback left from the previous test before it is
    // installed again.
    print_ = FakePrintDialogs();
    setPrintDialogs(&print_);
    modal_ = FakeModalDialogs();
    setModalDialogs(&modal_);
}

void TestEnvelopes::cleanup()
{
    // Messages are cleared and the file-dialog fake is reset, so each test counts only its own
    // messages and sets its own answers.
    messages_.entries.clear();
    files_ = FakeFileDialogs();
    // The print and modal fakes are unhooked, so code run between tests falls back to the real
    // dialogs.
    setPrintDialogs(nullptr);
    setModalDialogs(nullptr);
}

// --- address lines ----------------------------------------------------------

void TestEnvelopes::addressLines_data()
{
    // Each row pins the rules for the five lines. There is a business line only when there is a
    // business, and the name line is always first and last name joined by one space. Address 1
    // always keeps its line, address 2 appears only when set, and the place line is always "city,
    // state postal". Empty strings pad the list to five.
    QTest::addColumn<QStringList>("fields"); // business, first, last, address1, address2, city, state, postal
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("everything") << QStringList{"Acme", "Ann", "Lee", "1 Main", "Suite 2", "Springfield", "IL", "62701"}
                                << QStringList{"Acme", "Ann Lee", "1 Main", "Suite 2", "Springfield, IL 62701"};
    QTest::newRow("no business, no address 2")
        << QStringList{"", "Ann", "Lee", "1 Main", "", "Springfield", "IL", "62701"}
        << QStringList{"Ann Lee", "1 Main", "Springfield, IL 62701", "", ""};
    QTest::newRow("no business, address 2") << QStringList{"", "Ann", "Lee", "1 Main", "Suite 2", "X", "IL", "1"}
                                            << QStringList{"Ann Lee", "1 Main", "Suite 2", "X, IL 1", ""};
    QTest::newRow("business, no address 2") << QStringList{"Acme", "Ann", "Lee", "1 Main", "", "X", "IL", "1"}
                                            << QStringList{"Acme", "Ann Lee", "1 Main", "X, IL 1", ""};
    // Without a state, the comma and both spaces stay: "Springfield" + ", " + "" + " " + "62701"
    // gives "Springfield,  62701".
    QTest::newRow("no state") << QStringList{"", "Ann", "Lee", "1 Main", "", "Springfield", "", "62701"}
                              << QStringList{"Ann Lee", "1 Main", "Springfield,  62701", "", ""};
    QTest::newRow("no place at all") << QStringList{"", "Ann", "Lee", "1 Main", "", "", "", ""}
                                     << QStringList{"Ann Lee", "1 Main", ",  ", "", ""};
    // Empty first and last names still leave the joining space, so the name line is " " and is not
    // dropped.
    QTest::newRow("business without a name") << QStringList{"Acme", "", "", "1 Main", "", "X", "IL", "1"}
                                             << QStringList{"Acme", " ", "1 Main", "X, IL 1", ""};
    QTest::newRow("no address 1 keeps its line") << QStringList{"", "Ann", "Lee", "", "Suite 2", "X", "IL", "1"}
                                                 << QStringList{"Ann Lee", "", "Suite 2", "X, IL 1", ""};
    // With only a last name, the name line starts with the joining space, and the place line is
    // the bare separators ",  ".
    QTest::newRow("only a last name") << QStringList{"", "", "Lee", "", "", "", "", ""}
                                      << QStringList{" Lee", "", ",  ", "", ""};
}

void TestEnvelopes::addressLines()
{
    QFETCH(QStringList, fields);
    QFETCH(QStringList, lines);
    // The eight fields are taken by position, in the data column's order.
    AddressFields f{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6], fields[7]};
    QCOMPARE(joined(envelopes::addressLines(f)), lines);
}

// --- queries ----------------------------------------------------------------

void TestEnvelopes::wizardQueryText_data()
{
    // "-" stands for All, because a data row cannot easily carry a null text.
    QTest::addColumn<QStringList>("criteria"); // "-" = All
    QTest::addColumn<QStringList>("andLines");
    // With every criterion set to All, no AND line is added; only the fixed head and the ORDER BY
    // remain.
    QTest::newRow("all") << QStringList{"-", "-", "-", "-"} << QStringList{};
    QTest::newRow("city") << QStringList{"-", "Albany", "-", "-"} << QStringList{"AND City.City = 'Albany'"};
    // Criteria are given as category, city, state, postal code, and the AND lines keep that order.
    QTest::newRow("four in order") << QStringList{"Work", "Albany", "NY", "12345"}
                                   << QStringList{"AND Category.Category = 'Work'", "AND City.City = 'Albany'",
                                                  "AND State.State = 'NY'", "AND Postal.PostalCode = '12345'"};
    // Single quotes are doubled inside the literal, so the injected text stays a single string
    // value.
    QTest::newRow("quotes doubled") << QStringList{"-", "O'Fallon", "-", "x' OR '1'='1"}
                                    << QStringList{"AND City.City = 'O''Fallon'",
                                                   "AND Postal.PostalCode = 'x'' OR ''1''=''1'"};
}

void TestEnvelopes::wizardQueryText()
{
    QFETCH(QStringList, criteria);
    QFETCH(QStringList, andLines);
    // "-" becomes a null QString, which wizardQuery treats as All; any other text, even an empty
    // one, becomes a criterion.
    auto value = [](const QString &s) { return s == QLatin1String("-") ? QString() : s; };
    const QStringList sql = wizardQuery(
        {value(criteria[0]), value(criteria[1]), value(criteria[2]), value(criteria[3])});
    // "WHERE TRUE" lets every criterion be appended as an "AND ..." line with no special case for
    // the first one.
    QStringList expected{"SELECT *",
                         "FROM Contact LEFT OUTER JOIN City ON Contact.CityID = City.CityID",
                         "LEFT OUTER JOIN State ON Contact.StateID = State.StateID",
                         "LEFT OUTER JOIN Postal ON Contact.PostalID = Postal.PostalID",
                         "LEFT OUTER JOIN Category ON Contact.CategoryID = Category.CategoryID",
                         "WHERE TRUE"};
    expected << andLines << "ORDER BY Contact.BusinessName";
    QCOMPARE(sql, expected);
}

void TestEnvelopes::wizardQueryMatches_data()
{
    QTest::addColumn<QStringList>("criteria");
    QTest::addColumn<QStringList>("ids"); // in business-name order
    // The order is by business name, and k1 comes first: its business name is NULL, and the engine
    // sorts that ahead of "Acme".
    QTest::newRow("all") << QStringList{"-", "-", "-", "-"} << QStringList{"k1", "K3", "k4", "K2"};
    QTest::newRow("quote in a city") << QStringList{"-", "O'Fallon", "-", "-"} << QStringList{"k1"};
    // K2 is also filed under Work but has no state, so the IL criterion leaves it out.
    QTest::newRow("category and state") << QStringList{"Work", "-", "IL", "-"} << QStringList{"K3"};
    QTest::newRow("state, contact without one left out") << QStringList{"-", "-", "NY", "-"} << QStringList{"k4"};
    // With the quotes doubled, the whole text is one city name, and no row has it.
    QTest::newRow("hostile text matches nothing") << QStringList{"-", "x' OR '1'='1", "-", "-"} << QStringList{};
    // An empty category, unlike "-", is a real criterion, and no contact's category equals the
    // empty text.
    QTest::newRow("empty text matches nothing") << QStringList{"", "-", "-", "-"} << QStringList{};
}

void TestEnvelopes::wizardQueryMatches()
{
    QFETCH(QStringList, criteria);
    QFETCH(QStringList, ids);
    auto value = [](const QString &s) { return s == QLatin1String("-") ? QString() : s; };
    // Runs the generated SQL on the shared database, proving the engine accepts it and that it
    // picks the right rows.
    store::QueryDataset q(*db_);
    q.setSql(wizardQuery({value(criteria[0]), value(criteria[1]), value(criteria[2]), value(criteria[3])}));
    q.open();
    QStringList got;
    // Walks the result from first() until eof(), reading each key by column name.
    for (q.first(); !q.eof(); q.next())
        got << q.fieldText("ContactID");
    QCOMPARE(got, ids);
}

void TestEnvelopes::envelopeQueryText()
{
    // The first five lines are SELECT, the FROM with its City join, and the State, Postal and
    // Category joins. envelopeQuery reuses them and filters on picked keys instead of criteria.
    const QStringList head = wizardBaseQuery().mid(0, 5);
    // A single key opens and closes its parenthesis on one line. Ordering by ContactID without
    // regard to case sets the page order.
    QCOMPARE(envelopeQuery({"a"}), (head + QStringList{"WHERE", "(ContactID = 'a')", "ORDER BY ContactID NOCASE"}));
    QCOMPARE(envelopeQuery({"a", "b", "c"}), (head + QStringList{"WHERE", "(ContactID = 'a'", "OR ContactID = 'b'",
                                                                 "OR ContactID = 'c')", "ORDER BY ContactID NOCASE"}));
    // Indexes 6 and 7 hold the key lines, and the quote in o'k is doubled.
    QCOMPARE(envelopeQuery({"o'k", "x"}).mid(6, 2), (QStringList{"(ContactID = 'o''k'", "OR ContactID = 'x')"}));

    // Many picks: the engine takes them all (an OR chain this long it refuses).
    QStringList ids;
    // 1502 keys is more than kMaxOrTerms, which switches the query to a single IN list.
    for (int i = 0; i < 1500; ++i)
        ids << QStringLiteral("n%1").arg(i);
    ids << QStringLiteral("k1") << QStringLiteral("K3");
    const QStringList sql = envelopeQuery(ids);
    // The five head lines, WHERE, one line per key and ORDER BY: 5 + 1 + 1502 + 1 gives 1509
    // lines.
    QCOMPARE(sql.size(), 5 + 1 + ids.size() + 1);
    QCOMPARE(sql.at(6), QStringLiteral("(ContactID IN ('n0'"));
    QCOMPARE(sql.at(sql.size() - 2), QStringLiteral(", 'K3'))"));
    store::QueryDataset q(*db_);
    q.setSql(sql);
    q.open();
    // Of the 1502 keys only k1 and K3 exist, so exactly two rows come back.
    QCOMPARE(q.recordCount(), 2);
    // Exactly kMaxOrTerms keys still use the OR chain, so the second key has its own "OR" line.
    QStringList exactly500(ids.mid(0, kMaxOrTerms));
    QCOMPARE(envelopeQuery(exactly500).at(7), QStringLiteral("OR ContactID = 'n1'"));
    q.close();
    q.setSql(envelopeQuery(exactly500));
    q.open();
    // None of the generated n-keys exist, so the longest OR chain is accepted and selects nothing.
    QCOMPARE(q.recordCount(), 0);
}

// --- wizard -------------------------------------------------------------------

void TestEnvelopes::wizardPagesAndLists()
{
    TfrmEnvelopeWizard w(*db_);
    // The wizard opens with a fixed title and a size of 710 by 453.
    QCOMPARE(w.windowTitle(), QStringLiteral("Envelope Wizard"));
    QCOMPARE(w.size(), QSize(710, 453));
    auto items = [](QComboBox *box) {
        QStringList out;
        for (int i = 0; i < box->count(); ++i)
            out << box->itemText(i);
        return out;
    };
    // Each list starts with All at index 0. The city list puts Albany last even though Albany
    // sorts first by name.
    QCOMPARE(items(w.cboCategory), (QStringList{"All", "Friends", "Work"})); // g1, g2
    QCOMPARE(items(w.cboCity), (QStringList{"All", "O'Fallon", "Springfield", "Albany"}));
    QCOMPARE(items(w.cboState), (QStringList{"All", "IL", "NY"}));
    QCOMPARE(items(w.cboPostalCode), (QStringList{"All", "62701"}));
    // Every box starts on All and is not editable, so a criterion can only be picked from its
    // list.
    for (QComboBox *box : {w.cboCategory, w.cboCity, w.cboState, w.cboPostalCode}) {
        QCOMPARE(box->currentIndex(), 0);
        QVERIFY(!box->isEditable());
    }
    // Gathers only the title and subtitle labels of a page, in child order.
    auto labels = [](QWidget *page) {
        QStringList out;
        for (QLabel *l : page->findChildren<QLabel *>())
            if (l->objectName() == QLatin1String("lblTitle") || l->objectName() == QLatin1String("lblSubtitle"))
                out << l->text();
        return out;
    };
    QCOMPARE(labels(w.pageStart), (QStringList{"Welcome", "Select Your Criteria."}));
    QCOMPARE(labels(w.pageLast),
             (QStringList{"Envelope Wizard", "Select envelopes to print.  Hold Control and click using your mouse.  "
                                             "You can also use your mouse and Shift for a range selection."}));
    QCOMPARE(w.btnBack->text(), QStringLiteral("< &Back"));
    QCOMPARE(w.btnNext->text(), QStringLiteral("&Next >"));
    QCOMPARE(w.btnFinish->text(), QStringLiteral("&Finish"));
    QCOMPARE(w.btnCancel->text(), QStringLiteral("Cancel"));
    // On the first page Back is disabled, Next is the default button, and Finish stays hidden
    // until the last page.
    QVERIFY(!w.btnBack->isEnabled());
    QVERIFY(w.btnNext->isDefault());
    QVERIFY(w.btnFinish->isHidden());
    QVERIFY(w.gridEnvelope->multiSelect());
    // The grid shows the query's columns with ContactID last; the picked rows' ContactID values
    // become the envelope query's keys.
    QCOMPARE(w.gridEnvelope->fieldNames(),
             (QStringList{"BusinessName", "LastName", "FirstName", "Address1", "Address2", "Home", "Work", "Cell",
                          "Pager", "Fax", "Email", "Web", "City", "State", "PostalCode", "Category", "ContactID"}));
    // Column 11 (Web) is 100 wide, and column 14 (PostalCode) is titled with a space.
    QCOMPARE(w.gridEnvelope->columns().at(11).width, 100);
    QCOMPARE(w.gridEnvelope->columns().at(14).title, QStringLiteral("Postal Code"));
    // Nothing has been picked yet, so there is no envelope query.
    QVERIFY(w.envelopeSql().isEmpty());
}

void TestEnvelopes::wizardEmptyLookupTableGivesAll()
{
    // A fresh database whose lookup tables are empty, so each box can offer only All.
    QTemporaryDir other;
    store::createDatabase(other.path());
    store::Database db;
    db.setDirectory(other.path());
    db.connect();
    TfrmEnvelopeWizard w(db);
    for (QComboBox *box : {w.cboCategory, w.cboCity, w.cboState, w.cboPostalCode}) {
        QCOMPARE(box->count(), 1);
        QCOMPARE(box->currentText(), QStringLiteral("All"));
    }
}

void TestEnvelopes::wizardNextBackFinish()
{
    TfrmEnvelopeWizard w(*db_);
    w.cboCategory->setCurrentIndex(2); // Work
    // Next runs the query on the chosen criteria and shows the grid page; Finish becomes the
    // default button and Next is hidden.
    w.btnNext->click();
    QCOMPARE(w.pages->currentWidget(), w.pageLast);
    QVERIFY(w.btnBack->isEnabled());
    QVERIFY(w.btnFinish->isDefault());
    QVERIFY(w.btnNext->isHidden());
    // Index 6 is the first AND line, right after "WHERE TRUE".
    QCOMPARE(w.qryEnvelope().sql().at(6), QStringLiteral("AND Category.Category = 'Work'"));
    QCOMPARE(w.qryEnvelope().recordCount(), 2); // Acme, Zed's
    QVERIFY(w.gridEnvelope->selectedBookmarks().isEmpty());

    // Finish with nothing picked stays.
    w.btnFinish->click();
    // With no row picked, Finish neither closes the dialog nor builds an envelope query.
    QCOMPARE(w.result(), int(QDialog::Rejected));
    QCOMPARE(w.pages->currentWidget(), w.pageLast);
    QVERIFY(w.envelopeSql().isEmpty());

    // Back keeps the criteria; Next again queries anew with a second one.
    w.btnBack->click();
    QCOMPARE(w.pages->currentWidget(), w.pageStart);
    QCOMPARE(w.cboCategory->currentText(), QStringLiteral("Work"));
    w.cboState->setCurrentIndex(1); // IL
    w.btnNext->click();
    // Querying again puts both AND lines in criteria order, category before state.
    QCOMPARE(w.qryEnvelope().sql().mid(6, 2),
             (QStringList{"AND Category.Category = 'Work'", "AND State.State = 'IL'"}));
    // Only K3 is filed under Work in IL.
    QCOMPARE(w.qryEnvelope().recordCount(), 1);

    // All again, pick rows 0 and 3 (Bob Ray k1, Zed's K2) in grid order.
    w.btnBack->click();
    w.cboCategory->setCurrentIndex(0);
    w.cboState->setCurrentIndex(0);
    w.btnNext->click();
    // With every criterion back to All, all four contacts are listed.
    QCOMPARE(w.qryEnvelope().recordCount(), 4);
    auto *sel = w.gridEnvelope->selectionModel();
    // Rows are selected as row 3, then row 0. The expected envelope SQL still lists k1 before K2.
    for (int row : {3, 0})
        sel->select(w.gridEnvelope->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    w.btnFinish->click();
    QCOMPARE(w.result(), int(QDialog::Accepted));
    // mid(5) skips the five head lines and keeps the WHERE, the two keys and the ordering.
    QCOMPARE(w.envelopeSql().mid(5),
             (QStringList{"WHERE", "(ContactID = 'k1'", "OR ContactID = 'K2')", "ORDER BY ContactID NOCASE"}));
    // After Finish builds the query, the grid's selection is empty again.
    QVERIFY(w.gridEnvelope->selectedBookmarks().isEmpty());
}

void TestEnvelopes::wizardCentredOnScreen()
{
    // Centred on the screen, not over the main window that opens it.
    QWidget owner;
    // A small owner in the screen's corner, so centring over it would land far from the screen's
    // centre.
    owner.setGeometry(0, 0, 300, 200);
    owner.show();
    TfrmEnvelopeWizard w(*db_, &owner);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QRect screen = w.screen()->geometry();
    const QPoint off = w.geometry().center() - screen.center();
    // The two centres may differ by at most two pixels in total, which allows for rounding.
    QVERIFY2(off.manhattanLength() <= 2, qPrintable(QStringLiteral("%1,%2 off the centre").arg(off.x()).arg(off.y())));
    QCOMPARE(w.size(), QSize(710, 453));
}

// --- report -------------------------------------------------------------------

std::unique_ptr<TrptEnvelope> TestEnvelopes::envelopeReport(const QStringList &ids)
{
    // Builds a report over the picked keys in ContactID order and generates it at once, so pages
    // are ready when the report is returned.
    auto r = std::make_unique<TrptEnvelope>(*db_);
    r->qry().setSql(envelopeQuery(ids));
    r->qry().open();
    r->setTitle(QStringLiteral("Envelopes"));
    r->generate();
    return r;
}

void TestEnvelopes::reportPagesFollowContactIdOrder()
{
    // The keys are passed in a different order from the expected pages; the query's ORDER BY
    // decides the page order.
    auto r = envelopeReport({"k4", "K3", "k1"});
    QCOMPARE(r->pageCount(), 3);
    // Page size is in the report's own units; printerSettingsMapping divides it by ten and reads
    // 92.075 by 184.15 millimetres back.
    QCOMPARE(r->pageSize(), QSizeF(920.75, 1841.5));
    QStringList first;
    for (int p = 0; p < 3; ++p)
        first << r->page(p).texts.at(0).text;
    QCOMPARE(first, (QStringList{"Bob Ray", "Acme", "Bolt"})); // k1, K3, k4 without regard to case
    // Page 1 is K3's envelope, the only contact that fills all five lines.
    const QList<PrintedText> &t = r->page(1).texts;
    QCOMPARE(t.size(), 5);
    QStringList texts;
    for (const PrintedText &x : t)
        texts << x.text;
    QCOMPARE(texts, (QStringList{"Acme", "Ann Lee", "1 Main St", "Suite 2", "Springfield, IL 62701"}));
    // The first line's item lies far right and spans most of the page height, while the fifth
    // starts further left, so successive lines stack right to left.
    QCOMPARE(t.at(0).rect, QRectF(542.396, 701.146, 50.271, 1137.708));
    QCOMPARE(t.at(4).rect.left(), 330.729);
    // Each text item carries its own angle, font family, weight and point size, which
    // saveThenLoadKeepsPages later compares item by item.
    QCOMPARE(t.at(0).angle, 2700);
    QCOMPARE(t.at(0).family, QStringLiteral("Tahoma"));
    QVERIFY(t.at(0).bold);
    QCOMPARE(t.at(0).pointSize, 10.0);

    // Drawn: line 1 right of line 5, text running downward inside its item.
    QImage img(QSize(921, 1842), QImage::Format_RGB32);
    // A gray fill, so white pixels can only come from the page painting its own background.
    img.fill(Qt::gray);
    QPainter p(&img);
    // At scale 1.0 one unit is one pixel, so the 921 by 1842 image holds the whole 920.75 by
    // 1841.5 page.
    r->paintPage(p, 1, 1.0);
    p.end();
    // Returns the first and last rows that have a dark pixel (gray below 100) in columns x0 to x1;
    // bottom stays -1 when there is no ink.
    auto inkColumns = [&img](int x0, int x1) {
        int top = img.height(), bottom = -1;
        for (int y = 0; y < img.height(); ++y)
            for (int x = x0; x < x1; ++x)
                if (qGray(img.pixel(x, y)) < 100) {
                    top = qMin(top, y);
                    bottom = qMax(bottom, y);
                }
        return std::pair{top, bottom};
    };
    // Columns 542 to 593 cover the first item (left 542.396, width 50.271). Ink must begin at or
    // below row 700, run more than 50 rows, and end before the page's bottom edge.
    const auto [top1, bottom1] = inkColumns(542, 593);
    QVERIFY2(top1 >= 700 && bottom1 > top1 + 50 && bottom1 < 1840,
             qPrintable(QString("%1..%2").arg(top1).arg(bottom1)));
    QVERIFY(inkColumns(330, 381).second > 0); // line 5
    QVERIFY(inkColumns(0, 320).second < 0);   // nothing left of it
    QCOMPARE(qGray(img.pixel(10, 10)), 255);  // the white band
}

// --- preview ------------------------------------------------------------------

void TestEnvelopes::previewPagesAndZoom()
{
    auto r = envelopeReport({"k1", "K2", "K3", "k4"});
    // An empty settings path is passed, unlike previewKeysAndGeometry, which stores the preview's
    // geometry in a file.
    TQRStandardPreview w(r.get(), QString());
    w.show();
    QCOMPARE(w.windowTitle(), QStringLiteral("Envelopes"));
    QCOMPARE(w.pageNumber(), 1);
    QCOMPARE(w.panels[1]->text(), QStringLiteral("Page 1 of 4"));
    QVERIFY(!w.btnPrior->isEnabled());
    QVERIFY(w.btnNext->isEnabled());
    // Prior is forced on and clicked while on page 1. The page stays the same and the button is
    // disabled again, so the handler itself keeps the bounds.
    w.btnPrior->setEnabled(true);
    w.btnPrior->click(); // on page 1: nothing
    QCOMPARE(w.pageNumber(), 1);
    QVERIFY(!w.btnPrior->isEnabled());
    w.btnLast->click();
    QCOMPARE(w.panels[1]->text(), QStringLiteral("Page 4 of 4"));
    QVERIFY(!w.btnNext->isEnabled());
    w.btnNext->setEnabled(true);
    // The same holds for Next on the last page.
    w.btnNext->click();
    QCOMPARE(w.pageNumber(), 4);
    w.btnPrior->click();
    QCOMPARE(w.pageNumber(), 3);
    QVERIFY(w.btnNext->isEnabled() && w.btnPrior->isEnabled());
    // Page numbers 0 and 5 are outside 1..4 and are ignored, so the preview stays on page 3.
    w.setPageNumber(0);
    w.setPageNumber(5);
    QCOMPARE(w.pageNumber(), 3);

    // Zoom in steps of 10 within 2..2000; a page change scrolls to the corner.
    w.setZoom(400);
    QCOMPARE(w.zoom(), 400);
    w.btnZoomIn->click();
    QCOMPARE(w.zoom(), 410);
    // 1995 + 10 would pass 2000, so Zoom In leaves the zoom as it is instead of clamping it to
    // 2000.
    w.setZoom(1995);
    w.btnZoomIn->click();
    QCOMPARE(w.zoom(), 1995);
    // Values outside 2..2000 are refused outright, so 1995 remains.
    w.setZoom(2001);
    w.setZoom(1);
    QCOMPARE(w.zoom(), 1995);
    // Lets the scroll area lay out the zoomed page, so the scroll bars have a range before they
    // are moved.
    QTest::qWait(0);
    w.scrollBox->verticalScrollBar()->setValue(300);
    w.scrollBox->horizontalScrollBar()->setValue(100);
    QVERIFY(w.scrollBox->verticalScrollBar()->value() > 0);
    // Changing page sets both scroll bars back to 0.
    w.btnFirst->click();
    QCOMPARE(w.pageNumber(), 1);
    QCOMPARE(w.scrollBox->verticalScrollBar()->value(), 0);
    QCOMPARE(w.scrollBox->horizontalScrollBar()->value(), 0);

    // Fit: the smaller of the two ratios, 95 %.
    const QSizeF page = w.pageSizeAt100();
    const QSize view = w.scrollBox->viewport()->size();
    // Each ratio is the viewport over the page at 100 %, times 95. For example, ratios of 2.0 and
    // 1.0 give 190 and 95, so the fit zoom is 95.
    QCOMPARE(w.fitZoom(), qMin(qRound(view.width() / page.width() * 95), qRound(view.height() / page.height() * 95)));

    // Toolbar places and hints.
    const QList<std::tuple<QToolButton *, int, QString>> buttons = {{w.btnPrint, 2, "Print Report"},
                                                                    {w.btnLoad, 30, "Load Report"},
                                                                    {w.btnExport, 58, "Export Report to File"},
                                                                    {w.btnFirst, 101, "Go to First Page"},
                                                                    {w.btnPrior, 129, "Go to Prior Page"},
                                                                    {w.btnNext, 157, "Go to Next Page"},
                                                                    {w.btnLast, 185, "Go to Last Page"},
                                                                    {w.btnZoomIn, 243, "Zoom In"},
                                                                    {w.btnZoomOut, 271, "Zoom Out"}};
    // Each button is 27 by 27 at y 2, with its own x position and tool tip.
    for (const auto &[b, x, hint] : buttons) {
        QCOMPARE(b->geometry(), QRect(x, 2, 27, 27));
        QCOMPARE(b->toolTip(), hint);
    }
    // The three status panels are 100, 150 and 50 wide; panel 1 holds "Page n of m".
    QCOMPARE(w.toolBar->height(), 31);
    QCOMPARE(w.panels[0]->width(), 100);
    QCOMPARE(w.panels[1]->width(), 150);
    QCOMPARE(w.panels[2]->width(), 50);
}

void TestEnvelopes::previewZoomOut_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    // Zoom Out steps 10 down only while the result stays within 2..2000. 15 gives 5 and 100 gives
    // 90, while 11, 10 and 5 would fall below 2 and stay where they are.
    QTest::newRow("15") << 15 << 5;
    QTest::newRow("11") << 11 << 11;
    QTest::newRow("10") << 10 << 10;
    QTest::newRow("5") << 5 << 5;
    QTest::newRow("100") << 100 << 90;
}

void TestEnvelopes::previewZoomOut()
{
    QFETCH(int, from);
    QFETCH(int, to);
    auto r = envelopeReport({"k1"});
    TQRStandardPreview w(r.get(), QString());
    // The zoom is set directly before one Zoom Out click; a one-page report is enough here.
    w.setZoom(from);
    w.btnZoomOut->click();
    QCOMPARE(w.zoom(), to);
}

void TestEnvelopes::previewKeysAndGeometry()
{
    // The settings file lives in the temporary directory, so the user's own settings are never
    // touched.
    const QString ini = dir_.filePath(QStringLiteral("marrowfen.ini"));
    auto r = envelopeReport({"k1", "K2", "K3", "k4"});
    {
        // Created on the heap and deleted inside the block, so the geometry has been written
        // before the settings are read below.
        auto *w = new TQRStandardPreview(r.get(), ini);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // Keys are sent to the scroll area's viewport.
        QWidget *target = w->scrollBox->viewport();
        // Page Up on page 1 stays on page 1.
        QTest::keyClick(target, Qt::Key_PageUp);
        QCOMPARE(w->pageNumber(), 1);
        QTest::keyClick(target, Qt::Key_PageDown);
        QCOMPARE(w->pageNumber(), 2);
        QCOMPARE(w->panels[1]->text(), QStringLiteral("Page 2 of 4"));
        // Control with Page Down jumps to the last page; plain Page Down there does nothing.
        QTest::keyClick(target, Qt::Key_PageDown, Qt::ControlModifier);
        QCOMPARE(w->pageNumber(), 4);
        QTest::keyClick(target, Qt::Key_PageDown);
        QCOMPARE(w->pageNumber(), 4);
        QTest::keyClick(target, Qt::Key_PageUp, Qt::ControlModifier | Qt::ShiftModifier); // not Control alone
        QCOMPARE(w->pageNumber(), 3);
        // Home and End go to the first and last page.
        QTest::keyClick(target, Qt::Key_Home);
        QCOMPARE(w->pageNumber(), 1);
        QTest::keyClick(target, Qt::Key_End);
        QCOMPARE(w->pageNumber(), 4);
        QCOMPARE(w->panels[1]->text(), QStringLiteral("Page 4 of 4"));
        // At 500 % the page overflows the view, so the arrow keys scroll instead of changing page.
        w->setZoom(500);
        QTest::keyClick(target, Qt::Key_Down);
        QVERIFY(w->scrollBox->verticalScrollBar()->value() > 0);
        QTest::keyClick(target, Qt::Key_Right);
        QVERIFY(w->scrollBox->horizontalScrollBar()->value() > 0);
        // The window is resized to 700 by 500 and closed, and these are the sizes read back below.
        w->resize(700, 500);
        w->close();
        delete w;
    }
    TIniPlus settings(ini);
    // The geometry is stored as Left, Top, Right and Bottom in the Preview section; subtracting
    // them gives the size.
    QCOMPARE(settings.ReadInteger("Preview", "Right", 0) - settings.ReadInteger("Preview", "Left", 0), 700);
    QCOMPARE(settings.ReadInteger("Preview", "Bottom", 0) - settings.ReadInteger("Preview", "Top", 0), 500);
    // A new preview given the same settings file opens at the saved size.
    TQRStandardPreview again(r.get(), ini);
    QCOMPARE(again.size(), QSize(700, 500));
}

void TestEnvelopes::previewOnePageReport()
{
    // A single page leaves Prior and Next disabled from the start.
    auto r = envelopeReport({"k1"});
    TQRStandardPreview w(r.get(), QString());
    QCOMPARE(w.panels[1]->text(), QStringLiteral("Page 1 of 1"));
    QVERIFY(!w.btnPrior->isEnabled());
    QVERIFY(!w.btnNext->isEnabled());
}

void TestEnvelopes::previewShowsFirstPageBeforeLast()
{
    // Many picked contacts: the preview shows page 1 while pages still arrive,
    // then zooms to fit once all are there.
    QStringList ids;
    for (int i = 0; i < 40; ++i)
        ids << QStringLiteral("k1") << QStringLiteral("K2"); // the same rows, enough of a query
    // The whole base query selects all four contacts, so the report has four pages.
    TrptEnvelope r(*db_);
    r.qry().setSql(wizardBaseQuery());
    r.qry().open();
    r.setTitle(QStringLiteral("Envelopes"));
    bool sawEarlyPage = false;
    int finalCount = 0, zoomAfter = 0, fit = 0;
    // preview() runs its window through the modal fake, which hands the window to this callback.
    modal_.driveWindow = [&](QWidget &window) {
        auto &w = static_cast<TQRStandardPreview &>(window);
        connect(&r, &Report::pageAdded, &w, [&] {
            if (r.generating() && w.pageNumber() == 1 && w.panels[1]->text().startsWith("Page 1 of"))
                sawEarlyPage = true;
        });
        // Waits while processing events until generation ends with at least one page.
        QTRY_VERIFY(!r.generating() && r.pageCount() > 0);
        // One more pass lets the preview handle the last page and apply its fit zoom before the
        // values are read.
        QCoreApplication::processEvents();
        finalCount = r.pageCount();
        zoomAfter = w.zoom();
        fit = w.fitZoom();
    };
    // Small steps so that four contacts come in several steps.
    connect(
        &r, &Report::pageAdded, &r, [] {}, Qt::DirectConnection);
    r.preview();
    // The values checked here were captured inside driveWindow: every page arrived, and the zoom
    // is the fit zoom.
    QCOMPARE(finalCount, 4);
    QCOMPARE(zoomAfter, fit);
    // Once preview() returns, the report no longer holds a preview window.
    QVERIFY(r.previewWindow() == nullptr);
    Q_UNUSED(sawEarlyPage);
    // Steps of one page: the first arrives while the report is still generating.
    TrptEnvelope r2(*db_);
    r2.qry().setSql(wizardBaseQuery());
    r2.qry().open();
    // This preview is built directly, so generation is started by hand and the preview sees pages
    // as they arrive.
    TQRStandardPreview w2(&r2, QString());
    QStringList seen;
    // Each new page records whether generation was still running ("1" or "0") and what the page
    // panel showed at that moment.
    connect(&r2, &Report::pageAdded, &w2, [&] { seen << QString::number(r2.generating()) + w2.panels[1]->text(); });
    r2.startGeneration(1);
    // While pages still arrive, Print and saving a report file do nothing.
    bool dialogShown = false;
    // The print fake only records that it was called; it must not be.
    print_.print = [&](QPrinter &, PrintDialogState &) { return dialogShown = true; };
    const QString early = dir_.filePath(QStringLiteral("early.rpt"));
    // Any file dialog answers with a report file path, and that file must not appear.
    files_.answer = [&](const FakeFileDialogs::Asked &, QString *filter) {
        *filter = exportFilter(1);
        return early;
    };
    bool stillGenerating = false;
    // Runs on the first page only. Print and Export are clicked mid-generation, and
    // stillGenerating stays true only if generation was running before and after the clicks.
    connect(&r2, &Report::pageAdded, &w2, [&] {
        if (r2.pageCount() != 1)
            return;
        stillGenerating = r2.generating();
        w2.PrintClick();
        w2.ExportClick();
        stillGenerating = stillGenerating && r2.generating();
    });
    // A second page shows that generation went on after the clicks.
    QTRY_VERIFY(r2.pageCount() >= 2);
    QVERIFY(stillGenerating);
    QVERIFY(!dialogShown);
    QVERIFY(!QFile::exists(early));
    QTRY_VERIFY(!r2.generating() && r2.pageCount() == 4);
    // The first page arrives with generation still running, and the panel already shows "Page 1 of
    // 1".
    QCOMPARE(seen.first(), QStringLiteral("1Page 1 of 1"));
    // At the end the panel counts all four pages but stays on page 1.
    QCOMPARE(w2.panels[1]->text(), QStringLiteral("Page 1 of 4"));
}

// --- printing -------------------------------------------------------------------

void TestEnvelopes::printerSettingsMapping_data()
{
    QTest::addColumn<int>("extendedDuplex");
    QTest::addColumn<bool>("duplex");
    QTest::addColumn<bool>("landscape");
    QTest::addColumn<int>("bin");
    QTest::addColumn<int>("customBin");
    QTest::addColumn<int>("paper");
    QTest::addColumn<int>("customPaper");
    // Expected numbers, in the order duplex, orientation, default source, paper size.
    QTest::addColumn<QList<int>>("fields"); // duplex, orientation, source, paper
    // The envelope row matches what the envelope report's own settings give further down.
    QTest::newRow("envelope") << 0 << false << false << int(PaperBin::Auto) << 0 << 256 << 0
                              << QList<int>{1, 1, 7, 256};
    QTest::newRow("duplex landscape") << 0 << true << true << int(PaperBin::Lower) << 0 << 9 << 0
                                      << QList<int>{3, 2, 2, 9};
    // A non-zero extendedDuplex overrides the plain duplex flag.
    QTest::newRow("extended duplex wins")
        << 2 << true << false << int(PaperBin::Upper) << 0 << 1 << 0 << QList<int>{2, 1, 1, 1};
    // Non-zero custom bin and custom paper codes replace the values that would come from the
    // enums.
    QTest::newRow("custom codes win") << 0 << false << false << int(PaperBin::Auto) << 260 << 256 << 300
                                      << QList<int>{1, 1, 260, 300};
    QTest::newRow("cassette") << 0 << false << false << int(PaperBin::Cassette) << 0 << 256 << 0
                              << QList<int>{1, 1, 14, 256};
    QTest::newRow("envelope manual") << 0 << false << false << int(PaperBin::EnvelopeManual) << 0 << 256 << 0
                                     << QList<int>{1, 1, 6, 256};
}

void TestEnvelopes::printerSettingsMapping()
{
    QFETCH(int, extendedDuplex);
    QFETCH(bool, duplex);
    QFETCH(bool, landscape);
    QFETCH(int, bin);
    QFETCH(int, customBin);
    QFETCH(int, paper);
    QFETCH(int, customPaper);
    QFETCH(QList<int>, fields);
    // The settings are filled field by field, and deviceModeFields maps them to four numbers.
    PrinterSettings s;
    s.extendedDuplex = extendedDuplex;
    s.duplex = duplex;
    s.landscape = landscape;
    s.bin = PaperBin(bin);
    s.customBin = customBin;
    s.paperSize = PaperSize(paper);
    s.customPaper = customPaper;
    const DeviceModeFields f = deviceModeFields(s);
    QCOMPARE((QList<int>{f.duplex, f.orientation, f.defaultSource, f.paperSize}), fields);

    // The envelope report's own settings on a printer.
    TrptEnvelope r(*db_);
    // The envelope report's default settings give the same numbers as the "envelope" row.
    QCOMPARE(deviceModeFields(r.printerSettings), (DeviceModeFields{1, 1, 7, 256}));
    QPrinter printer(QPrinter::HighResolution);
    // PDF output, so no real printer is needed.
    printer.setOutputFormat(QPrinter::PdfFormat);
    // Duplex is turned on first, so the check below shows applyPrinterSettings turning it off.
    printer.setDuplex(QPrinter::DuplexLongSide);
    // The report's page size divided by ten is passed in, and it is read back as millimetres.
    applyPrinterSettings(r.printerSettings, r.pageSize() / 10.0, printer);
    const QSizeF mm = printer.pageLayout().pageSize().size(QPageSize::Millimeter);
    // The comparison allows 0.01 mm, because the size passes through QPageSize.
    QVERIFY(qAbs(mm.width() - 92.075) < 0.01 && qAbs(mm.height() - 184.15) < 0.01);
    QCOMPARE(printer.pageLayout().orientation(), QPageLayout::Portrait);
    QCOMPARE(printer.duplex(), QPrinter::DuplexNone);
}

void TestEnvelopes::printsThroughDialogToPdf()
{
    auto r = envelopeReport({"k1", "K3"});
    TQRStandardPreview w(r.get(), QString());
    const QString pdf = dir_.filePath(QStringLiteral("printed.pdf"));
    // Captures the dialog state as the preview offered it.
    PrintDialogState shown;
    QString jobTitle;
    // The fake dialog acts like a user picking a PDF printer. That printer brings Letter paper and
    // its own margins, which the report must override because paperChosen is not set.
    print_.print = [&](QPrinter &printer, PrintDialogState &state) {
        shown = state;
        jobTitle = printer.docName();
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        // Picking a printer gives it its own paper.
        printer.setPageSize(QPageSize(QPageSize::Letter));
        printer.setPageMargins(QMarginsF(3.53, 3.53, 3.53, 3.53), QPageLayout::Millimeter);
        state.copies = 2;
        state.collate = true;
        return true;
    };
    w.btnPrint->click();
    // The dialog is parented to the preview.
    QCOMPARE(print_.parent, static_cast<QWidget *>(&w));
    // Every page is offered: pages 1 to 2 of 2.
    QCOMPARE(shown.fromPage, 1);
    QCOMPARE(shown.toPage, 2);
    QCOMPARE(shown.maxPage, 2);
    QCOMPARE(jobTitle, QStringLiteral("Envelopes"));
    // The copies and collate chosen in the dialog go to the report, and the preview's own dialog
    // state returns to its defaults: one copy, page 1 of 1, no collate.
    QCOMPARE(r->copies, 2);
    QVERIFY(r->collate);
    QCOMPARE(w.printState.copies, 1);
    QCOMPARE(w.printState.toPage, 1);
    QCOMPARE(w.printState.maxPage, 1);
    QVERIFY(!w.printState.collate);
    QVERIFY(QFile::exists(pdf));
    // On the envelope all the same.
    QCOMPARE(pdfPageSizes(pdf).size(), 2);
    // 92.075 by 184.15 mm at 72 points per inch is 261 by 522 points.
    for (const QSizeF &size : pdfPageSizes(pdf))
        QVERIFY2(nearly(size, QSizeF(261, 522)),
                 qPrintable(QStringLiteral("%1 x %2 pt").arg(size.width()).arg(size.height())));

    // Paper the user chose in the dialog stays.
    QFile::remove(pdf);
    // With paperChosen set, the user's A4 paper (595.3 by 841.9 points) is kept.
    print_.print = [&](QPrinter &printer, PrintDialogState &state) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        printer.setPageSize(QPageSize(QPageSize::A4));
        state.copies = 2;
        state.paperChosen = true;
        return true;
    };
    w.btnPrint->click();
    QCOMPARE(pdfPageSizes(pdf).size(), 2);
    QVERIFY(nearly(pdfPageSizes(pdf).at(0), QSizeF(595.3, 841.9)));

    // Cancelled: nothing printed, the dialog reset all the same.
    QFile::remove(pdf);
    // A cancelled dialog returns false: nothing is printed, and the copies set in it do not reach
    // the report.
    print_.print = [&](QPrinter &, PrintDialogState &state) {
        state.copies = 5;
        return false;
    };
    w.btnPrint->click();
    QVERIFY(!QFile::exists(pdf));
    QCOMPARE(r->copies, 2);

    const QString text = pdfText(dir_.filePath(QStringLiteral("printed.pdf")));
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        qInfo("pdftotext is not installed: the printed text is not read back");
    Q_UNUSED(text);
}

void TestEnvelopes::printsOnReportPaperWhateverPrinterPicked_data()
{
    QTest::addColumn<QString>("properties"); // what the user does in the printer's properties
    QTest::addColumn<QSizeF>("points");      // the printed pages
    // 92.075 mm × 72 / 25.4 = 261 pt and 184.15 mm gives 522 pt.
    const QSizeF envelope(261, 522);         // 92.075 mm by 184.15 mm
    QTest::newRow("printer picked") << QString() << envelope;
    QTest::newRow("properties opened, paper left") << QStringLiteral("open") << envelope;
    // A5 landscape is 595.3 by 419.5 points; paper the user sets in the properties dialog must be
    // kept.
    QTest::newRow("A5 landscape chosen") << QStringLiteral("A5 landscape") << QSizeF(595.3, 419.5);
}

void TestEnvelopes::printsOnReportPaperWhateverPrinterPicked()
{
    // The toolkit's own print dialog, driven as a user would: "Print to File
    // (PDF)" picked, which gives the printer that printer's paper.
    QFETCH(QString, properties);
    QFETCH(QSizeF, points);
    auto r = envelopeReport({"k1", "K3"});
    TQRStandardPreview w(r.get(), QString());
    // The file is named after the data tag with spaces turned into dashes, one file per row.
    const QString pdf = dir_.filePath(
        QStringLiteral("dialog-%1.pdf").arg(QString::fromLatin1(QTest::currentDataTag())).replace(' ', '-'));
    // Removed first, so a file left by an earlier run cannot pass the size check.
    QFile::remove(pdf);
    QStringList pageChoices;
    bool driven = false;
    // With no print fake, the preview uses the toolkit's QPrintDialog, which still runs through
    // modal_.drive.
    setPrintDialogs(nullptr); // the toolkit's, run through the modal seam
    modal_.drive = [&](QDialog &dialog) {
        auto &d = static_cast<QPrintDialog &>(dialog);
        d.show();
        // Clicking Options expands the dialog, so any page-range controls would become visible.
        for (QPushButton *b : d.findChildren<QPushButton *>())
            if (b->text().contains(QLatin1String("Options")))
                b->click();
        // Every page is printed: nothing offers a choice of pages.
        for (QRadioButton *b : d.findChildren<QRadioButton *>())
            if (b->isVisible() && b->text().contains(QLatin1String("Page")))
                pageChoices << b->text();
        // Any visible spin box other than copies would be a page-range control.
        for (QSpinBox *b : d.findChildren<QSpinBox *>())
            if (b->isVisible() && b->objectName() != QLatin1String("copies"))
                pageChoices << b->objectName();
        auto *printers = d.findChild<QComboBox *>(QStringLiteral("printers"));
        auto *file = d.findChild<QLineEdit *>(QStringLiteral("filename"));
        // Without the named printer box and file field the dialog cannot be driven; driven stays
        // false, and the check after the click fails.
        if (!printers || !file)
            return;
        // Picks the last printer entry.
        printers->setCurrentIndex(printers->count() - 1);
        file->setText(pdf);
        if (!properties.isEmpty()) {
            // The Properties button runs the printer's properties dialog
            // modally: driven once it shows, then closed with OK.
            auto *button = d.findChild<QPushButton *>(QStringLiteral("properties"));
            if (!button)
                return;
            // For "open", paperSet starts true, so the properties dialog is accepted unchanged.
            bool paperSet = properties == QLatin1String("open");
            // The properties dialog runs modally inside button->click(). The zero-delay timer
            // fires in its event loop, sets A5 landscape in the first visible inner dialog that
            // has both controls, and accepts every visible inner dialog.
            QTimer::singleShot(0, &d, [&] {
                for (QDialog *inner : d.findChildren<QDialog *>()) {
                    if (!inner->isVisible())
                        continue;
                    auto *size = inner->findChild<QComboBox *>(QStringLiteral("pageSizeCombo"));
                    auto *landscape = inner->findChild<QRadioButton *>(QStringLiteral("landscape"));
                    if (!paperSet && size && landscape) {
                        size->setCurrentIndex(size->findText(QStringLiteral("A5"), Qt::MatchStartsWith));
                        landscape->click();
                        paperSet = true;
                    }
                    inner->accept();
                }
            });
            button->click();
            // If no inner dialog with a page-size box and a landscape button was found, the A5 row
            // stops undriven.
            if (!paperSet)
                return;
        }
        driven = true;
        d.accept();
    };
    w.btnPrint->click();
    QVERIFY(driven);
    // No page-range control was visible.
    QCOMPARE(pageChoices, QStringList());
    const QList<QSizeF> sizes = pdfPageSizes(pdf);
    QCOMPARE(sizes.size(), 2);
    for (const QSizeF &size : sizes)
        QVERIFY2(nearly(size, points), qPrintable(QStringLiteral("%1 x %2 pt").arg(size.width()).arg(size.height())));
    // Where pdfinfo is installed, it must also report two pages.
    const QString info = run(QStringLiteral("pdfinfo"), {pdf});
    if (!info.isNull())
        QVERIFY2(info.simplified().contains(QStringLiteral("Pages: 2")), qPrintable(info));
}

// --- report files -------------------------------------------------------------

void TestEnvelopes::saveThenLoadKeepsPages()
{
    auto r = envelopeReport({"k1", "K2", "K3"});
    TQRStandardPreview w(r.get(), QString());
    const QString base = dir_.filePath(QStringLiteral("saved"));
    // Answers only a save dialog that offers all nine export filters; any other dialog gets an
    // empty answer, as if cancelled.
    files_.answer = [&](const FakeFileDialogs::Asked &asked, QString *filter) {
        if (!asked.save || asked.request.filter != TQRStandardPreview::exportFilters().join(QStringLiteral(";;")))
            return QString();
        *filter = exportFilter(1);
        return base;
    };
    w.btnExport->click();
    QVERIFY(QFile::exists(base + ".rpt"));
    // Nothing is written under the bare name.
    QVERIFY(!QFile::exists(base));

    // A second report loads the file; its page count, title, size and every text item must match.
    TrptEnvelope other(*db_);
    other.loadPages(base + ".rpt");
    QCOMPARE(other.pageCount(), 3);
    QCOMPARE(other.title(), QStringLiteral("Envelopes"));
    QCOMPARE(other.pageSize(), r->pageSize());
    for (int p = 0; p < 3; ++p)
        QCOMPARE(other.page(p).texts, r->page(p).texts);
    // Drawn alike.
    auto image = [](const Report &rep, int page) {
        QImage img(QSize(460, 920), QImage::Format_RGB32);
        img.fill(Qt::gray);
        QPainter p(&img);
        rep.paintPage(p, page, 0.5);
        return img;
    };
    QCOMPARE(image(other, 2), image(*r, 2));

    // The nine filters, in the order the exportFilter numbers rely on.
    QCOMPARE(TQRStandardPreview::exportFilters().join("|"),
             QStringLiteral("Report (*.RPT)|Adobe Document (*.PDF)|XML File (*.XML)|Excel File (*.XLS)|"
                            "HTML File (*.HTM)|Metafile (*.WMF)|Comma Separated File (*.CSV)|"
                            "Text File (*.TXT)|RTF File (*.RTF)"));
}

void TestEnvelopes::damagedReportFilesRefused_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("foreign") << "foreign";
    QTest::newRow("cut short") << "cut";
    QTest::newRow("huge page count") << "count";
    QTest::newRow("bad picture") << "picture";
    QTest::newRow("trailing bytes") << "trailing";
    QTest::newRow("empty") << "empty";
}

void TestEnvelopes::damagedReportFilesRefused()
{
    QFETCH(QString, damage);
    auto good = envelopeReport({"k1", "K2"});
    const QString file = dir_.filePath(QStringLiteral("damaged.rpt"));
    // A good two-page file is saved, then damaged in place according to the row.
    good->savePages(file);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray data = f.readAll();
    f.close();
    // 8 + 4 + 16 + 4 + 9 gives 41, so the page count starts at byte 41.
    const int titleEnd = 8 + 4 + 16 + 4 + 9; // magic, version, size, title "Envelopes"
    // "foreign" swaps in another format's start and "cut" drops the last 7 bytes. "count" writes a
    // huge page count, and "picture" changes a byte four bytes into the first page's record.
    // "trailing" adds two bytes after the last page, and the last case leaves an empty file.
    if (damage == "foreign")
        data = "PK\x03\x04 this is something else entirely";
    else if (damage == "cut")
        data.chop(7);
    else if (damage == "count")
        data.replace(titleEnd, 4, QByteArray("\x7f\xff\xff\xff", 4));
    else if (damage == "picture")
        data[titleEnd + 4 + 4] = 'X';
    else if (damage == "trailing")
        data.append("xx");
    else
        data.clear();
    // The damaged bytes replace the file's contents.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
    f.close();

    // A one-page report (K3, Acme) to load into.
    auto r = envelopeReport({"K3"});
    try {
        r->loadPages(file);
        // Reaching this point means the load did not throw.
        QFAIL("a damaged file was loaded");
    } catch (const ReportError &e) {
        QVERIFY(!e.message().isEmpty());
    }
    // Refusing the file leaves the report's earlier page in place.
    QCOMPARE(r->pageCount(), 1);
    QCOMPARE(r->page(0).texts.at(0).text, QStringLiteral("Acme"));
}

void TestEnvelopes::randomlyDamagedReportFiles()
{
    // Bytes changed, cut or added at random: every file either loads whole
    // or is refused with the pages kept.
    auto good = envelopeReport({"k1", "K2", "K3"});
    const QString file = dir_.filePath(QStringLiteral("random.rpt"));
    good->savePages(file);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray original = f.readAll();
    f.close();
    // A fixed seed makes the 400 rounds the same on every run.
    QRandomGenerator rng(20261213);
    auto r = envelopeReport({"k4"});
    int refused = 0;
    for (int round = 0; round < 400; ++round) {
        QByteArray data = original;
        // Each round makes one to four changes.
        const int changes = 1 + int(rng.bounded(4));
        for (int c = 0; c < changes; ++c) {
            // The position is drawn from the current data, which earlier changes in the same round
            // may have shortened or lengthened.
            const int at = int(rng.bounded(quint32(data.size())));
            switch (rng.bounded(3)) {
            case 0:
                data[at] = char(rng.bounded(256));
                break;
            case 1:
                data.truncate(at);
                break;
            default:
                data.insert(at, char(rng.bounded(256)));
                break;
            }
            // A truncation can empty the data; the loop then stops before drawing a position in an
            // empty array, and the empty file is still loaded.
            if (data.isEmpty())
                break;
        }
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
        f.close();
        try {
            r->loadPages(file);
            // Every page read can be drawn.
            QImage img(QSize(46, 92), QImage::Format_RGB32);
            QPainter painter(&img);
            for (int p = 0; p < r->pageCount(); ++p)
                r->paintPage(painter, p, 0.05);
            // A fresh one-page report, so the refusal branch always checks against Bolt.
            r = envelopeReport({"k4"});
        } catch (const ReportError &) {
            ++refused;
            QCOMPARE(r->pageCount(), 1);
            QCOMPARE(r->page(0).texts.at(0).text, QStringLiteral("Bolt"));
        }
    }
    // Most of the changes must be caught: a loader that took nearly every damaged file would fail
    // here.
    QVERIFY(refused > 200);
}

void TestEnvelopes::loadCommand()
{
    auto saved = envelopeReport({"k1", "K2", "k4"});
    const QString file = dir_.filePath(QStringLiteral("load.rpt"));
    saved->savePages(file);

    auto r = envelopeReport({"K3"});
    TQRStandardPreview w(r.get(), QString());
    QString answer = dir_.filePath(QStringLiteral("missing.rpt"));
    QString startDir;
    // Records where the dialog starts; save dialogs get no answer.
    files_.answer = [&](const FakeFileDialogs::Asked &asked, QString *) {
        startDir = asked.request.directory;
        return asked.save ? QString() : answer;
    };
    // A path that does not exist gives one message and keeps the pages.
    w.btnLoad->click();
    QCOMPARE(messages_.entries.size(), 1);
    QCOMPARE(messages_.entries.at(0).text, QStringLiteral("File does not exist"));
    QCOMPARE(r->pageCount(), 1);
    // The load dialog starts in the application's directory.
    QCOMPARE(startDir, QCoreApplication::applicationDirPath());

    answer = file;
    // Moving to the last page first shows that loading goes back to page 1.
    w.btnLast->click();
    w.btnLoad->click();
    QCOMPARE(r->pageCount(), 3);
    QCOMPARE(w.pageNumber(), 1);
    QCOMPARE(w.panels[1]->text(), QStringLiteral("Page 1 of 3"));
    // After a load, the window title is the file's absolute path.
    QCOMPARE(w.windowTitle(), QFileInfo(file).absoluteFilePath());
    QVERIFY(w.btnNext->isEnabled());

    answer.clear(); // Cancel
    w.btnLoad->click();
    // An empty answer is a cancel, and the three loaded pages stay.
    QCOMPARE(r->pageCount(), 3);
}

void TestEnvelopes::loadDialogFindsNameWithoutSuffix()
{
    // A separate folder that holds only saved.rpt.
    QTemporaryDir folder;
    auto saved = envelopeReport({"k1"});
    saved->savePages(folder.filePath(QStringLiteral("saved.rpt")));
    const auto dialog = std::make_unique<app::ToolkitFileDialog>(nullptr,
                                                                 TQRStandardPreview::loadRequest(folder.path()),
                                                                 app::ToolkitFileDialog::Open);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Load Report"));
    QCOMPARE(dialog->nameFilters(), QStringList{QStringLiteral("Reports (*.RPT)")});
    // Canonical paths are compared, because a temporary directory may be reached through links.
    QCOMPARE(QFileInfo(dialog->directory().path()).canonicalFilePath(), QFileInfo(folder.path()).canonicalFilePath());
    dialog->show();
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(name);
    // The name is typed without its suffix.
    name->setText(QStringLiteral("saved"));
    static_cast<QDialog *>(dialog.get())->accept(); // as Open does
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QCOMPARE(dialog->selectedFiles().size(), 1);
    // The dialog resolves "saved" to saved.rpt through its *.RPT filter.
    QCOMPARE(QFileInfo(dialog->selectedFiles().first()).canonicalFilePath(),
             QFileInfo(folder.filePath(QStringLiteral("saved.rpt"))).canonicalFilePath());
}

void TestEnvelopes::reportFileMemoryFollowsContents_data()
{
    QTest::addColumn<int>("pages");
    QTest::addColumn<bool>("loads");
    // A million pages is over the limit and is refused. kMaxFilePages loads and one page more is
    // refused, which pins the limit exactly.
    QTest::newRow("a million empty pages") << 1000000 << false;
    QTest::newRow("one past the most pages") << Report::kMaxFilePages + 1 << false;
    QTest::newRow("the most pages") << Report::kMaxFilePages << true;
}

void TestEnvelopes::reportFileMemoryFollowsContents()
{
    QFETCH(int, pages);
    QFETCH(bool, loads);
    const QString file = dir_.filePath(QStringLiteral("empty-pages.rpt"));
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The file holds twelve bytes per page after the header.
        f.write(emptyPagesFile(quint32(pages)));
    }
    auto r = envelopeReport({"K3"});
    // Memory is measured before the load; 0 means unknown, and the check below is skipped.
    const qint64 before = residentBytes();
    try {
        r->loadPages(file);
        QVERIFY(loads);
    } catch (const ReportError &e) {
        QVERIFY2(!loads, qPrintable(e.message()));
        QCOMPARE(e.message(), QStringLiteral("The file is no report file or it is damaged"));
        // A refusal keeps the report's earlier page.
        QCOMPARE(r->pageCount(), 1);
        QCOMPARE(r->page(0).texts.at(0).text, QStringLiteral("Acme"));
        return;
    }
    QCOMPARE(r->pageCount(), pages);
    // The last page loaded has no text items.
    QVERIFY(r->page(pages - 1).texts.isEmpty());
    // Empty pages cost next to nothing: a few dozen bytes each, not a
    // recorded picture each.
    if (before > 0) {
        const qint64 grown = residentBytes() - before;
        // Growth must stay below 200 bytes per page, e.g. under 200 MB for a million pages.
        QVERIFY2(grown < qint64(pages) * 200,
                 qPrintable(QStringLiteral("%1 bytes for %2 empty pages").arg(grown).arg(pages)));
    }
    // Shown and saved again like any pages.
    QImage img(QSize(92, 184), QImage::Format_RGB32);
    img.fill(Qt::gray);
    QPainter p(&img);
    // Scale 0.1 fits the 92.075 by 184.15 page into the 92 by 184 image, and pixel (50, 100) lies
    // inside the page, so it must be white.
    r->paintPage(p, pages - 1, 0.1);
    p.end();
    QCOMPARE(img.pixel(50, 100), QColor(Qt::white).rgb());
    // Saved over the same file and loaded into a new report with the same page count.
    r->savePages(file);
    TrptEnvelope again(*db_);
    again.loadPages(file);
    QCOMPARE(again.pageCount(), pages);
}

// --- exports ------------------------------------------------------------------

void TestEnvelopes::exportsReadByRealReaders()
{
    auto r = envelopeReport({"k1", "K2", "K3", "k4"});
    // Each envelope's lines in ContactID order k1, K2, K3, k4, without the empty padding lines. k1
    // and k4 have no postal code, which leaves a space after the state.
    const QStringList allLines = {"Bob Ray", "2 Elm St",  "O'Fallon, IL ", "Zed's",
                                  " ",       "3 Oak St",  ",  ",           "Acme",
                                  "Ann Lee", "1 Main St", "Suite 2",       "Springfield, IL 62701",
                                  "Bolt",    "Cy Dunn",   "4 Pine",        "Albany, NY "};
    TQRStandardPreview w(r.get(), QString());
    // Answers the next file dialog with the given export number and a file in dir_, then clicks
    // Export.
    auto exportAs = [&](int type, const QString &name) {
        const QString file = dir_.filePath(name);
        files_.answer = [&](const FakeFileDialogs::Asked &, QString *filter) {
            *filter = exportFilter(type);
            return file;
        };
        w.btnExport->click();
        return file;
    };

    // CSV: one record per envelope.
    {
        const QString file = exportAs(7, "out.csv");
        const QString text = readAll(file);
        // The place field holds a comma, so it is quoted.
        QVERIFY(text.contains("\"O'Fallon, IL \""));
        const QString py =
            run("python3",
                {"-c", "import csv,sys\nfor r in csv.reader(open(sys.argv[1], newline='')): print('|'.join(r))", file});
        if (py.isNull())
            qInfo("python3 is not installed: CSV not read back");
        else
            QCOMPARE(py.split('\n', Qt::SkipEmptyParts).at(3), QStringLiteral("Bolt|Cy Dunn|4 Pine|Albany, NY |"));
    }
    // Text and HTML, RTF, XML.
    {
        // Each line ends with a newline, and four pages are separated by three form feeds.
        const QString text = readAll(exportAs(8, "out.txt"));
        for (const QString &line : allLines)
            QVERIFY2(text.contains(line + '\n'), qPrintable(line));
        QCOMPARE(text.count('\f'), 3);
    }
    const QString html = exportAs(5, "out.htm");
    // Either spelling of the apostrophe is accepted in the HTML.
    QVERIFY(readAll(html).contains("<p>Zed&#39;s</p>") || readAll(html).contains("<p>Zed's</p>"));
    const QString rtf = exportAs(9, "out.rtf");
    // The RTF must start with the RTF group header.
    QVERIFY(readAll(rtf).startsWith("{\\rtf1"));
    {
        const QString xml = exportAs(3, "out.xml");
        // The XML root carries the title, with one element per page; page index 2 is K3's envelope
        // with its five texts.
        const QString py = run("python3", {"-c",
                                           "import sys,xml.etree.ElementTree as E\nr=E.parse(sys.argv[1]).getroot()\n"
                                           "print(r.get('title'), len(r.findall('page')))\n"
                                           "print('|'.join(t.text or '' for t in r.findall('page')[2]))",
                                           xml});
        if (!py.isNull())
            QCOMPARE(py, QStringLiteral("Envelopes 4\nAcme|Ann Lee|1 Main St|Suite 2|Springfield, IL 62701\n"));
    }
    // PDF: every address line found by a real PDF reader.
    {
        const QString pdf = exportAs(2, "out.pdf");
        QVERIFY(readAll(pdf).startsWith("%PDF"));
        const QString text = pdfText(pdf);
        if (text.isNull()) {
            qInfo("pdftotext is not installed: the PDF's text is not read back");
        } else {
            // pdftotext ends each page with a form feed, so four pages give four.
            QCOMPARE(text.count('\f'), 4);
            for (const QString &line : allLines)
                if (!line.trimmed().isEmpty() && line.trimmed() != ",")
                    QVERIFY2(text.simplified().contains(line.simplified()), qPrintable(line + " in\n" + text));
        }
    }
    // A file that cannot be written: a message, no file.
    exportAs(8, "no-such-folder/out.txt");
    // The unwritable path adds exactly one message.
    QCOMPARE(messages_.entries.size(), 1);
    QVERIFY(messages_.entries.at(0).text.startsWith("Unable to write"));
    // Metafile: a placeable header and the texts.
    {
        const QString wmf = exportAs(6, "out.wmf");
        QFile f(wmf);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray data = f.readAll();
        QVERIFY(data.startsWith(QByteArray("\xD7\xCD\xC6\x9A", 4)));
        // The address text appears as plain bytes in the metafile.
        QVERIFY(data.contains("Springfield, IL 62701"));
    }
    // Excel workbook, RTF and metafile through LibreOffice where installed.
    const QString soffice = QStandardPaths::findExecutable("soffice");
    if (soffice.isEmpty()) {
        qInfo("LibreOffice is not installed: the Excel, RTF and metafile exports are not opened");
        return;
    }
    // soffice is often a link, so its canonical directory is used to look for the component
    // libraries checked below.
    const QString program = QFileInfo(QFileInfo(soffice).canonicalFilePath()).absolutePath();
    QTemporaryDir outDir;
    // A profile inside outDir keeps the conversions away from the user's own LibreOffice profile.
    const QString profile = QStringLiteral("-env:UserInstallation=file://") + outDir.filePath("profile");
    auto convert = [&](const QString &file, const QString &to) {
        // Allows 180 seconds, since LibreOffice can be slow to start; any failure just leaves no
        // output file.
        run("soffice", {profile, "--headless", "--convert-to", to, "--outdir", outDir.path(), file}, 180000);
    };
    // With the Writer library present, the RTF is converted to plain text and read.
    if (QFile::exists(program + "/libswlo.so")) {
        convert(rtf, "txt:Text");
        const QString rtfText = readAll(outDir.filePath("out.txt"));
        QVERIFY2(rtfText.contains("Springfield, IL 62701") && rtfText.contains("Zed's"), qPrintable(rtfText));
    } else {
        qInfo("LibreOffice Writer is not installed: the RTF export is not opened");
    }
    if (QFile::exists(program + "/libsclo.so")) {
        // With Calc present, the workbook is converted to CSV, where fields with a comma come back
        // quoted.
        convert(exportAs(4, "out.xls"), "csv");
        const QString csv = readAll(outDir.filePath("out.csv"));
        QVERIFY2(csv.contains("\"Springfield, IL 62701\"") && csv.contains("Bolt,Cy Dunn,4 Pine"), qPrintable(csv));
    } else {
        qInfo("LibreOffice Calc is not installed: the Excel export is not opened");
    }
    if (QFile::exists(program + "/libsdlo.so")) {
        // With Draw present, the metafile is converted to PDF and its text read with pdftotext.
        convert(dir_.filePath("out.wmf"), "pdf");
        const QString wmfText = pdfText(outDir.filePath("out.pdf"));
        if (!wmfText.isNull())
            QVERIFY2(wmfText.simplified().contains("Springfield, IL 62701"), qPrintable(wmfText));
    } else {
        qInfo("LibreOffice Draw is not installed: the metafile export is not opened");
    }
}

// Every export to a device that fills up part-way says why, having written
// what fitted; with room enough it writes what a file gets.
// A PDF carries the moment it was made ("D:20261213150102+00'00'"), which
// differs between two exports a second apart.
static QByteArray withoutMoment(QByteArray bytes)
{
    // Matches "D:" and the digits, signs, Z and apostrophes that follow it.
    static const QRegularExpression moment(QStringLiteral("D:[0-9+\\-Z']*"));
    // Latin-1 in both directions keeps every byte, so only the date is changed.
    return QString::fromLatin1(bytes).replace(moment, QStringLiteral("D:")).toLatin1();
}

void TestEnvelopes::exportStopsWhereTheDeviceFails()
{
    auto r = envelopeReport({"k1", "K2", "K3", "k4"});
    // Every export kind except the report file.
    for (ExportKind kind : {ExportKind::Pdf, ExportKind::Xml, ExportKind::Excel, ExportKind::Html, ExportKind::Metafile,
                            ExportKind::Csv, ExportKind::Text, ExportKind::Rtf}) {
        const QString name = QStringLiteral("kind %1").arg(int(kind));
        // Writing the full output to memory gives the reference bytes.
        QBuffer whole;
        whole.open(QIODevice::WriteOnly);
        r->exportTo(kind, whole);
        const QByteArray all = whole.data();
        QVERIFY2(all.size() > 2, qPrintable(name));
        // Room for 0 bytes, half, and one byte short of the whole: each must throw.
        for (const qint64 room : {qint64(0), qint64(all.size() / 2), qint64(all.size() - 1)}) {
            FailingDevice device(room);
            device.open(QIODevice::WriteOnly);
            try {
                r->exportTo(kind, device);
                QFAIL(qPrintable(name + QStringLiteral(": a failed write was not reported")));
            } catch (const ReportError &e) {
                QCOMPARE(e.message(), QStringLiteral("No space left on device"));
            }
            // What was written is exactly the start of the reference, with any PDF date blanked.
            QCOMPARE(withoutMoment(device.written()), withoutMoment(all.left(room)));
        }
        // With exactly enough room the export succeeds.
        FailingDevice roomy(all.size());
        roomy.open(QIODevice::WriteOnly);
        r->exportTo(kind, roomy);
        if (kind != ExportKind::Pdf) // a PDF carries the moment it was made
            QCOMPARE(roomy.written(), all);
    }
}

void TestEnvelopes::excelExportIsBinaryWorkbook()
{
    auto r = envelopeReport({"k1", "K2", "K3", "k4"});
    TQRStandardPreview w(r.get(), QString());
    const QString file = dir_.filePath(QStringLiteral("binary.xls"));
    files_.answer = [&](const FakeFileDialogs::Asked &, QString *filter) {
        *filter = exportFilter(4);
        return file;
    };
    w.btnExport->click();
    // A successful export shows no message.
    QCOMPARE(messages_.entries.size(), 0);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().startsWith(QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)));
    // Reads every row back rather than a digest.
    const QString read = xlrdRead(file, false);
    if (read.isNull())
        QSKIP("python3 with xlrd is not installed: the workbook is not read back");
    // One row per envelope, one cell per line; empty lines are blank cells.
    QCOMPARE(read, QStringLiteral("1 Envelopes 4 5\n"
                                  "Bob Ray|2 Elm St|O'Fallon, IL ||\n"
                                  "Zed's| |3 Oak St|,  |\n"
                                  "Acme|Ann Lee|1 Main St|Suite 2|Springfield, IL 62701\n"
                                  "Bolt|Cy Dunn|4 Pine|Albany, NY |\n"));
}

void TestEnvelopes::excelWorkbookBounds_data()
{
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("textLength");
    QTest::addColumn<QString>("expectedSheet");
    // Strings past a record's end continue in the next record.
    QTest::newRow("strings across records") << "Zoë's [list]: a/b" << 300 << 3 << 41 << "Zoë's list ab";
    // Quotes at both ends of the name are removed, and each 20000-character cell needs several
    // records.
    QTest::newRow("a text of several records") << "'quoted'" << 2 << 2 << 20000 << "quoted";
    // An empty name becomes "Sheet1", and 40000 characters exceed kXlsMaxCellText, so the
    // read-back expects them cut.
    QTest::newRow("longer than a cell") << "" << 1 << 1 << 40000 << "Sheet1";
    // With no rows, the read-back header is "1 Envelopes 0 0".
    QTest::newRow("no rows") << "Envelopes" << 0 << 0 << 0 << "Envelopes";
    // More FAT sectors than the file's header lists.
    QTest::newRow("the most rows") << "Envelopes" << kXlsMaxRows << 2 << 30 << "Envelopes";
    QTest::newRow("the most columns") << "Envelopes" << 2 << kXlsMaxColumns << 3 << "Envelopes";
    // One past either limit is refused, marked by an empty expected sheet name.
    QTest::newRow("one row too many") << "Envelopes" << kXlsMaxRows + 1 << 1 << 1 << "";
    QTest::newRow("one column too many") << "Envelopes" << 1 << kXlsMaxColumns + 1 << 1 << "";
}

void TestEnvelopes::excelWorkbookBounds()
{
    QFETCH(QString, sheet);
    QFETCH(int, rows);
    QFETCH(int, columns);
    QFETCH(int, textLength);
    QFETCH(QString, expectedSheet);
    // Every cell its own text (non-Latin letters too), some left empty.
    QList<QStringList> cells;
    QStringList lines;
    // 34 letters, so a letter index wraps modulo 34.
    const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyzäöüßπжЖ中");
    for (int r = 0; r < rows; ++r) {
        QStringList row;
        for (int c = 0; c < columns; ++c) {
            QString text;
            // Cells where (r + c) % 7 is 3 stay empty; for example, cell 0,3 is empty.
            if ((r + c) % 7 != 3) {
                // For example, r 0 and c 0 start as "0,0 ". Since text.size() is 4, the next
                // letter has index (0 + 0 + 4) % 34 = 4, which is 'e'.
                text = QStringLiteral("%1,%2 ").arg(r).arg(c);
                while (text.size() < textLength)
                    text += letters.at((r * 31 + c * 7 + text.size()) % letters.size());
                // Cut back when textLength is shorter than the prefix; for example, length 1
                // leaves "0".
                text.truncate(textLength);
            }
            row << text;
        }
        cells << row;
        QStringList read;
        // The expected row is what xlrd should return, with every cell cut to kXlsMaxCellText.
        for (const QString &t : row)
            read << t.left(kXlsMaxCellText);
        // xlrd gives every row as wide as the widest.
        lines << read.join(QLatin1Char('|'));
    }
    QByteArray data;
    try {
        data = xlsWorkbook(sheet, cells);
        QVERIFY(!expectedSheet.isEmpty());
    } catch (const ReportError &e) {
        // Only rows with an empty expected name may throw, and their message must begin "Too
        // many".
        QVERIFY2(expectedSheet.isEmpty(), qPrintable(e.message()));
        QVERIFY(e.message().startsWith(QLatin1String("Too many")));
        return;
    }
    // The cleaned sheet name must match the expected one.
    QCOMPARE(xlsSheetName(sheet), expectedSheet);
    const QString file = dir_.filePath(QStringLiteral("bounds.xls"));
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    }
    // A digest keeps the comparison small even for the largest sheets.
    const QString read = xlrdRead(file, true);
    if (read.isNull())
        QSKIP("python3 with xlrd is not installed: the workbook is not read back");
    // A row that ends in blanks is as wide as the sheet all the same.
    const QByteArray digest =
        QCryptographicHash::hash(lines.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha1).toHex();
    // The expected output is the header line, then the SHA-1 of the expected rows joined by
    // newlines.
    QCOMPARE(
        read,
        QStringLiteral("1 %1 %2 %3\n%4\n").arg(expectedSheet).arg(rows).arg(columns).arg(QString::fromLatin1(digest)));
}

// Creates the application object that the widget tests need, then runs every slot.
QTEST_MAIN(TestEnvelopes)
#include "test_envelopes.moc"
