// The report file: the generated pages of a report, to be previewed,
// printed and exported again later.
//
// Layout (big-endian):
//   magic "PELLRPT" + 0x1A, uint32 version (1),
//   float64 page width, float64 page height (tenths of a millimetre),
//   text title, uint32 page count, then per page:
//     uint32 length + that many bytes of QPicture data,
//     uint32 text count, then per text: float64 left, top, width, height,
//     text, text font family, float64 point size, uint8 flags (1 bold,
//     2 italic), int32 angle (tenths of a degree).
//   A text is a uint32 byte length and that many bytes of UTF-8.
// Reading checks every length against what is left of the file and every
// value against its range, and the page count against kMaxFilePages. The
// pictures in the file are skipped: nothing read from a file is ever played
// back, and the pages read keep only their texts (drawn from those), so that
// what a file costs in memory follows what its pages hold; the file is read
// piece by piece, never whole.
#include "envelopes/report.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>
#include <cmath>
#include <cstring>

namespace envelopes {

namespace {
constexpr char kMagic[8] = {'P', 'E', 'L', 'L', 'R', 'P', 'T', 0x1A};
constexpr quint32 kVersion = 1;
constexpr qint64 kMaxFileSize = qint64(512) * 1024 * 1024;
constexpr quint32 kMaxText = 64 * 1024;
constexpr double kMaxLength = 100000; // ten metres, in tenths of a millimetre

class Writer {
public:
    QByteArray data;
    void u32(quint32 v)
    {
        char b[4];
        qToBigEndian(v, b);
        data.append(b, 4);
    }
    void f64(double v)
    {
        quint64 bits;
        std::memcpy(&bits, &v, 8);
        char b[8];
        qToBigEndian(bits, b);
        data.append(b, 8);
    }
    void bytes(const QByteArray &b)
    {
        u32(quint32(b.size()));
        data.append(b);
    }
    void text(const QString &s) { bytes(s.toUtf8()); }
};

// Reads the file piece by piece; a length past the file's end fails.
class Reader {
public:
    explicit Reader(QFile &file) : file_(file), size_(file.size()) {}
    qint64 left() const { return size_ - pos_; }
    void need(qint64 n) const
    {
        if (n < 0 || n > left())
            fail();
    }
    [[noreturn]] static void fail()
    {
        throw ReportError(QStringLiteral("The file is no report file or it is damaged"));
    }
    QByteArray raw(qint64 n)
    {
        need(n);
        QByteArray b = file_.read(n);
        if (b.size() != n)
            fail(); // the file changed under us
        pos_ += n;
        return b;
    }
    void skip(qint64 n)
    {
        need(n);
        pos_ += n;
        if (!file_.seek(pos_))
            fail();
    }
    // Fixed-size values go through a buffer of their own, not the heap.
    void fixed(char *to, qint64 n)
    {
        need(n);
        if (file_.read(to, n) != n)
            fail(); // the file changed under us
        pos_ += n;
    }
    quint32 u32()
    {
        char b[4];
        fixed(b, 4);
        return qFromBigEndian<quint32>(b);
    }
    quint8 u8()
    {
        char b[1];
        fixed(b, 1);
        return quint8(b[0]);
    }
    double f64()
    {
        char b[8];
        fixed(b, 8);
        const quint64 bits = qFromBigEndian<quint64>(b);
        double v;
        std::memcpy(&v, &bits, 8);
        if (!std::isfinite(v))
            fail();
        return v;
    }
    QString text(quint32 max = kMaxText)
    {
        const quint32 n = u32();
        if (n > max)
            fail();
        return QString::fromUtf8(raw(n));
    }

private:
    QFile &file_;
    const qint64 size_;
    qint64 pos_ = 0;
};

void checkLength(double v, bool allowZero)
{
    if (v < 0 || v > kMaxLength || (!allowZero && v == 0))
        Reader::fail();
}
} // namespace

void Report::savePages(const QString &fileName) const
{
    if (pages_.size() > kMaxFilePages)
        throw ReportError(QStringLiteral("Too many pages for a report file: %1").arg(pages_.size()));
    Writer w;
    w.data.append(kMagic, 8);
    w.u32(kVersion);
    w.f64(pageSize_.width());
    w.f64(pageSize_.height());
    w.text(title_);
    w.u32(quint32(pages_.size()));
    QPicture blank;
    for (const ReportPage &page : pages_) {
        // Pages read from a file are recorded as they are written; all empty
        // ones alike.
        QPicture recorded;
        if (!page.picture) {
            if (page.texts.isEmpty() && blank.isNull())
                blank = recordPage({}, pageSize_, Qt::white, pageSize_.height());
            recorded = page.texts.isEmpty() ? blank : recordPage(page.texts, pageSize_, Qt::white, pageSize_.height());
        }
        const QPicture &picture = page.picture ? *page.picture : recorded;
        w.bytes(QByteArray(picture.data(), picture.size()));
        w.u32(quint32(page.texts.size()));
        for (const PrintedText &t : page.texts) {
            w.f64(t.rect.left());
            w.f64(t.rect.top());
            w.f64(t.rect.width());
            w.f64(t.rect.height());
            w.text(t.text.left(int(kMaxText / 4)));
            w.text(t.family.left(256));
            w.f64(t.pointSize);
            w.data.append(char((t.bold ? 1 : 0) | (t.italic ? 2 : 0)));
            w.u32(quint32(qint32(t.angle)));
        }
    }
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(w.data) != w.data.size() || !file.commit())
        throw ReportError(QStringLiteral("Unable to write %1").arg(fileName));
}

void Report::loadPages(const QString &fileName)
{
    QFile file(fileName);
    if (!QFileInfo(fileName).isFile() || !file.open(QIODevice::ReadOnly))
        throw ReportError(QStringLiteral("Unable to read %1").arg(fileName));
    if (file.size() > kMaxFileSize)
        Reader::fail();
    Reader r(file);
    if (r.raw(8) != QByteArray(kMagic, 8))
        Reader::fail();
    if (r.u32() != kVersion)
        throw ReportError(QStringLiteral("The report file was written by a newer version"));
    const double width = r.f64(), height = r.f64();
    checkLength(width, false);
    checkLength(height, false);
    const QString title = r.text();
    const quint32 count = r.u32();
    // Each page takes at least its picture's length, the picture's mark and
    // its text count.
    if (count > quint32(kMaxFilePages) || qint64(count) * 12 > r.left())
        Reader::fail();
    QList<ReportPage> pages;
    pages.reserve(count);
    // The font families of the texts, read once each.
    QList<QString> families;
    for (quint32 p = 0; p < count; ++p) {
        const quint32 pictureLength = r.u32();
        char mark[4];
        if (pictureLength < 4)
            Reader::fail();
        r.fixed(mark, 4);
        if (std::memcmp(mark, "QPIC", 4) != 0)
            Reader::fail();
        r.skip(pictureLength - 4);
        ReportPage page;
        const quint32 texts = r.u32();
        // A text takes at least 53 bytes.
        if (qint64(texts) * 53 > r.left())
            Reader::fail();
        for (quint32 i = 0; i < texts; ++i) {
            PrintedText t;
            const double left = r.f64(), top = r.f64(), w = r.f64(), h = r.f64();
            checkLength(left, true);
            checkLength(top, true);
            checkLength(w, true);
            checkLength(h, true);
            t.rect = QRectF(left, top, w, h);
            t.text = r.text();
            const QString family = r.text(256);
            const qsizetype known = families.indexOf(family);
            if (known >= 0) {
                t.family = families.at(known);
            } else {
                if (families.size() < 16)
                    families.append(family);
                t.family = family;
            }
            t.pointSize = r.f64();
            if (t.pointSize < 1 || t.pointSize > 1638)
                Reader::fail();
            const quint8 flags = r.u8();
            if (flags > 3)
                Reader::fail();
            t.bold = flags & 1;
            t.italic = flags & 2;
            t.angle = qint32(r.u32());
            if (t.angle < -3600 || t.angle > 3600)
                Reader::fail();
            page.texts.append(t);
        }
        pages.append(page);
    }
    if (r.left() != 0)
        Reader::fail();
    clearPages();
    pageSize_ = QSizeF(width, height);
    title_ = title;
    pages_ = std::move(pages);
}

} // namespace envelopes
