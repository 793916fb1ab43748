#include "contacts/incrementalsearch.h"

#include "store/engine.h"

#include <QLineEdit>

namespace contacts {

QString searchFieldFor(const QString &sortSpec)
{
    const qsizetype dot = sortSpec.indexOf(QLatin1Char('.'));
    const qsizetype eq = sortSpec.indexOf(QLatin1Char('='));
    if (dot < 0 || eq < 0 || eq < dot)
        return {};
    return sortSpec.mid(dot + 1, eq - dot - 1);
}

QString searchFieldForOrderLine(const QString &orderLine)
{
    const QString prefix = QStringLiteral("ORDER BY ");
    if (!orderLine.startsWith(prefix, Qt::CaseInsensitive))
        return {};
    // The first key, up to its direction or collation.
    const QString key =
        orderLine.mid(prefix.size()).section(QLatin1Char(','), 0, 0).trimmed().section(QLatin1Char(' '), 0, 0);
    const qsizetype dot = key.indexOf(QLatin1Char('.'));
    return dot < 0 ? key : key.mid(dot + 1);
}

namespace {
inline char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
}

// The prefix as folded bytes when it is plain ASCII.
struct Prefix {
    QString text;
    QByteArray folded; // ASCII lower case; empty when the text is not ASCII
    bool ascii = true;
};

bool slowStartsWith(std::string_view value, const QString &prefix)
{
    return QString::fromUtf8(value.data(), qsizetype(value.size())).startsWith(prefix, Qt::CaseInsensitive);
}

// Compares byte by byte while both sides are ASCII (where folding is plain
// ASCII folding and one byte is one UTF-16 unit); the first non-ASCII byte on
// either side hands the row to Qt's comparison.
bool matches(std::string_view value, const Prefix &p)
{
    if (!p.ascii)
        return slowStartsWith(value, p.text);
    const QByteArray &f = p.folded;
    const std::size_t n = std::size_t(f.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (i >= value.size())
            return false;
        const char c = value[i];
        if (static_cast<unsigned char>(c) >= 0x80)
            return slowStartsWith(value, p.text);
        if (asciiLower(c) != f[qsizetype(i)])
            return false;
    }
    return true;
}

Prefix makePrefix(const QString &text)
{
    Prefix p;
    p.text = text;
    for (QChar ch : text) {
        if (ch.unicode() >= 0x80) {
            p.ascii = false;
            return p;
        }
    }
    p.folded = text.toLatin1();
    for (char &c : p.folded)
        c = asciiLower(c);
    return p;
}
} // namespace

bool startsWithNoCase(std::string_view value, const QString &prefix)
{
    return matches(value, makePrefix(prefix));
}

int findPrefixRow(const store::Dataset &dataset, int column, const QString &text)
{
    const int rows = dataset.recordCount();
    if (rows == 0 || column < 0 || column >= dataset.columnCount())
        return -1;
    if (text.isEmpty())
        return 0;
    const Prefix p = makePrefix(text);
    if (p.ascii) {
        // The common case, kept tight: the first byte decides most rows.
        const char first = p.folded.at(0);
        for (int r = 0; r < rows; ++r) {
            const std::string_view v = dataset.raw(r, column);
            if (v.empty())
                continue;
            const char c = v[0];
            if (static_cast<unsigned char>(c) < 0x80 && asciiLower(c) != first)
                continue;
            if (matches(v, p))
                return r;
        }
        return -1;
    }
    for (int r = 0; r < rows; ++r)
        if (slowStartsWith(dataset.raw(r, column), text))
            return r;
    return -1;
}

IncrementalSearch::IncrementalSearch(QLineEdit *edit, store::Dataset *dataset, QObject *parent)
    : QObject(parent), edit_(edit), dataset_(dataset)
{
    pause_.setSingleShot(true);
    pause_.setInterval(kPauseMs);
    connect(&pause_, &QTimer::timeout, this, [this] {
        try {
            search();
        } catch (const std::exception &) {
            // A list that cannot move now stays where it is.
        }
    });
    connect(edit, &QLineEdit::textEdited, this, [this] { pause_.start(); });
}

int IncrementalSearch::search()
{
    if (!edit_ || !dataset_ || !dataset_->isOpen())
        return -1;
    const int column = dataset_->fieldIndex(field_);
    if (column < 0 || field_.isEmpty())
        return -1;
    const QString text = edit_->text();
    const int row = findPrefixRow(*dataset_, column, text);
    if (row < 0)
        return -1;
    if (dataset_->recNo() != row)
        dataset_->moveTo(row);
    return row;
}

} // namespace contacts
