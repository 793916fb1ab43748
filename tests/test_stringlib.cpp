/*
 * Table-driven Qt test for the stringlib helpers. values_data builds one row per case, naming the
 * function to call, its text and number arguments, and the expected result. values runs that
 * function on the row and compares the result as text. PosN and CountOf return numbers, which are
 * turned into decimal strings so every row can share one expected column.
 */
#include "util/stringlib.h"

#include <QtTest>

using namespace stringlib;

class TestStringlib : public QObject {
    Q_OBJECT
private slots:
    void values_data();
    void values();
};

// fn: which function; s; sub (searched text or replacement source); repl; a, b numbers
void TestStringlib::values_data()
{
    // The order of these columns must match the order in which the row lambda streams values, or
    // QFETCH would read the wrong fields.
    QTest::addColumn<QString>("fn");
    QTest::addColumn<QString>("s");
    QTest::addColumn<QString>("sub");
    QTest::addColumn<QString>("repl");
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<QString>("expected");

    // Unused arguments are passed as empty strings or zero so that every row has the same shape.
    auto row = [](const char *name, const char *fn, const char *s, const char *sub, const char *repl, int a, int b,
                  const QString &expected) {
        QTest::newRow(name) << QString::fromLatin1(fn) << QString::fromLatin1(s) << QString::fromLatin1(sub)
                            << QString::fromLatin1(repl) << a << b << expected;
    };
    // The worked values.
    row("GetToken a;b;c 2", "GetToken", "a;b;c", ";", "", 2, 0, "b");
    // Adjacent delimiters produce an empty piece rather than being merged, so piece 2 of "a;;b" is
    // "".
    row("GetToken a;;b 2", "GetToken", "a;;b", ";", "", 2, 0, "");
    row("GetToken a; 2", "GetToken", "a;", ";", "", 2, 0, "");
    row("GetToken ;a 1", "GetToken", ";a", ";", "", 1, 0, "");
    row("Mid abc 5 1", "Mid", "abc", "", "", 5, 1, "c");
    row("Mid abc 0 2", "Mid", "abc", "", "", 0, 2, "ab");
    row("Mid abc 2 5", "Mid", "abc", "", "", 2, 5, "");
    row("Left abc 4", "Left", "abc", "", "", 4, 0, "");
    // The second ";" in "a;b;c" is at zero-based index 3, and the expected value is 4, so PosN
    // reports one-based positions and uses 0 for no match.
    row("PosN a;b;c 2", "PosN", "a;b;c", ";", "", 2, 0, "4");
    // Counting is non-overlapping: after "aa" matches at the start, only one "a" is left.
    row("CountOf aaa aa", "CountOf", "aaa", "aa", "", 0, 0, "1");
    row("DeleteN a;b 1", "DeleteN", "a;b", ";", "", 1, 0, "ab");
    row("DeleteN abc ; 1", "DeleteN", "abc", ";", "", 1, 0, "abc");
    // The inserted text is not searched again, so each of the three "a" characters becomes "aa",
    // giving six.
    row("ReplaceAll aaa a aa", "ReplaceAll", "aaa", "a", "aa", 0, 0, "aaaaaa");
    // Edges around them.
    row("GetToken a;b;c 3", "GetToken", "a;b;c", ";", "", 3, 0, "c");
    row("GetToken a;b;c 1", "GetToken", "a;b;c", ";", "", 1, 0, "a");
    row("GetToken n<1", "GetToken", "a;b", ";", "", 0, 0, "");
    row("GetToken empty s", "GetToken", "", ";", "", 1, 0, "");
    // When the text has no delimiter, asking for piece 2 still returns the whole string.
    row("GetToken no delim, piece 2", "GetToken", "Contact.Web ASC", "=", "", 2, 0, "Contact.Web ASC");
    row("GetToken multi-char delim", "GetToken", "a;;b;;c", ";;", "", 3, 0, "c");
    row("Left abc 0", "Left", "abc", "", "", 0, 0, "");
    row("Left abc 2", "Left", "abc", "", "", 2, 0, "ab");
    row("Left abc 3", "Left", "abc", "", "", 3, 0, "abc");
    row("Right abc 2", "Right", "abc", "", "", 2, 0, "bc");
    row("Right abc 4", "Right", "abc", "", "", 4, 0, "");
    row("Right abc 0", "Right", "abc", "", "", 0, 0, "");
    row("Mid abc 2 2", "Mid", "abc", "", "", 2, 2, "bc");
    row("Mid abc n<0", "Mid", "abc", "", "", 1, -1, "");
    row("Mid abc n=0", "Mid", "abc", "", "", 2, 0, "");
    row("Mid empty", "Mid", "", "", "", 1, 1, "");
    row("PosN n<1", "PosN", "a;b", ";", "", 0, 0, "0");
    row("PosN too few", "PosN", "a;b", ";", "", 2, 0, "0");
    // After the first "aa" at position 1, the search resumes past it, so the second match is at
    // position 3, not 2.
    row("PosN no overlap", "PosN", "aaaa", "aa", "", 2, 0, "3");
    row("PosN case-sensitive", "PosN", "aAa", "A", "", 1, 0, "2");
    row("CountOf aaaa aa", "CountOf", "aaaa", "aa", "", 0, 0, "2");
    row("CountOf none", "CountOf", "abc", ";", "", 0, 0, "0");
    row("CountOf case", "CountOf", "ASC asc", "asc", "", 0, 0, "1");
    row("DeleteN second", "DeleteN", "a;b;c", ";", "", 2, 0, "a;bc");
    row("DeleteN n<1", "DeleteN", "a;b", ";", "", 0, 0, "a;b");
    row("ReplaceAll remove quotes", "ReplaceAll", "\"Contact.LastName= ASC\"", "\"", "", 0, 0, "Contact.LastName= ASC");
    row("ReplaceAll no match", "ReplaceAll", "abc", "x", "y", 0, 0, "abc");
}

void TestStringlib::values()
{
    QFETCH(QString, fn);
    QFETCH(QString, s);
    QFETCH(QString, sub);
    QFETCH(QString, repl);
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(QString, expected);

    QString got;
    // Dispatches on the name in the table. A misspelled name fails the row instead of comparing an
    // empty result.
    if (fn == "GetToken")
        got = GetToken(s, sub, a);
    else if (fn == "Mid")
        got = Mid(s, a, b);
    else if (fn == "Left")
        got = Left(s, a);
    else if (fn == "Right")
        got = Right(s, a);
    else if (fn == "PosN")
        got = QString::number(PosN(s, sub, a));
    else if (fn == "CountOf")
        got = QString::number(CountOf(s, sub));
    else if (fn == "DeleteN")
        got = DeleteN(s, sub, a);
    else if (fn == "ReplaceAll")
        got = ReplaceAll(s, sub, repl);
    else
        QFAIL("unknown function in table");
    QCOMPARE(got, expected);
}

// No QApplication is created because the tests need no event loop. The .moc include is required
// because Q_OBJECT is declared in this .cpp file.
QTEST_APPLESS_MAIN(TestStringlib)
#include "test_stringlib.moc"
