// The note body's rich text: what the writer gives and the reader takes,
// rich text written by other programs, and damaged or hostile input.
#include "richtext/rtf.h"
#include "support/notestesting.h"

#include <QTextDocument>
#include <QTextBlock>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QtTest>

using namespace editing;
using notestesting::describe;

// Most checks compare describe() output, one string per paragraph of the form
// alignment:[text|flags][...], so a failure shows which run differs.
class TestRtf : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void storedForm();
    void pairsAroundChunkEdges();
    void libreOfficeSample();
    void richEditSample();
    void codePages_data();
    void codePages();
    void damagedInput_data();
    void damagedInput();
    void mutatedSamplesNeverFail();
    void libreOfficeReadsOurs();
};

namespace {

QString fixture(const char *name)
{
    // Each byte of the file becomes one character through Latin-1, so bytes above 0x7F reach the
    // reader as single characters; a file that is missing gives an empty string, which callers
    // check.
    QFile f(QStringLiteral(NOTES_DATA_DIR) + QLatin1String(name));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(f.readAll());
}

QTextDocument *newDocument(QObject *parent)
{
    // A fixed default font and size keep the writer's output and describe() independent of the
    // system font; parent owns and deletes the document.
    auto *doc = new QTextDocument(parent);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPointSize(9);
    doc->setDefaultFont(f);
    return doc;
}

// A builder: paragraphs of runs.
struct Run {
    QString text;
    // When set, it edits a fresh QTextCharFormat for this run; when empty, the run keeps the
    // default format.
    std::function<void(QTextCharFormat &)> format;
};
using Paragraph = QPair<Qt::Alignment, QList<Run>>;

// The first paragraph reuses the document's existing empty block by setting its format, and each
// later one opens a new block, so n paragraphs give exactly n blocks; an empty run list gives an
// empty paragraph.
void build(QTextDocument *doc, const QList<Paragraph> &paragraphs)
{
    QTextCursor c(doc);
    bool first = true;
    for (const Paragraph &p : paragraphs) {
        QTextBlockFormat bf;
        bf.setAlignment(p.first);
        if (first)
            c.setBlockFormat(bf);
        else
            c.insertBlock(bf);
        first = false;
        for (const Run &r : p.second) {
            QTextCharFormat f;
            if (r.format)
                r.format(f);
            c.insertText(r.text, f);
        }
    }
}

QString textOf(const QString &rtf)
{
    // Each call uses a throwaway document with Qt's default font, so only the text matters here.
    QTextDocument doc;
    fromRtf(rtf, &doc);
    // The raw text keeps no-break spaces; paragraphs as line ends.
    return doc.toRawText().replace(QChar::ParagraphSeparator, u'\n');
}

} // namespace

// Lets QList<Paragraph> serve as the column type for addColumn and QFETCH.
Q_DECLARE_METATYPE(QList<Paragraph>)

void TestRtf::roundTrip_data()
{
    QTest::addColumn<QList<Paragraph>>("paragraphs");
    const auto plain = [](const char *t) { return Run{QString::fromUtf8(t), {}}; };
    QTest::newRow("plain") << QList<Paragraph>{{Qt::AlignLeft, {plain("Hello, world")}}};
    QTest::newRow("alignments") << QList<Paragraph>{{Qt::AlignLeft, {plain("left")}},
                                                    {Qt::AlignHCenter, {plain("centre")}},
                                                    {Qt::AlignRight, {plain("right")}},
                                                    {Qt::AlignJustify, {plain("justified text")}}};
    // Each of the four styles alone, then all four together on one run.
    QTest::newRow("styles") << QList<Paragraph>{
        {Qt::AlignLeft,
         {plain("a "), Run{"bold", [](QTextCharFormat &f) { f.setFontWeight(QFont::Bold); }}, plain(" "),
          Run{"italic", [](QTextCharFormat &f) { f.setFontItalic(true); }}, plain(" "),
          Run{"under", [](QTextCharFormat &f) { f.setFontUnderline(true); }}, plain(" "),
          Run{"struck", [](QTextCharFormat &f) { f.setFontStrikeOut(true); }}, Run{"all", [](QTextCharFormat &f) {
                                                                                       f.setFontWeight(QFont::Bold);
                                                                                       f.setFontItalic(true);
                                                                                       f.setFontUnderline(true);
                                                                                       f.setFontStrikeOut(true);
                                                                                   }}}}};
    // A second font and size, a colour, the same colour coming back after another one, and 10.5
    // points, which is 21 in the half-point sizes that rich text uses.
    QTest::newRow("fonts and colours") << QList<Paragraph>{
        {Qt::AlignLeft,
         {Run{"serif 14",
              [](QTextCharFormat &f) {
                  f.setFontFamilies({QStringLiteral("DejaVu Serif")});
                  f.setFontPointSize(14);
              }},
          Run{"red", [](QTextCharFormat &f) { f.setForeground(QColor(255, 0, 0)); }},
          Run{"teal 10.5",
              [](QTextCharFormat &f) {
                  f.setForeground(QColor(0, 128, 128));
                  f.setFontPointSize(10.5);
              }},
          Run{"red again", [](QTextCharFormat &f) { f.setForeground(QColor(255, 0, 0)); }}}}};
    // The address holds &, braces and a backslash, which rich text gives a meaning of their own;
    // the link spans two runs with different formats.
    QTest::newRow("link") << QList<Paragraph>{
        {Qt::AlignLeft,
         {plain("see "),
          Run{"the site",
              [](QTextCharFormat &f) {
                  f.setAnchor(true);
                  f.setAnchorHref(QStringLiteral("https://example.org/a?b=c&d={e}\\f"));
                  f.setForeground(QColor(0, 0, 255));
                  f.setFontUnderline(true);
              }},
          Run{"bold part",
              [](QTextCharFormat &f) {
                  f.setAnchor(true);
                  f.setAnchorHref(QStringLiteral("https://example.org/a?b=c&d={e}\\f"));
                  f.setFontWeight(QFont::Bold);
              }},
          plain(" now")}}};
    // Multi-byte UTF-8 text, including a four-byte sequence (two UTF-16 units), all of which must
    // leave the ASCII-only writer escaped and come back whole.
    QTest::newRow("characters beyond ASCII")
        << QList<Paragraph>{{Qt::AlignLeft,
                             {plain("caf\xc3\xa9 \xe2\x82\xac 5 \xd0\x9f\xd1\x80\xd0\xb8 \xe4\xbd\xa0\xe5\xa5\xbd "
                                    "\xf0\x9f\x98\x80 \xc2\xa0\xc3\xbf")}}};
    QTest::newRow("characters the format uses") << QList<Paragraph>{
        {Qt::AlignLeft, {plain("back\\slash {braces} tab\there"), Run{QStringLiteral("line\u2028break"), {}}}}};
    // Empty paragraphs at the start and end, the last one centred, so an alignment has to survive
    // with no text to carry it.
    QTest::newRow("empty paragraphs") << QList<Paragraph>{
        {Qt::AlignLeft, {}}, {Qt::AlignLeft, {plain("middle")}}, {Qt::AlignLeft, {}}, {Qt::AlignHCenter, {}}};
}

void TestRtf::roundTrip()
{
    QFETCH(QList<Paragraph>, paragraphs);
    QTextDocument *doc = newDocument(this);
    build(doc, paragraphs);
    const QString rtf = toRtf(*doc);
    // The writer's output is pure ASCII, so every other character has to be written as an escape.
    for (QChar c : rtf)
        QVERIFY2(c.unicode() < 0x80, qPrintable(rtf));
    QVERIFY(isRtf(rtf));
    QTextDocument *back = newDocument(this);
    fromRtf(rtf, back);
    QCOMPARE(describe(*back), describe(*doc));
    // Written again, the same text.
    QCOMPARE(toRtf(*back), rtf);
}

// The reader hands text to the document in pieces of a few thousand
// characters; a character beyond the basic plane (two UTF-16 units) standing
// at any place around a piece's edge comes back whole, written by us as \u
// pairs or standing as it is in the input, in plain and in bold text.
void TestRtf::pairsAroundChunkEdges()
{
    const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80");
    const QString clef = QString::fromUtf8("\xf0\x9d\x84\x9e");
    // The prefix grows from 4080 to 4110 characters, moving each pair across every position around
    // the 4096 mark used below; with 4095 a's, for example, the first pair sits at units 4095 and
    // 4096.
    for (int before = 4080; before <= 4110; ++before) {
        for (const bool bold : {false, true}) {
            // Pairs stand right after the prefix, two back to back, one after a single b, and one
            // closing the text after a second prefix.
            const QString text = QString(before, u'a') + emoji + clef + u'b' + emoji + QString(before, u'c') + emoji;
            QTextDocument doc;
            QTextCursor c(&doc);
            QTextCharFormat f;
            if (bold)
                f.setFontWeight(QFont::Bold);
            c.insertText(text, f);
            const QString rtf = toRtf(doc);
            QTextDocument back;
            fromRtf(rtf, &back);
            QCOMPARE(back.toPlainText(), text);
            QCOMPARE(describe(back, false), describe(doc, false));
            // Written again, the same text.
            QCOMPARE(toRtf(back), rtf);
        }
        // Unescaped input: the pair stands in the rich text itself, so the reader has to keep its
        // halves together across the edge.
        const QString raw = QString(before, u'a') + emoji + QString(before, u'b');
        QCOMPARE(textOf(QStringLiteral("{\\rtf1 ") + raw + u'}'), raw);
    }
    // A lone half of a pair, at a piece's edge or elsewhere, is no character.
    QCOMPARE(textOf(QStringLiteral("{\\rtf1 ") + QString(4096, u'a') + QStringLiteral("\\u-10179?}")),
             QString(4096, u'a') + QChar(QChar::ReplacementCharacter));
    QCOMPARE(textOf(QStringLiteral("{\\rtf1 a\\u-10179?\\par b\\u-8704?}")), QStringLiteral("a\uFFFD\nb\uFFFD"));
}

void TestRtf::storedForm()
{
    QTextDocument doc;
    // Text that is no rich text is shown as it is, braces and all.
    setStoredText(&doc, QStringLiteral("Plain {not rtf} \\b text"));
    QCOMPARE(doc.toPlainText(), QStringLiteral("Plain {not rtf} \\b text"));
    // Loading stored text is not an edit, so the document stays unmodified.
    QVERIFY(!doc.isModified());
    // Spaces and a line end before the header still leave the text recognised as rich text.
    setStoredText(&doc, QStringLiteral("  \r\n{\\rtf1\\ansi {\\b bold}}"));
    QCOMPARE(doc.toPlainText(), QStringLiteral("bold"));
    QCOMPARE(describe(doc, false), QStringList{QStringLiteral("left:[bold|B]")});
    setStoredText(&doc, QString());
    QCOMPARE(doc.toPlainText(), QString());
    // An empty document is stored as nothing, anything else as rich text.
    QCOMPARE(storedText(doc), QString());
    doc.setPlainText(QStringLiteral("x"));
    QVERIFY(storedText(doc).startsWith(QLatin1String("{\\rtf1")));
}

void TestRtf::libreOfficeSample()
{
    const QString rtf = fixture("libreoffice_sample.rtf");
    QVERIFY(!rtf.isEmpty());
    QTextDocument doc;
    fromRtf(rtf, &doc);
    const QStringList d = describe(doc, false);
    QCOMPARE(d.size(), 4);
    QCOMPARE(d[0], QStringLiteral(
                       "left:[Plain |][bold|B][ |][italic|I][ |][underline|U][ |][strike|S][ |][red| #c00000][.|]"));
    QCOMPARE(d[1], QString::fromUtf8(
                       "centre:[Centred caf\xc3\xa9 \xe2\x82\xac"
                       "5 \xe2\x80\x94 \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xe4\xbd\xa0\xe5\xa5\xbd|]"));
    QCOMPARE(d[2], QStringLiteral("right:[Right and large|]"));
    QCOMPARE(d[3], QStringLiteral("left:[Visit |][our site|U #000080 ->https://www.example.org/page?a=1][ today.|]"));
    // Fonts from the font table, sizes in half points.
    QTextCursor c(doc.findBlockByNumber(0));
    // charFormat() reports the character before the cursor, so moving past the first character
    // reads the first run's format rather than the format at the block's start.
    c.movePosition(QTextCursor::NextCharacter);
    QCOMPARE(c.charFormat().fontFamilies().toStringList(), QStringList{QStringLiteral("DejaVu Sans")});
    // 12 points comes from a size of 24 half points.
    QCOMPARE(c.charFormat().fontPointSize(), 12.0);
    QTextCursor large(doc.findBlockByNumber(2));
    large.movePosition(QTextCursor::NextCharacter);
    QCOMPARE(large.charFormat().fontPointSize(), 18.0);
    // Nothing of the style sheet, document information or page styles shows.
    QVERIFY(!doc.toPlainText().contains(QLatin1String("Normal")));
    QVERIFY(!doc.toPlainText().contains(QLatin1String("Sample")));
}

void TestRtf::richEditSample()
{
    const QString rtf = fixture("richedit_sample.rtf");
    QVERIFY(!rtf.isEmpty());
    QTextDocument doc;
    fromRtf(rtf, &doc);
    const QStringList d = describe(doc, false);
    // Paragraph by paragraph, with runs split wherever bold, italic, colour, strike, underline or
    // a link target changes.
    QCOMPARE(d,
             (QStringList{
                 QString::fromUtf8("left:[Meeting with |][Anna|B][ at the caf\xc3\xa9, \xe2\x82\xac 12.|]"),
                 QStringLiteral(
                     "left:[Call back|I #ff0000][ on Monday |][www.example.com|U #0000ff ->http://www.example.com/]"),
                 QString::fromUtf8("centre:[\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82|]"),
                 QString::fromUtf8("left:[gone|S][ |][under|U][ \xe2\x80\x9cquoted\xe2\x80\x9d|]")}));
    QTextCursor c(doc.firstBlock());
    c.movePosition(QTextCursor::NextCharacter);
    // Font names come from the sample's font table; the third paragraph uses a different entry
    // than the first.
    QCOMPARE(c.charFormat().fontFamilies().toStringList(), QStringList{QStringLiteral("Tahoma")});
    QCOMPARE(c.charFormat().fontPointSize(), 9.0);
    QTextCursor cyr(doc.findBlockByNumber(2));
    cyr.movePosition(QTextCursor::NextCharacter);
    QCOMPARE(cyr.charFormat().fontFamilies().toStringList(), QStringList{QStringLiteral("Arial CYR")});
}

void TestRtf::codePages_data()
{
    QTest::addColumn<QString>("rtf");
    QTest::addColumn<QString>("text");
    // Without \ansicpg, \'hh bytes are read in the default code page.
    QTest::newRow("Windows-1252 by default") << QStringLiteral("{\\rtf1\\ansi \\'93\\'e9\\'80\\'94}")
                                             << QString::fromUtf8("\xe2\x80\x9c\xc3\xa9\xe2\x82\xac\xe2\x80\x9d");
    // \ansicpg switches the code page used for the \'hh bytes that follow.
    QTest::newRow("ansicpg1251") << QStringLiteral("{\\rtf1\\ansi\\ansicpg1251 \\'c0\\'e1}")
                                 << QString::fromUtf8("\xd0\x90\xd0\xb1");
    // In a double-byte code page, two escapes in a row can form one character: four escapes here
    // give two characters.
    QTest::newRow("Shift_JIS pairs") << QStringLiteral("{\\rtf1\\ansi\\ansicpg932 \\'82\\'a0\\'93\\'fa}")
                                     << QString::fromUtf8("\xe3\x81\x82\xe6\x97\xa5");
    // An unknown code page number still gives one character for the escape instead of an error.
    QTest::newRow("unknown code page") << QStringLiteral("{\\rtf1\\ansi\\ansicpg99999 \\'e9}")
                                       << QString::fromUtf8("\xc3\xa9");
    QTest::newRow("uc2 skips two") << QStringLiteral("{\\rtf1\\uc2 \\u8364\\'80\\'80x}")
                                   << QString::fromUtf8("\xe2\x82\xac"
                                                        "x");
    QTest::newRow("uc0 skips none") << QStringLiteral("{\\rtf1\\uc0 \\u8364 x}")
                                    << QString::fromUtf8("\xe2\x82\xac"
                                                         "x");
    // -3913 is taken as 65536 - 3913 = 61623.
    QTest::newRow("negative u") << QStringLiteral("{\\rtf1 \\u-3913?}") << QString::fromUtf8("\xef\x82\xb7");
    QTest::newRow("surrogate pair") << QStringLiteral("{\\rtf1 \\u-10179?\\u-8704?}")
                                    << QString::fromUtf8("\xf0\x9f\x98\x80");
    // Literals are split where a letter that is a hex digit, such as b, c or d, follows a \x
    // escape, which would otherwise take that letter into the escape.
    QTest::newRow("lone surrogate") << QStringLiteral("{\\rtf1 a\\u-10179?b}")
                                    << QString::fromUtf8("a\xef\xbf\xbd"
                                                         "b");
    // Control words that stand for characters; \- adds no character, so d directly follows the
    // bullet's character.
    QTest::newRow("symbols") << QStringLiteral("{\\rtf1 a\\tab b\\~c\\emdash\\lquote x\\rquote\\bullet\\-d}")
                             << QString::fromUtf8("a\tb\xc2\xa0"
                                                  "c\xe2\x80\x94\xe2\x80\x98x\xe2\x80\x99\xe2\x80\xa2"
                                                  "d");
}

void TestRtf::codePages()
{
    QFETCH(QString, rtf);
    QFETCH(QString, text);
    QCOMPARE(textOf(rtf), text);
}

void TestRtf::damagedInput_data()
{
    QTest::addColumn<QString>("rtf");
    QTest::addColumn<QString>("text");
    // Text of groups that are never closed is kept.
    QTest::newRow("unclosed groups") << QStringLiteral("{\\rtf1 {\\b abc {\\i def") << QStringLiteral("abc def");
    // Reading ends where the outermost group closes, so text after the extra braces is dropped.
    QTest::newRow("closed too often") << QStringLiteral("{\\rtf1 abc}} def}") << QStringLiteral("abc");
    // The reader must get through 100000 levels, keep the innermost text and carry on reading once
    // the levels close.
    QTest::newRow("groups beyond the nesting limit")
        << QStringLiteral("{\\rtf1 ") + QString(100000, u'{') + QStringLiteral("deep") + QString(100000, u'}') +
               QStringLiteral(" after}")
        << QStringLiteral("deep after");
    QTest::newRow("huge numbers")
        << QStringLiteral("{\\rtf1 \\fs999999999999999999999 a\\u99999999999999?b\\uc2147483648 c\\cf-5 d}")
        << QStringLiteral("abcd");
    // A \bin length beyond the end of the input takes the rest as data, so only a stays.
    QTest::newRow("huge binary length") << QStringLiteral("{\\rtf1 a{\\*\\blip \\bin99999999999999 xyz}")
                                        << QStringLiteral("a");
    // \bin6 takes the six characters "}}{{{\" after its space as data; " b" then stays inside the
    // picture and is dropped, the next brace closes the picture, and c is read as text.
    QTest::newRow("binary holding braces")
        << QStringLiteral("{\\rtf1 a{\\pict\\bin6 }}{{{\\ b}c}") << QStringLiteral("ac");
    // Input that ends inside an escape, or right after a backslash, keeps the text read before it.
    QTest::newRow("cut in an escape") << QStringLiteral("{\\rtf1 abc\\'4") << QStringLiteral("abc");
    QTest::newRow("cut after a backslash") << QStringLiteral("{\\rtf1 abc\\") << QStringLiteral("abc");
    // A \' without two hex digits after it is dropped, and the letters that follow are read as
    // text.
    QTest::newRow("bad hex") << QStringLiteral("{\\rtf1 a\\'zzb}") << QStringLiteral("azzb");
    // A \* group the reader does not know is skipped along with all the groups nested in it.
    QTest::newRow("unknown ignorable destination")
        << QStringLiteral("{\\rtf1 {\\*\\secret hidden {nested}}shown}") << QStringLiteral("shown");
    // An unknown control word is dropped together with its number and the space that ends it.
    QTest::newRow("unknown word is dropped") << QStringLiteral("{\\rtf1 a\\frobnicate42 b}") << QStringLiteral("ab");
    QTest::newRow("picture, info, style sheet")
        << QStringLiteral("{\\rtf1{\\info{\\title T}}{\\stylesheet{\\s0 Normal;}}a{\\pict\\pngblip 89504e47}b}")
        << QStringLiteral("ab");
    // A field whose instruction is a link but which has no result gives no text.
    QTest::newRow("field without result")
        << QStringLiteral("{\\rtf1 {\\field{\\*\\fldinst{HYPERLINK \"x\"}}}z}") << QStringLiteral("z");
    // A field that is not a link shows its result text.
    QTest::newRow("field that is no link")
        << QStringLiteral("{\\rtf1 {\\field{\\*\\fldinst PAGE}{\\fldrslt 7}}}") << QStringLiteral("7");
    // A control word of 100000 letters is dropped as a whole, up to the space that ends it.
    QTest::newRow("very long control word")
        << QStringLiteral("{\\rtf1 a\\") + QString(100000, u'x') + QStringLiteral(" b}") << QStringLiteral("ab");
    {
        // Text whose format changes at every character, in long paragraphs:
        // read in one pass (the suite's time limit stops a reader that lays
        // the paragraph out again at every change).
        QString rtf = QStringLiteral("{\\rtf1 ");
        QString text;
        // 200000 single characters alternate between bold y and plain x; a \par after every
        // 50000th character, except after the last one, makes four paragraphs.
        for (int i = 0; i < 200000; ++i) {
            rtf += i % 2 ? QStringLiteral("\\b0 x") : QStringLiteral("\\b y");
            text += i % 2 ? u'x' : u'y';
            // i = 49999, 99999 and 149999 each add a paragraph; i = 199999 would add one too, so
            // the second condition leaves it out.
            if (i % 50000 == 49999 && i + 1 < 200000) {
                rtf += QStringLiteral("\\par ");
                text += u'\n';
            }
        }
        QTest::newRow("a format change at every character") << rtf + u'}' << text;
    }
    // A header with nothing after it gives empty text.
    QTest::newRow("only the header") << QStringLiteral("{\\rtf1") << QString();
    QTest::newRow("characters beyond ASCII as they are")
        << QString::fromUtf8("{\\rtf1 \xc3\xa9t\xc3\xa9}") << QString::fromUtf8("\xc3\xa9t\xc3\xa9");
}

void TestRtf::damagedInput()
{
    QFETCH(QString, rtf);
    QFETCH(QString, text);
    QCOMPARE(textOf(rtf), text);
}

// Random damage to real samples: the reader reads each to its end without
// failing, and gives only characters it could have read.
void TestRtf::mutatedSamplesNeverFail()
{
    const QStringList samples{fixture("libreoffice_sample.rtf"), fixture("richedit_sample.rtf")};
    // A fixed seed damages the samples the same way on every run, so any failure can be repeated.
    QRandomGenerator rng(20261213);
    // Mostly characters with a meaning in rich text (braces, backslash, apostrophe, star, digits
    // and minus), plus a few letters, a space, a semicolon and a double quote.
    const QString alphabet = QStringLiteral("{}\\'*0123456789-uabfx ;\"");
    int read = 0;
    for (int round = 0; round < 400; ++round) {
        QString s = samples[round % 2];
        // 1 to 20 edits, each one cutting 1 to 40 characters, inserting one alphabet character or
        // cutting off the rest; the loop stops once the text is empty, because bounded() needs a
        // positive bound.
        const int edits = 1 + int(rng.bounded(20));
        for (int e = 0; e < edits && !s.isEmpty(); ++e) {
            const int at = int(rng.bounded(quint32(s.size())));
            switch (rng.bounded(3)) {
            case 0:
                s.remove(at, 1 + int(rng.bounded(40)));
                break;
            case 1:
                s.insert(at, alphabet.at(int(rng.bounded(quint32(alphabet.size())))));
                break;
            default:
                s.truncate(at);
                break;
            }
        }
        QTextDocument doc;
        fromRtf(s, &doc);
        const QString text = doc.toPlainText();
        // Bounds the text read by the length of the damaged input, so damage cannot make the
        // reader invent text.
        QVERIFY(text.size() <= s.size() + 8);
        // What it read, it writes and reads back the same.
        QTextDocument again;
        fromRtf(toRtf(doc), &again);
        QCOMPARE(again.toPlainText(), text);
        ++read;
    }
    // All 400 rounds got through both reads.
    QCOMPARE(read, 400);
}

// LibreOffice reads what the writer gives: text, styles, the link.
void TestRtf::libreOfficeReadsOurs()
{
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        QSKIP("soffice is not installed; LibreOffice's reading of our rich text is not checked");
    // LibreOffice without its word processor (only the spreadsheet, say)
    // reads no rich text at all.
    if (!QFile::exists(QFileInfo(QFileInfo(soffice).canonicalFilePath()).absolutePath() +
                       QStringLiteral("/libswlo.so")))
        QSKIP("LibreOffice Writer is not installed; LibreOffice's reading of our rich text is not checked");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QTextDocument *doc = newDocument(this);
    // A centred paragraph with bold text and plain text beyond ASCII, then a paragraph holding
    // only a link.
    build(doc, {{Qt::AlignHCenter,
                 {Run{"Bold words", [](QTextCharFormat &f) { f.setFontWeight(QFont::Bold); }},
                  Run{QString::fromUtf8(" caf\xc3\xa9 \xe2\x82\xac \xd0\x9f\xd1\x80\xd0\xb8"), {}}}},
                {Qt::AlignLeft, {Run{"link", [](QTextCharFormat &f) {
                                         f.setAnchor(true);
                                         f.setAnchorHref(QStringLiteral("https://example.org/x"));
                                     }}}}});
    QFile out(dir.filePath(QStringLiteral("note.rtf")));
    QVERIFY(out.open(QIODevice::WriteOnly));
    // Latin-1 writes one byte per character, and the writer's output is ASCII only, so nothing is
    // lost.
    out.write(toRtf(*doc).toLatin1());
    out.close();
    QProcess p;
    p.setWorkingDirectory(dir.path());
    // A profile folder inside the temporary directory keeps LibreOffice away from the user's own
    // profile; the headless conversion writes note.html next to the input.
    p.start(soffice, {QStringLiteral("-env:UserInstallation=file://") + dir.filePath(QStringLiteral("profile")),
                      QStringLiteral("--headless"), QStringLiteral("--convert-to"), QStringLiteral("html"),
                      QStringLiteral("--outdir"), dir.path(), out.fileName()});
    QVERIFY(p.waitForFinished(120000));
    QFile html(dir.filePath(QStringLiteral("note.html")));
    // If no HTML came out, the failure shows LibreOffice's error output.
    QVERIFY2(html.open(QIODevice::ReadOnly), p.readAllStandardError().constData());
    const QString h = QString::fromUtf8(html.readAll());
    QTextDocument read;
    // Qt reads the HTML back, so the text comparison ignores LibreOffice's markup.
    read.setHtml(h);
    QCOMPARE(read.toPlainText(),
             QString::fromUtf8("Bold words caf\xc3\xa9 \xe2\x82\xac \xd0\x9f\xd1\x80\xd0\xb8\nlink"));
    // \s+ accepts any whitespace between the two words, a line break included.
    QVERIFY2(h.contains(QRegularExpression(QStringLiteral(R"(<b>Bold\s+words</b>)"))), qPrintable(h));
    QVERIFY2(h.contains(QLatin1String("href=\"https://example.org/x\"")), qPrintable(h));
    QVERIFY2(h.contains(QLatin1String("align=\"center\"")), qPrintable(h));
}

// QTEST_MAIN creates a GUI application, which QTextDocument needs for its font handling.
QTEST_MAIN(TestRtf)
#include "test_rtf.moc"
