/*
 * Tests the settings file reader and writer TIniPlus, the text-to-number and colour conversions,
 * the font value format, and the registration of the lookalike screen fonts. Almost every test
 * writes raw bytes to one file in a temporary folder with writeText, opens it with TIniPlus, reads
 * or writes through it, and compares the file's bytes afterwards with readText, so byte-exact
 * preservation of untouched lines is what most rows check. init runs before each test function and
 * each data row, so each starts with no settings file at the shared path file_. QtTest runs the
 * slots in the order they are declared, and designFontThatDrawsNothingLeftOut depends on that by
 * running before designFontsRegistered registers the real fonts for the whole process.
 */
#include "support/blankface.h"
#include "util/fontvalue.h"
#include "util/iniplus.h"
#include "util/screenfont.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace fontvalue;

namespace {

// Writes the bytes verbatim, replacing any earlier content. QFile closes on leaving the function,
// so the bytes are on disk before the caller opens a TIniPlus. A failed QVERIFY returns only from
// this helper, so the test is marked failed but the caller runs on.
void writeText(const QString &file, const QByteArray &text)
{
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// Returns an empty array when the path cannot be opened, whether it is missing or a folder, so a
// comparison against expected bytes fails instead of reading stale data.
QByteArray readText(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// text in UTF-16, little- or big-endian, without a byte-order mark
QByteArray utf16(const QString &text, bool bigEndian = false)
{
    // Each QChar is one 16-bit code unit, split into its low and high byte; for example 'A'
    // (0x0041) gives 41 00 little-endian and 00 41 big-endian.
    QByteArray out;
    for (const QChar c : text) {
        const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

// The superuser ignores permission bits, so a test that needs a folder refusing new files must
// lock it another way when this is true.
bool runsAsRoot()
{
    return ::geteuid() == 0;
}

} // namespace

// Data rows, named for what they check, sit in the _data slot paired with each test of the same
// name.
class TestIniPlus : public QObject {
    Q_OBJECT
private slots:
    // Runs before every test function and before every data row.
    void init();

    void reads_data();
    void reads();
    void missingFileGivesDefaultsAndStaysMissing();
    void sectionsAndKeysInFileOrder();

    void writesInPlaceAndKeepsTheRest();
    void writesBooleansAndIntegers();
    void eachWriteReachesTheFileAtOnce();
    void keepsWindowsLineEnds();
    void keepsLinesItDoesNotWrite_data();
    void keepsLinesItDoesNotWrite();
    void newLinesFollowTheFile_data();
    void newLinesFollowTheFile();
    void onlyRegularFilesAreRead_data();
    void onlyRegularFilesAreRead();
    void writesInPlaceWhenNoTemporaryFileCanBeMade();
    void eraseSectionKeepsOthers();
    void deleteKey();
    void unwritableFile_data();
    void unwritableFile();
    void unstorableNamesAndValues_data();
    void unstorableNamesAndValues();

    void textToInt_data();
    void textToInt();
    void colors_data();
    void colors();
    void colorsFromPalette();
    void fontValue_data();
    void fontValue();
    void fontValueOfPixelSizedFont();
    void designFontThatDrawsNothingLeftOut();
    void designFontsRegistered();

private:
    // Removed with all its content when the test object is destroyed at the end of the run.
    QTemporaryDir dir_;
    QString file_;
};

// The folder is checked here because every test depends on it.
void TestIniPlus::init()
{
    QVERIFY(dir_.isValid());
    file_ = dir_.filePath(QStringLiteral("pellamy.ini"));
    // Restores owner read and write first, since unwritableFile leaves the file read-only and
    // removal alone is not enough to reset it; on a missing file the call fails and changes
    // nothing.
    QFile::setPermissions(file_, QFile::ReadOwner | QFile::WriteOwner);
    // Every test starts from no file, so the rows that check defaults or creation see exactly
    // that.
    QFile::remove(file_);
}

// kind: "text", "int" or "bool"; def and expected as text.
void TestIniPlus::reads_data()
{
    // Each row gives the file's bytes, the section and key looked up, the method used, the default
    // passed and the result expected.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("def");
    QTest::addColumn<QString>("expected");

    // Run appears twice so the first occurrence must win, and ";Hidden=1" is a comment line that
    // must not be found as a key.
    const QByteArray general = "[General]\nRun=0\nClose=2\nNoPrompt=yes\nSort=\"City\"= ASC;\"State\"= DESC\n"
                               "Count=$1F\nHex=0x1f\nNeg=-12\nPadded= 42 \nWord=12abc\nEmpty=\nBig=99999999999\n"
                               "All=$FFFFFFFF\nEq=a=b\nRun=1\n;Hidden=1\n";
    // Both section and key match regardless of case; the stored 0 beats the default 1.
    QTest::newRow("section and key in other case") << general << "GENERAL"
                                                   << "run"
                                                   << "bool"
                                                   << "1"
                                                   << "0";
    QTest::newRow("missing key") << general << "General"
                                 << "Minimized"
                                 << "bool"
                                 << "1"
                                 << "1";
    QTest::newRow("missing section") << general << "Main Form"
                                     << "Run"
                                     << "bool"
                                     << "1"
                                     << "1";
    // Any non-zero integer reads as true, not only 1: Close=2 gives true against a default of
    // false.
    QTest::newRow("bool non-zero") << general << "General"
                                   << "Close"
                                   << "bool"
                                   << "0"
                                   << "1";
    QTest::newRow("bool negative") << general << "General"
                                   << "Neg"
                                   << "bool"
                                   << "0"
                                   << "1";
    // A word that is not a number is no boolean at all, so the default comes back in both this row
    // and the next.
    QTest::newRow("bool word, default true") << general << "General"
                                             << "NoPrompt"
                                             << "bool"
                                             << "1"
                                             << "1";
    QTest::newRow("bool word, default false") << general << "General"
                                              << "NoPrompt"
                                              << "bool"
                                              << "0"
                                              << "0";
    // Both "$1F" and "0x1f" are hexadecimal: 1*16 + 15 = 31.
    QTest::newRow("int $ hex") << general << "General"
                               << "Count"
                               << "int"
                               << "7"
                               << "31";
    QTest::newRow("int 0x hex") << general << "General"
                                << "Hex"
                                << "int"
                                << "7"
                                << "31";
    QTest::newRow("int negative") << general << "General"
                                  << "Neg"
                                  << "int"
                                  << "7"
                                  << "-12";
    // Blanks around a number are ignored for integers, while the text row further down keeps them.
    QTest::newRow("int blanks around") << general << "General"
                                       << "Padded"
                                       << "int"
                                       << "7"
                                       << "42";
    QTest::newRow("int garbage") << general << "General"
                                 << "Word"
                                 << "int"
                                 << "7"
                                 << "7";
    QTest::newRow("int empty") << general << "General"
                               << "Empty"
                               << "int"
                               << "7"
                               << "7";
    // 99999999999 does not fit a 32-bit int, so the default comes back rather than a wrapped
    // value.
    QTest::newRow("int too big") << general << "General"
                                 << "Big"
                                 << "int"
                                 << "7"
                                 << "7";
    // Eight hex digits are taken as a 32-bit pattern, so $FFFFFFFF reads as -1.
    QTest::newRow("int 32-bit hex") << general << "General"
                                    << "All"
                                    << "int"
                                    << "7"
                                    << "-1";
    // Only the first '=' splits key from value; the rest of the line, further '=' signs and quotes
    // included, is the value.
    QTest::newRow("text verbatim") << general << "General"
                                   << "Sort"
                                   << "text"
                                   << ""
                                   << "\"City\"= ASC;\"State\"= DESC";
    QTest::newRow("text keeps blanks") << general << "General"
                                       << "Padded"
                                       << "text"
                                       << ""
                                       << " 42 ";
    QTest::newRow("text holding =") << general << "General"
                                    << "Eq"
                                    << "text"
                                    << ""
                                    << "a=b";
    // A key that is present with an empty value gives the empty text, not the default "x".
    QTest::newRow("text empty is not absent") << general << "General"
                                              << "Empty"
                                              << "text"
                                              << "x"
                                              << "";
    QTest::newRow("first of two keys") << general << "General"
                                       << "Run"
                                       << "text"
                                       << ""
                                       << "0";
    // A line starting with ';' is a comment, so no key named ";Hidden" exists.
    QTest::newRow("comment is no key") << general << "General"
                                       << ";Hidden"
                                       << "text"
                                       << "none"
                                       << "none";

    // Loose=1 stands before any section header; the section is written "[ Other ]" with blanks;
    // and "[general]" repeats General in other case with a different value.
    const QByteArray sections = "Loose=1\n[General]\nTitleSort=0\n[ Other ]\nTitleSort=5\n[general]\nTitleSort=9\n";
    // The first of two sections with the same name in different case is the one read: 0, not 9.
    QTest::newRow("General is a section like others") << sections << "General"
                                                      << "TitleSort"
                                                      << "int"
                                                      << "7"
                                                      << "0";
    QTest::newRow("section name trimmed") << sections << "other"
                                          << "TitleSort"
                                          << "int"
                                          << "7"
                                          << "5";
    // A key above every header belongs to no section, not even one named by an empty string.
    QTest::newRow("key before any section") << sections << ""
                                            << "Loose"
                                            << "int"
                                            << "7"
                                            << "7";
    // The key is trimmed around '=' but the value keeps its blanks; the carriage return of CRLF is
    // not part of the value.
    QTest::newRow("spaces around = and CRLF") << QByteArray("[A]\r\n Key = v \r\n") << "a"
                                              << "KEY"
                                              << "text"
                                              << ""
                                              << " v ";
    // The byte order mark is skipped, and the rest is decoded as UTF-8.
    QTest::newRow("UTF-8 with BOM") << QByteArray("\xEF\xBB\xBF[A]\nFace=Caf\xC3\xA9\n") << "A"
                                    << "Face"
                                    << "text"
                                    << ""
                                    << "Café";
    // A byte that is not valid UTF-8 makes the line decode as a single-byte encoding.
    QTest::newRow("Latin-1 file") << QByteArray("[A]\nFace=Caf\xE9\n") << "A"
                                  << "Face"
                                  << "text"
                                  << ""
                                  << "Café";
    // Bytes that are control codes in Latin-1 decode with the Windows-1252 meanings shown in the
    // expected text.
    QTest::newRow("Windows-1252 file") << QByteArray("[A]\nFace=\x80 \x93x\x94\n") << "A"
                                       << "Face"
                                       << "text"
                                       << ""
                                       << "\u20AC \u201Cx\u201D";
    // Encoding is judged line by line: the Latin-1 line above does not stop the UTF-8 line from
    // decoding as UTF-8.
    QTest::newRow("one line not UTF-8 leaves the others") << QByteArray("[A]\nOld=Caf\xE9\nFace=Caf\xC3\xA9\n") << "A"
                                                          << "Face"
                                                          << "text"
                                                          << ""
                                                          << "Café";
    // A lone carriage return also ends a line, so section B and its key are found.
    QTest::newRow("carriage returns only") << QByteArray("[A]\rX=1\r[B]\rKey=v\r") << "B"
                                           << "Key"
                                           << "text"
                                           << ""
                                           << "v";
    // UTF-16 is recognised with either byte order mark, and also without one in the two rows
    // after.
    QTest::newRow("UTF-16LE with BOM") << QByteArray("\xFF\xFE") + utf16("[A]\r\nFace=Caf\u00E9 \u20AC\r\n") << "A"
                                       << "Face"
                                       << "text"
                                       << ""
                                       << "Caf\u00E9 \u20AC";
    QTest::newRow("UTF-16BE with BOM") << QByteArray("\xFE\xFF") + utf16("[A]\nFace=Caf\u00E9\n", true) << "A"
                                       << "Face"
                                       << "text"
                                       << ""
                                       << "Café";
    QTest::newRow("UTF-16LE without BOM") << utf16("[A]\r\nRun=0\r\n") << "a"
                                          << "RUN"
                                          << "bool"
                                          << "1"
                                          << "0";
    QTest::newRow("UTF-16BE without BOM") << utf16("[A]\nX=\u4E00\u4E01\nRun=0\n", true) << "A"
                                          << "Run"
                                          << "bool"
                                          << "1"
                                          << "0";
}

// def and expected are text for all kinds: toInt for integers, and "1" meaning true for booleans.
void TestIniPlus::reads()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, kind);
    QFETCH(QString, def);
    QFETCH(QString, expected);
    writeText(file_, content);
    // Constructed const, so every read method used here must be callable on a const object.
    const TIniPlus ini(file_);
    if (kind == QLatin1String("text"))
        QCOMPARE(ini.ReadString(section, key, def), expected);
    else if (kind == QLatin1String("int"))
        QCOMPARE(ini.ReadInteger(section, key, def.toInt()), expected.toInt());
    else
        QCOMPARE(ini.ReadBool(section, key, def == QLatin1String("1")), expected == QLatin1String("1"));
}

// Reading a missing file gives the defaults, reports no sections or keys, and must never create
// the file.
void TestIniPlus::missingFileGivesDefaultsAndStaysMissing()
{
    const TIniPlus ini(file_);
    QCOMPARE(ini.ReadString("General", "Sort", "none"), QStringLiteral("none"));
    QCOMPARE(ini.ReadBool("General", "Run", true), true);
    QCOMPARE(ini.ReadInteger("Main Form", "Left", -3), -3);
    QVERIFY(!ini.ValueExists("General", "Run"));
    QVERIFY(!ini.SectionExists("General"));
    QVERIFY(ini.ReadSection("General").isEmpty());
    QFont font = BuiltInGridFont();
    Color color = clWindowText;
    // Nothing is stored, so the font and colour passed in must come out unchanged, as the written
    // form in the next line shows.
    ini.ReadFont("General", "Grid Font", font, color);
    // The font value is face, point size, four style flags and colour, separated by commas.
    QCOMPARE(FontToString(font, color), QStringLiteral("Tahoma,9,0000,clWindowText"));
    QVERIFY(!QFile::exists(file_));
}

void TestIniPlus::sectionsAndKeysInFileOrder()
{
    // "lastname=99" repeats LastName in other case, and "; note" is a comment between keys.
    writeText(file_, "[Contact Grid]\nLastName=15;;Last;;F\n; note\nFirstName=10;;First;;F\nlastname=99\n"
                     "City=12;;City;;T;;Address\n[Empty]\n[Other]\nX=1\n");
    const TIniPlus ini(file_);
    // Keys come in file order with their first spelling; the duplicate in other case and the
    // comment are left out.
    QCOMPARE(ini.ReadSection("contact grid"), (QStringList{"LastName", "FirstName", "City"}));
    const auto values = ini.ReadSectionValues("Contact Grid");
    QCOMPARE(values.size(), 3);
    // Each value is the whole text after the first '=', double semicolons included.
    QCOMPARE(values[0], (QPair<QString, QString>{"LastName", "15;;Last;;F"}));
    QCOMPARE(values[2], (QPair<QString, QString>{"City", "12;;City;;T;;Address"}));
    // A header with no keys still counts as an existing, empty section.
    QVERIFY(ini.SectionExists("EMPTY"));
    QVERIFY(ini.ReadSection("Empty").isEmpty());
    QVERIFY(!ini.SectionExists("Missing"));
    QVERIFY(ini.ValueExists("OTHER", "x"));
}

void TestIniPlus::writesInPlaceAndKeepsTheRest()
{
    // The file carries comments, a blank line and a key written with blanks around '=' that the
    // write must handle.
    writeText(file_, "; Pellamy settings\n[General]\nrun = 1\n; fonts below\nSort=x\n\n[Main Form]\nLeft=5\n");
    // Group read is set so the rewrite can be checked to keep permissions it did not create
    // itself.
    const auto perms = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup;
    QVERIFY(QFile::setPermissions(file_, perms));
    TIniPlus ini(file_);
    ini.WriteString("GENERAL", "RUN", "0");                 // existing key: replaced where it stands, its spelling kept
    ini.WriteString("general", "Close", "1");               // new key: behind the section's last key
    ini.WriteString("Contact Grid", "City", "12;;City;;F"); // new section: at the end
    // Only the run line changes, losing its blanks around '='; Close goes after Sort and before
    // the blank line; the new section gets a blank line in front of it.
    QCOMPARE(readText(file_), QByteArray("; Pellamy settings\n[General]\nrun=0\n; fonts below\nSort=x\nClose=1\n\n"
                                         "[Main Form]\nLeft=5\n\n[Contact Grid]\nCity=12;;City;;F\n"));
    // The User bits describe whoever runs the test rather than the file's stored bits, so they are
    // masked out and only the owner and group bits are compared.
    QCOMPARE(QFile::permissions(file_) & ~(QFile::ReadUser | QFile::WriteUser),
             perms & ~(QFile::ReadUser | QFile::WriteUser));
}

void TestIniPlus::writesBooleansAndIntegers()
{
    // The file does not exist yet; the first write creates it.
    TIniPlus ini(file_);
    ini.WriteBool("General", "Run", true);
    ini.WriteBool("General", "Close", false);
    ini.WriteInteger("Main Form", "Left", -8);
    ini.WriteInteger("Main Form", "Right", 2147483647);
    // Sections written into a new file are separated by one blank line, and each line ends in a
    // bare line feed.
    QCOMPARE(readText(file_), QByteArray("[General]\nRun=1\nClose=0\n\n[Main Form]\nLeft=-8\nRight=2147483647\n"));
    // The same object reads back its own write straight from the file.
    QCOMPARE(ini.ReadInteger("Main Form", "Left", 0), -8);
}

void TestIniPlus::eachWriteReachesTheFileAtOnce()
{
    // A second TIniPlus opened just after a write sees the new value, so nothing is held back
    // until later.
    TIniPlus writer(file_);
    writer.WriteString("General", "Sort", "a");
    QCOMPARE(TIniPlus(file_).ReadString("General", "Sort", ""), QStringLiteral("a"));
    // A change made by someone else between two writes is kept.
    writeText(file_, readText(file_) + "Other=1\n");
    // This write must reread the file, or the Other line appended outside this object would be
    // lost.
    writer.WriteString("General", "Sort", "b");
    QCOMPARE(readText(file_), QByteArray("[General]\nSort=b\nOther=1\n"));
}

void TestIniPlus::keepsWindowsLineEnds()
{
    // A file with CRLF line ends gets a new line ending in CRLF too.
    writeText(file_, "[General]\r\nRun=1\r\n");
    TIniPlus(file_).WriteBool("General", "Close", false);
    QCOMPARE(readText(file_), QByteArray("[General]\r\nRun=1\r\nClose=0\r\n"));
}

// Each row writes "Run" as 0 into section General; every other line keeps
// its bytes, and a written line takes the file's encoding and line end.
void TestIniPlus::keepsLinesItDoesNotWrite_data()
{
    // Each row gives the file's bytes before and after writing Run.
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QString>("face"); // what "Face" in General reads afterwards

    // The Latin-1 Old line keeps its single byte even though the file is otherwise UTF-8.
    QTest::newRow("one line not UTF-8") << QByteArray("[General]\nFace=Caf\xC3\xA9\nOld=Caf\xE9\nRun=1\n")
                                        << QByteArray("[General]\nFace=Caf\xC3\xA9\nOld=Caf\xE9\nRun=0\n") << "Café";
    QTest::newRow("stray bytes in a comment")
        << QByteArray("; \xFF\xFE\x80\n[General]\nFace=\xE2\x82\xAC\n")
        << QByteArray("; \xFF\xFE\x80\n[General]\nFace=\xE2\x82\xAC\nRun=0\n") << "\u20AC";
    QTest::newRow("UTF-8 with BOM") << QByteArray("\xEF\xBB\xBF[General]\nFace=\xC3\xA9\n")
                                    << QByteArray("\xEF\xBB\xBF[General]\nFace=\xC3\xA9\nRun=0\n") << "é";
    // A zero byte or two is damage, not UTF-16: the text around it stays readable.
    QTest::newRow("stray zero bytes") << QByteArray("; note\0x\0\r\n[General]\r\nFace=f\r\nRun=1\r\n", 37)
                                      << QByteArray("; note\0x\0\r\n[General]\r\nFace=f\r\nRun=0\r\n", 37) << "f";
    QTest::newRow("Windows-1252 file gets a new line alike")
        << QByteArray("[General]\nFace=Caf\xE9\n") << QByteArray("[General]\nFace=Caf\xE9\nRun=0\n") << "Café";
    // The replaced Run line keeps its own CRLF, the header keeps its lone CR, and the last line
    // stays without a line end.
    QTest::newRow("mixed line ends") << QByteArray("[Other]\r\nA=1\n[General]\rRun=1\r\nFace=x")
                                     << QByteArray("[Other]\r\nA=1\n[General]\rRun=0\r\nFace=x") << "x";
    // With lone carriage returns as line ends, the blank line and the new section's lines all end
    // in CR.
    QTest::newRow("carriage returns only, new section")
        << QByteArray("[Other]\rA=\xE9\r") << QByteArray("[Other]\rA=\xE9\r\r[General]\rRun=0\r") << "none";
    // A last line without a line end gets one before the new key is appended after it.
    QTest::newRow("no line end at the end")
        << QByteArray("[General]\nFace=f") << QByteArray("[General]\nFace=f\nRun=0\n") << "f";
    // The comment holds characters outside Latin-1, so the UTF-16 rows cannot fall back to a
    // single-byte reading.
    const QString text = QStringLiteral("; caf\u00E9 \u4E00\r\n[General]\r\nFace=\u20AC\r\nRun=1\r\n");
    const QString written = QStringLiteral("; caf\u00E9 \u4E00\r\n[General]\r\nFace=\u20AC\r\nRun=0\r\n");
    QTest::newRow("UTF-16LE with BOM") << QByteArray("\xFF\xFE") + utf16(text)
                                       << QByteArray("\xFF\xFE") + utf16(written) << "\u20AC";
    QTest::newRow("UTF-16BE with BOM") << QByteArray("\xFE\xFF") + utf16(text, true)
                                       << QByteArray("\xFE\xFF") + utf16(written, true) << "\u20AC";
    QTest::newRow("UTF-16LE without BOM") << utf16(text) << utf16(written) << "\u20AC";
    QTest::newRow("UTF-16BE without BOM") << utf16(text, true) << utf16(written, true) << "\u20AC";
    // UTF-16 without a byte order mark, where the write adds a whole new section in the same
    // encoding.
    QTest::newRow("UTF-16, new section") << utf16("[Other]\nA=\u00E9\n")
                                         << utf16("[Other]\nA=\u00E9\n\n[General]\nRun=0\n") << "none";
}

// After the write, the same object reads both the written key and an untouched one from the
// rewritten file.
void TestIniPlus::keepsLinesItDoesNotWrite()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(QString, face);
    writeText(file_, before);
    TIniPlus ini(file_);
    ini.WriteBool("General", "Run", false);
    QCOMPARE(readText(file_), after);
    QCOMPARE(ini.ReadString("General", "Face", "none"), face);
    QCOMPARE(ini.ReadString("General", "Run", ""), QStringLiteral("0"));
}

// The written value's byte form depends on the lines already in the file.
void TestIniPlus::newLinesFollowTheFile_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("line"); // the line written, as bytes
    // In a Windows-1252 file a value that fits in it is written in it, one byte per character.
    QTest::newRow("Windows-1252 file") << QByteArray("[General]\nOld=Caf\xE9\n") << "Caf\u00E9 \u20AC"
                                       << QByteArray("Face=Caf\xE9 \x80\n");
    // A character beyond Windows-1252 makes the line UTF-8 instead, even in such a file.
    QTest::newRow("Windows-1252 file, text beyond it")
        << QByteArray("[General]\nOld=Caf\xE9\n") << "\u4E00" << QByteArray("Face=\xE4\xB8\x80\n");
    QTest::newRow("UTF-8 file") << QByteArray("[General]\nOld=Caf\xC3\xA9\n") << "Caf\u00E9"
                                << QByteArray("Face=Caf\xC3\xA9\n");
    // One UTF-8 line in the file is enough for new lines to be UTF-8.
    QTest::newRow("mixed file") << QByteArray("[General]\nOld=Caf\xE9\nNew=\xC3\xA9\n") << "Caf\u00E9"
                                << QByteArray("Face=Caf\xC3\xA9\n");
    // A file of plain ASCII gives no hint, and the new line is UTF-8.
    QTest::newRow("ASCII file") << QByteArray("[General]\nOld=x\n") << "Caf\u00E9" << QByteArray("Face=Caf\xC3\xA9\n");
}

// General is the last section, so the new line lands at the end and the expected file is the old
// bytes plus that line.
void TestIniPlus::newLinesFollowTheFile()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, value);
    QFETCH(QByteArray, line);
    writeText(file_, before);
    TIniPlus ini(file_);
    ini.WriteString("General", "Face", value);
    // Comparing bytes checks the encoding chosen, and reading back checks it decodes to the same
    // text.
    QCOMPARE(readText(file_), before + line);
    QCOMPARE(ini.ReadString("General", "Face", ""), value);
}

// Each row puts something other than an ordinary small file at the settings path.
void TestIniPlus::onlyRegularFilesAreRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("pipe") << "pipe";
    QTest::newRow("folder") << "folder";
    QTest::newRow("larger than any settings file") << "large";
}

// Anything but a regular file of sane size reads as missing - at once, not
// waiting for a writer or reading without end - and cannot be written.
void TestIniPlus::onlyRegularFilesAreRead()
{
    // A FIFO with no writer would block a plain open, so reading it must not wait; a folder named
    // like the file, and a file too large for settings, must also read as missing.
    QFETCH(QString, kind);
    if (kind == QLatin1String("pipe")) {
        QCOMPARE(::mkfifo(QFile::encodeName(file_).constData(), 0600), 0);
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir(dir_.path()).mkdir(QStringLiteral("pellamy.ini")));
    } else {
        writeText(file_, "[General]\nRun=0\n");
        QFile f(file_);
        QVERIFY(f.resize(64 * 1024 * 1024)); // sparse: takes no room on the disk
    }
    // Mode and size of the path, taken before and after, show whether the failed write touched it.
    const auto stat = [this] {
        struct stat st = {};
        ::stat(QFile::encodeName(file_).constData(), &st);
        return std::make_pair(st.st_mode, qint64(st.st_size));
    };
    const auto was = stat();
    TIniPlus ini(file_);
    // Reads must give the default even where the large file begins with a valid General section.
    QCOMPARE(ini.ReadBool("General", "Run", true), true);
    QVERIFY(!ini.SectionExists("General"));
    // QFAIL is reached only if no exception comes, and then the test fails with that message.
    try {
        ini.WriteBool("General", "Run", true);
        QFAIL("the write did not fail");
    } catch (const IniWriteError &e) {
        QCOMPARE(e.message(), QStringLiteral("Unable to write to ") + file_);
    }
    // The path's type and size are as they were, so the write neither replaced nor truncated it.
    QVERIFY(stat() == was);
    // QDir::System makes the FIFO show up; exactly one entry means no temporary file was left
    // beside the path.
    QVERIFY(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size() == 1);
    // The folder must go before the next row, because removing a file path does not remove a
    // folder.
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir(dir_.path()).rmdir(QStringLiteral("pellamy.ini")));
    QFile::remove(file_);

    // A device reads as missing as well.
    if (QFileInfo::exists(QStringLiteral("/dev/zero")))
        QCOMPARE(TIniPlus(QStringLiteral("/dev/zero")).ReadString("General", "Run", "none"), QStringLiteral("none"));
}

// When the folder takes no new files, each write rewrites the settings file itself.
void TestIniPlus::writesInPlaceWhenNoTemporaryFileCanBeMade()
{
    // A folder that takes no new files: for the superuser only an immutable
    // folder is such, for others one without write permission.
    const QString folder = dir_.filePath(QStringLiteral("locked"));
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("locked")));
    const QString file = folder + QStringLiteral("/pellamy.ini");
    writeText(file, "; kept\n[General]\nRun=1\n");
    // Undoes the lock even when the test fails or skips, so the temporary folder can be deleted
    // afterwards.
    auto unlock = qScopeGuard([&] {
        if (runsAsRoot())
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), folder});
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    // chattr may be missing or the file system may not support the attribute; then the test is
    // skipped rather than failed.
    if (runsAsRoot()) {
        if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), folder}) != 0)
            QSKIP("the folder cannot be made immutable here (chattr)");
    } else {
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    }
    // Opening a probe file for writing is the direct check that the lock holds.
    QFile probe(folder + QStringLiteral("/probe"));
    if (probe.open(QIODevice::WriteOnly))
        QSKIP("the folder still takes new files");

    TIniPlus ini(file);
    ini.WriteBool("General", "Run", false);
    ini.WriteString("Main Form", "Left", "5");
    // Both the changed key and the new section reached the file although no file could be created
    // beside it.
    QCOMPARE(readText(file), QByteArray("; kept\n[General]\nRun=0\n\n[Main Form]\nLeft=5\n"));
    ini.EraseSection("Main Form"); // shorter than before
    // The new text is shorter than the old, so the file must end where the new text ends with no
    // old bytes left behind it.
    QCOMPARE(readText(file), QByteArray("; kept\n[General]\nRun=0\n\n"));
    // Hidden files are listed too, so any leftover temporary file would show here.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"pellamy.ini"});
}

// The file repeats Contact Grid in lower case, and one section holds a comment between its keys.
void TestIniPlus::eraseSectionKeepsOthers()
{
    const QByteArray before = "[General]\nRun=1\n\n[Contact Grid]\nCity=1\n; layout\nState=2\n\n"
                              "[Main Form]\nLeft=5\n[contact grid]\nZip=3\n";
    writeText(file_, before);
    TIniPlus ini(file_);
    ini.EraseSection("Missing");
    // Erasing a section that does not exist leaves the bytes untouched.
    QCOMPARE(readText(file_), before);
    // Every section of that name in any case goes, comment lines included.
    ini.EraseSection("CONTACT GRID");
    QCOMPARE(readText(file_), QByteArray("[General]\nRun=1\n\n[Main Form]\nLeft=5\n"));
    QVERIFY(!ini.SectionExists("Contact Grid"));
    // Erasing and writing again does not pile up blank lines.
    for (int i = 0; i < 2; ++i) {
        ini.WriteString("Contact Grid", "City", "1");
        ini.EraseSection("Contact Grid");
    }
    ini.WriteString("Contact Grid", "City", "1");
    QCOMPARE(readText(file_), QByteArray("[General]\nRun=1\n\n[Main Form]\nLeft=5\n\n[Contact Grid]\nCity=1\n"));

    // The lines left keep their bytes, whatever their encoding.
    writeText(file_, "[Other]\r\nA=Caf\xE9\r\n[General]\nRun=1\n[Last]\rB=\xC3\xA9");
    ini.EraseSection("General");
    QCOMPARE(readText(file_), QByteArray("[Other]\r\nA=Caf\xE9\r\n[Last]\rB=\xC3\xA9"));
}

void TestIniPlus::deleteKey()
{
    writeText(file_, "[General]\nRun=1\nSort=x\n");
    TIniPlus ini(file_);
    // Key and section match regardless of case; deleting a missing key changes nothing.
    ini.DeleteKey("general", "SORT");
    ini.DeleteKey("General", "Missing");
    QCOMPARE(readText(file_), QByteArray("[General]\nRun=1\n"));
}

void TestIniPlus::unwritableFile_data()
{
    // Each row sets a path that cannot be written, either the file being read-only or its folder
    // missing.
    QTest::addColumn<bool>("readOnly"); // else: its folder does not exist
    QTest::newRow("read-only file") << true;
    QTest::newRow("missing folder") << false;
}

void TestIniPlus::unwritableFile()
{
    QFETCH(bool, readOnly);
    const QString file = readOnly ? file_ : dir_.filePath(QStringLiteral("gone/pellamy.ini"));
    TIniPlus ini(file);
    // The file is created by a first write and only then made read-only, so the failing write
    // follows a working one.
    if (readOnly) {
        ini.WriteString("General", "AutoRun", "1");
        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadUser));
    }
    try {
        ini.WriteBool("General", "Minimized", false);
        QFAIL("the write did not fail");
    } catch (const IniWriteError &e) {
        // The message names the exact path given to the constructor.
        QCOMPARE(e.message(), QStringLiteral("Unable to write to ") + file);
    }
    // Integer writes fail the same way as boolean ones.
    QVERIFY_THROWS_EXCEPTION(IniWriteError, ini.WriteInteger("Main Form", "Left", 1));
    if (readOnly) {
        QVERIFY_THROWS_EXCEPTION(IniWriteError, ini.EraseSection("General"));
        // The value written before the file became read-only still reads back, and the failed
        // write left no trace.
        QCOMPARE(ini.ReadString("General", "AutoRun", ""), QStringLiteral("1"));
        QVERIFY(!ini.ValueExists("General", "Minimized"));
    } else {
        // The failed writes neither created the missing folder nor the file.
        QVERIFY(!QFile::exists(file));
    }
}

// Each row holds a name or value that the line format cannot store.
void TestIniPlus::unstorableNamesAndValues_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    // Written as it is, this value would start a new Main Form section with a Left key of its own.
    QTest::newRow("line break in value") << "General"
                                         << "Sort"
                                         << "x\n[Main Form]\nLeft=0";
    QTest::newRow("carriage return in value") << "General"
                                              << "Sort"
                                              << "x\ry";
    QTest::newRow("= in key") << "General"
                              << "a=b"
                              << "1";
    QTest::newRow("empty key") << "General"
                               << " "
                               << "1";
    QTest::newRow("comment key") << "General"
                                 << ";x"
                                 << "1";
    // A ']' would end the section header before its real end.
    QTest::newRow("] in section") << "Gen]eral"
                                  << "Run"
                                  << "1";
    QTest::newRow("line break in section") << "A\nB"
                                           << "Run"
                                           << "1";
}

void TestIniPlus::unstorableNamesAndValues()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    writeText(file_, "[General]\nRun=1\n");
    // The check comes before anything is written: the exception is thrown and the file keeps its
    // bytes.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, TIniPlus(file_).WriteString(section, key, value));
    QCOMPARE(readText(file_), QByteArray("[General]\nRun=1\n"));
}

// ok says whether the text is a valid int, and value is the result when it is.
void TestIniPlus::textToInt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");
    QTest::newRow("decimal") << "847" << true << 847;
    QTest::newRow("plus") << "+3" << true << 3;
    // The lowest 32-bit int, written as the bit pattern 0x80000000 turned to int.
    QTest::newRow("min int") << "-2147483648" << true << int(0x80000000u);
    QTest::newRow("below min int") << "-2147483649" << false << 0;
    QTest::newRow("above max int") << "2147483648" << false << 0;
    QTest::newRow("$ hex mixed case") << "$aB" << true << 171;
    QTest::newRow("negative hex") << "-$10" << true << -16;
    QTest::newRow("0X hex") << "0X10" << true << 16;
    // Nine hex digits are too many, while eight, as in $FFFFFFFF, are accepted.
    QTest::newRow("hex too long") << "$100000000" << false << 0;
    // Hex digits need a $ or 0x prefix; "1F" alone is no number.
    QTest::newRow("hex digit in decimal") << "1F" << false << 0;
    QTest::newRow("bare $") << "$" << false << 0;
    QTest::newRow("bare sign") << "-" << false << 0;
    QTest::newRow("inner blank") << "1 2" << false << 0;
    QTest::newRow("fraction") << "1.5" << false << 0;
    // Only ASCII digits count, not other Unicode digits.
    QTest::newRow("arabic-indic digit") << QString(QChar(0x0661)) << false << 0;
}

// got starts at 12345 so a failed conversion can be seen to leave it untouched.
void TestIniPlus::textToInt()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, value);
    int got = 12345;
    QCOMPARE(TextToInt(text, got), ok);
    QCOMPARE(got, ok ? value : 12345);
}

// Each row gives the stored text, the colour value it reads as, and the text it is written back
// as.
void TestIniPlus::colors_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("value");
    QTest::addColumn<QString>("written");
    // clRed is 0x000000FF, so red sits in the lowest byte.
    QTest::newRow("clRed") << "clRed" << 0x000000FFu << "clRed";
    QTest::newRow("name in other case") << "CLMONEYGREEN" << rgb(192, 220, 192) << "clMoneyGreen";
    QTest::newRow("clMedGray") << "clMedGray" << rgb(160, 160, 164) << "clMedGray";
    QTest::newRow("clCream") << "clCream" << rgb(255, 251, 240) << "clCream";
    QTest::newRow("clNone") << "clNone" << 0x1FFFFFFFu << "clNone";
    QTest::newRow("clDefault") << "clDefault" << 0x20000000u << "clDefault";
    QTest::newRow("clScrollBar") << "clScrollBar" << 0xFF000000u << "clScrollBar";
    QTest::newRow("clInfoBk") << "clInfoBk" << 0xFF000018u << "clInfoBk";
    QTest::newRow("clHotLight") << "clHotLight" << 0xFF00001Au << "clHotLight";
    QTest::newRow("clMenuBar") << "clMenuBar" << 0xFF00001Eu << "clMenuBar";
    // A value that has a name is written by its name, whatever form it was read in.
    QTest::newRow("$ form of a name") << "$00FF0000" << 0x00FF0000u << "clBlue";
    // 13616833 is 193 + 198*256 + 207*65536, red in the low byte; it has no name and is written as
    // $ followed by eight upper-case hex digits.
    QTest::newRow("decimal") << "13616833" << rgb(193, 198, 207) << "$00CFC6C1";
    // -16777208 as a 32-bit pattern is 0xFF000008, which is written as clWindowText.
    QTest::newRow("negative decimal system colour") << "-16777208" << 0xFF000008u << "clWindowText";
    // Lower-case hex is accepted; 0xFF000019 has no name here and goes back as upper-case hex.
    QTest::newRow("no name, lower-case hex") << "$ff000019" << 0xFF000019u << "$FF000019";
}

void TestIniPlus::colors()
{
    QFETCH(QString, text);
    QFETCH(quint32, value);
    QFETCH(QString, written);
    Color c = 0;
    QVERIFY(StringToColor(text, c));
    QCOMPARE(c, value);
    QCOMPARE(ColorToString(c), written);
    Color untouched = 7;
    // An unknown name fails and leaves the target as it was.
    QVERIFY(!StringToColor(QStringLiteral("clBogus"), untouched));
    QCOMPARE(untouched, Color(7));
}

// The palette roles are set to distinct colours so each mapping below can be told apart.
void TestIniPlus::colorsFromPalette()
{
    QPalette p;
    p.setColor(QPalette::WindowText, QColor(1, 2, 3));
    p.setColor(QPalette::Base, QColor(4, 5, 6));
    p.setColor(QPalette::Button, QColor(7, 8, 9));
    p.setColor(QPalette::Highlight, QColor(10, 11, 12));
    QCOMPARE(ToQColor(clWindowText, p), QColor(1, 2, 3));
    QCOMPARE(ToQColor(clWindow, p), QColor(4, 5, 6));
    QCOMPARE(ToQColor(clBtnFace, p), QColor(7, 8, 9));
    // The system colour with number 13 takes the Highlight role.
    QCOMPARE(ToQColor(systemColor(13), p), QColor(10, 11, 12));
    QCOMPARE(ToQColor(rgb(193, 198, 207), p), QColor(193, 198, 207));
    // clNone comes out fully transparent, while clDefault and the unnamed system colour 25 give an
    // invalid QColor.
    QCOMPARE(ToQColor(clNone, p).alpha(), 0);
    QVERIFY(!ToQColor(clDefault, p).isValid());
    QVERIFY(!ToQColor(systemColor(25), p).isValid());
}

// The built-in grid font is read over; absent means the key is not written.
void TestIniPlus::fontValue_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("styles"); // BIUS as the font has them afterwards
    QTest::addColumn<quint32>("color");
    QTest::addColumn<QString>("written"); // the font value written back

    const QString builtIn = QStringLiteral("Tahoma,9,0000,clWindowText");
    // A row whose stored text is rejected as a whole: the built-in font and colour stay as they
    // were.
    auto unchanged = [&](const char *name, const QString &stored) {
        QTest::newRow(name) << stored << "Tahoma" << 9 << "0000" << quint32(clWindowText) << builtIn;
    };
    QTest::newRow("bold red") << "Arial,10,1000,clRed"
                              << "Arial" << 10 << "1000" << 0xFFu << "Arial,10,1000,clRed";
    unchanged("no style field", "Arial,10,clRed");
    unchanged("size not a number", "Arial,x,0000,clRed");
    QTest::newRow("$ colour written as name") << "Arial,10,0000,$000000FF"
                                              << "Arial" << 10 << "0000" << 0xFFu << "Arial,10,0000,clRed";
    unchanged("built-in round trip", builtIn);
    unchanged("absent", QString());
    unchanged("empty text", "");
    QTest::newRow("empty face") << ",8,0000,clBlack"
                                << "" << 8 << "0000" << 0u << ",8,0000,clBlack";
    // Only the character '1' turns a style on: "x1y1" gives italic and strike-out.
    QTest::newRow("style chars other than 1") << "Arial,10,x1y1,clRed"
                                              << "Arial" << 10 << "0101" << 0xFFu << "Arial,10,0101,clRed";
    QTest::newRow("style 2 is off") << "Arial,10,2222,clRed"
                                    << "Arial" << 10 << "0000" << 0xFFu << "Arial,10,0000,clRed";
    QTest::newRow("all styles") << "MS Sans Serif,8,1111,clNavy"
                                << "MS Sans Serif" << 8 << "1111" << quint32(rgb(0, 0, 128))
                                << "MS Sans Serif,8,1111,clNavy";
    // The style field must have exactly four characters, one each for bold, italic, underline and
    // strike-out.
    unchanged("style of three", "Arial,10,100,clRed");
    unchanged("style of five", "Arial,10,10000,clRed");
    unchanged("no colour", "Arial,10,0000,");
    unchanged("unknown colour name", "Arial,10,0000,clBogus");
    // Sizes from 1 to 1638 are accepted, as the rows for the largest and smallest size show.
    unchanged("size zero", "Arial,0,0000,clRed");
    unchanged("size negative", "Arial,-9,0000,clRed");
    unchanged("size too large", "Arial,1639,0000,clRed");
    unchanged("size 100000", "Arial,100000,0000,clRed");
    unchanged("size of the largest integer", "Arial,2147483647,0000,clRed");
    QTest::newRow("largest size") << "Arial,1638,0000,clRed"
                                  << "Arial" << 1638 << "0000" << 0xFFu << "Arial,1638,0000,clRed";
    QTest::newRow("smallest size") << "Arial,1,0000,clRed"
                                   << "Arial" << 1 << "0000" << 0xFFu << "Arial,1,0000,clRed";
    QTest::newRow("colour decimal") << "Arial,10,0000,255"
                                    << "Arial" << 10 << "0000" << 0xFFu << "Arial,10,0000,clRed";
    QTest::newRow("colour without name") << "Arial,10,0000,13616833"
                                         << "Arial" << 10 << "0000" << quint32(rgb(193, 198, 207))
                                         << "Arial,10,0000,$00CFC6C1";
    QTest::newRow("colour name in other case") << "Arial,10,0000,CLRED"
                                               << "Arial" << 10 << "0000" << 0xFFu << "Arial,10,0000,clRed";
    // $C is 12 in hex, and style 0010 sets underline only.
    QTest::newRow("size in hex") << "Arial,$C,0010,clBtnFace"
                                 << "Arial" << 12 << "0010" << quint32(clBtnFace) << "Arial,12,0010,clBtnFace";
}

// A null stored text leaves the key unwritten, unlike the empty text, which is written.
void TestIniPlus::fontValue()
{
    QFETCH(QString, stored);
    QFETCH(QString, family);
    QFETCH(int, size);
    QFETCH(QString, styles);
    QFETCH(quint32, color);
    QFETCH(QString, written);

    TIniPlus ini(file_);
    if (!stored.isNull())
        ini.WriteString("General", "Grid Font", stored);
    // The starting values are the built-in grid font and its colour, which rejected values must
    // leave in place.
    QFont font = BuiltInGridFont();
    Color c = BuiltInGridFontColor;
    ini.ReadFont("General", "Grid Font", font, c);
    QCOMPARE(font.family(), family);
    QCOMPARE(font.pointSize(), size);
    // Gives the four styles as digits in the same BIUS order as the stored style field.
    const QString got = QString::number(font.bold()) + QString::number(font.italic()) +
                        QString::number(font.underline()) + QString::number(font.strikeOut());
    QCOMPARE(got, styles);
    QCOMPARE(c, Color(color));
    // Writing under another key and reading back as text checks the font's written form.
    ini.WriteFont("General", "Title Font", font, c);
    QCOMPARE(ini.ReadString("General", "Title Font", ""), written);
}

// 12 pixels come out as 9 points, three quarters of the pixel size, so a font with no point size
// still writes a usable value.
void TestIniPlus::fontValueOfPixelSizedFont()
{
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(12);
    QCOMPARE(FontToString(f, clBlack), QStringLiteral("Tahoma,9,0000,clBlack"));
}

// Runs before the real lookalikes are registered in this process.
void TestIniPlus::designFontThatDrawsNothingLeftOut()
{
    const QString wine = QStringLiteral("/usr/share/wine/fonts");
    // Without the Tahoma file or the blank font's source there is nothing to register, so the test
    // is skipped.
    if (!QFile::exists(wine + QStringLiteral("/tahoma.ttf")) || !QFile::exists(blankface::kSource))
        QSKIP("the lookalike fonts are not installed");
    // Kept until the process ends: registered files must stay readable.
    static QTemporaryDir fonts;
    // Writes the blank face under the file name of MS Sans Serif, so it would claim that family if
    // registered.
    const QString blank = blankface::write(fonts.path(), QStringLiteral("ms_sans_serif.ttf"));
    QVERIFY(!blank.isEmpty());
    QVERIFY(QFile::copy(wine + QStringLiteral("/tahoma.ttf"), fonts.filePath(QStringLiteral("tahoma.ttf"))));
    // fileDraws is false for a face with no ink, a missing file, and a file that is no font.
    QVERIFY(!screenfont::fileDraws(blank));
    QVERIFY(screenfont::fileDraws(fonts.filePath(QStringLiteral("tahoma.ttf"))));
    QVERIFY(!screenfont::fileDraws(fonts.filePath(QStringLiteral("missing.ttf"))));
    QVERIFY(!screenfont::fileDraws(file_)); // not a font at all

    // Only Tahoma goes in; MS Sans Serif then draws as Tahoma, with ink.
    QCOMPARE(registerDesignFonts(fonts.path()), 1);
    // The blank file was not registered, so its family does not exist.
    QVERIFY(!QFontDatabase::families().contains(QStringLiteral("MS Sans Serif")));
    QFont ms(QStringLiteral("MS Sans Serif"));
    ms.setPointSize(8);
    // The requested family resolves to Tahoma, which draws with ink.
    QCOMPARE(QFontInfo(ms).family(), QStringLiteral("Tahoma"));
    QVERIFY(screenfont::draws(ms));
}

// Darkness summed over a line of sample text set in `font`.
static qint64 inkOf(const QFont &font)
{
    // Black text on a white 400 by 60 image, 4 pixels in from the left and centred vertically.
    QImage image(400, 60, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(image.rect().adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Met Anna about the spring order"));
    }
    qint64 ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink += 255 - qGray(image.pixel(x, y));
    return ink;
}

void TestIniPlus::designFontsRegistered()
{
    // The temporary folder holds no font files, so nothing is registered.
    QCOMPARE(registerDesignFonts(dir_.path()), 0); // none of the files there
    const QString wine = QStringLiteral("/usr/share/wine/fonts");
    if (!QFile::exists(wine + QStringLiteral("/tahoma.ttf")))
        QSKIP("the lookalike fonts are not installed");
    // Tahoma, MS Sans Serif, and Tahoma Bold where its strokes are heavier
    // than the regular face's (Wine's has the regular strokes on wider
    // advances: it is left out, and the regular face is emboldened).
    const int registered = registerDesignFonts(wine);
    // The count is 2 or 3 depending on whether the bold file is taken.
    QVERIFY2(registered == 2 || registered == 3, qPrintable(QString::number(registered)));
    QCOMPARE(QFontInfo(BuiltInGridFont()).family(), QStringLiteral("Tahoma"));
    QFont bold = BuiltInGridFont();
    bold.setBold(true);
    // The font asked to be bold must resolve to a bold face, whether a real one or the regular one
    // emboldened.
    QVERIFY(QFontInfo(bold).bold());
    QVERIFY(QFontDatabase::families().contains(QStringLiteral("MS Sans Serif")));

    // Bold text in the lookalike must look bold: at the sizes notes and the
    // grid use, its strokes leave clearly more ink than the regular face's.
    for (int points : {8, 9, 10, 12}) {
        QFont regular = BuiltInGridFont();
        regular.setPointSize(points);
        QFont heavy = regular;
        heavy.setBold(true);
        // qMax keeps the division defined should the regular face leave no ink; a ratio above 1.15
        // means at least 15 percent more ink in bold.
        const double ratio = double(inkOf(heavy)) / double(qMax(1, inkOf(regular)));
        QVERIFY2(ratio > 1.15, qPrintable(QStringLiteral("%1 pt: bold ink %2 of regular").arg(points).arg(ratio)));
    }
}

// Supplies main, which creates the application object that the font and painting calls need before
// running the slots.
QTEST_MAIN(TestIniPlus)
#include "test_iniplus.moc"
