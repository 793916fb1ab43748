/*
 * Turns a name into stored bytes and back: Latin-1 bytes when every character fits, else the
 * marker followed by UTF-8. Decoding trusts the marker only when the rest decodes cleanly.
 */
#include "store/archive/storedname.h"

#include <QStringDecoder>

#include <algorithm>

namespace archive {

namespace {

constexpr char kUtf8Marker[] = "\xEF\xBB\xBF";
constexpr qsizetype kMarkerSize = 3;

bool isLatin1(const QString &s)
{
    return std::all_of(s.begin(), s.end(), [](QChar c) { return c.unicode() < 256; });
}

bool startsWithMarker(const char *data, qsizetype size)
{
    return size >= kMarkerSize && std::equal(data, data + kMarkerSize, kUtf8Marker);
}

} // namespace

QByteArray EncodeStoredName(const QString &name)
{
    const QByteArray latin1 = isLatin1(name) ? name.toLatin1() : QByteArray();
    // A Latin-1 name whose bytes begin with EF BB BF is marked too: "ï»¿x" becomes the marker plus
    // C3 AF C2 BB C2 BF 78.
    if (isLatin1(name) && !startsWithMarker(latin1.constData(), latin1.size()))
        return latin1;
    return QByteArray(kUtf8Marker, kMarkerSize) + name.toUtf8();
}

QString DecodeStoredName(const char *data, qsizetype size)
{
    if (startsWithMarker(data, size)) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString name = utf8.decode(QByteArrayView(data + kMarkerSize, size - kMarkerSize));
        // Invalid UTF-8 after the marker falls back to reading all the bytes, marker included, as
        // Latin-1.
        if (!utf8.hasError())
            return name;
    }
    return QString::fromLatin1(data, size);
}

QString DecodeStoredName(const QByteArray &stored)
{
    return DecodeStoredName(stored.constData(), stored.size());
}

} // namespace archive
