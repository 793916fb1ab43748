// Field names, text decoding and the note body codec.
#include "exchange.h"

#include "records/contactlist.h"
#include "richtext/rtf.h"
#include "richtext/rtfplain.h"

#include <QStringDecoder>

namespace exchange {

namespace {

QString decodeWith(const QByteArray &data, const char *name)
{
    QStringDecoder dec(name, QStringDecoder::Flag::Stateless);
    return dec.decode(data);
}

} // namespace

// The fields are the contact list's, in its order.
static_assert(FieldCount == std::tuple_size_v<std::remove_reference_t<decltype(contacts::listFields())>>);
QString fieldName(Field f)
{
    return QString::fromLatin1(contacts::listFields()[std::size_t(f)].field);
}
QString fieldTitle(Field f)
{
    return QString::fromLatin1(contacts::listFields()[std::size_t(f)].label);
}
int fieldSize(Field f)
{
    return contacts::listFields()[std::size_t(f)].size;
}

bool ContactRecord::isEmpty() const
{
    for (const QString &s : fields)
        if (!s.trimmed().isEmpty())
            return false;
    for (const QString &n : notes)
        if (!n.trimmed().isEmpty())
            return false;
    return true;
}

ExchangeError::ExchangeError(int line, const QString &message)
    : std::runtime_error((line > 0 ? QStringLiteral("line %1: %2").arg(line).arg(message) : message).toStdString()),
      line_(line), message_(message)
{
}

ImportCancelled::ImportCancelled() : ExchangeError(0, QStringLiteral("The import was cancelled")) {}

bool isKnownEncoding(const QString &encoding)
{
    return QStringDecoder(encoding.toLatin1().constData()).isValid();
}

qsizetype strayBytes(const QByteArray &data, const QString &encoding)
{
    QString name = encoding.toUpper();
    name.remove(QLatin1Char('-'));
    int unit = 1;
    if (name.startsWith(QLatin1String("UTF16")) || name.startsWith(QLatin1String("UCS2")))
        unit = 2;
    else if (name.startsWith(QLatin1String("UTF32")) || name.startsWith(QLatin1String("UCS4")))
        unit = 4;
    else if (name.isEmpty() && (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF")))
        unit = 2;
    else if (name.isEmpty()) {
        // UTF-16 without a mark, told as decodeText() tells it.
        const qsizetype probe = std::min<qsizetype>(data.size() & ~qsizetype(1), 4096);
        int zeroEven = 0, zeroOdd = 0;
        for (qsizetype i = 0; i < probe; ++i)
            if (data[i] == 0)
                ++(i % 2 ? zeroOdd : zeroEven);
        if (probe >= 2 && ((zeroOdd > probe / 4 && zeroEven == 0) || (zeroEven > probe / 4 && zeroOdd == 0)))
            unit = 2;
    }
    return data.size() % unit;
}

QString decodeText(const QByteArray &data, const QString &encoding)
{
    if (!encoding.isEmpty()) {
        const QByteArray name = encoding.toLatin1();
        if (!QStringDecoder(name.constData()).isValid())
            throw ExchangeError(0, QStringLiteral("unknown encoding \"%1\"").arg(encoding));
        QString text = decodeWith(data.first(data.size() - strayBytes(data, encoding)), name.constData());
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        return text;
    }
    if (data.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(data.constData() + 3, data.size() - 3);
    if (data.startsWith("\xFF\xFE"))
        return decodeWith(data.sliced(2, (data.size() - 2) & ~qsizetype(1)), "UTF-16LE");
    if (data.startsWith("\xFE\xFF"))
        return decodeWith(data.sliced(2, (data.size() - 2) & ~qsizetype(1)), "UTF-16BE");
    // UTF-16 without a mark: text of mostly ASCII has a zero in every other byte.
    const qsizetype probe = std::min<qsizetype>(data.size() & ~qsizetype(1), 4096);
    int zeroEven = 0, zeroOdd = 0;
    for (qsizetype i = 0; i < probe; ++i)
        if (data[i] == 0)
            ++(i % 2 ? zeroOdd : zeroEven);
    if (probe >= 2 && zeroOdd > probe / 4 && zeroEven == 0)
        return decodeWith(data.left(data.size() & ~qsizetype(1)), "UTF-16LE");
    if (probe >= 2 && zeroEven > probe / 4 && zeroOdd == 0)
        return decodeWith(data.left(data.size() & ~qsizetype(1)), "UTF-16BE");
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(data);
    if (!utf8.hasError())
        return text;
    return decodeWith(data, "windows-1252");
}

QString noteToStored(const QString &plain)
{
    // Written straight, as a document filled with the text would be stored:
    // a document per note would be most of an import's time, and the tools
    // have no GUI application to lay one out.
    return editing::plainTextToRtf(plain);
}

QString noteToPlain(const QString &stored)
{
    if (!editing::isRtf(stored))
        return stored;
    // Read straight from the rich text: building a document per note would
    // be most of an export's time.
    return editing::rtfToPlainText(stored);
}

} // namespace exchange
