// The export filters: the generated pages written in other formats. PDF
// draws the pages; the others write the texts of each page in page order.
#include "envelopes/report.h"
#include "envelopes/xlsfile.h"

#include <QBuffer>
#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QXmlStreamWriter>
#include <QtEndian>

namespace envelopes {

namespace {
// All of `data` to `out`. A device that took only part (a disk that filled
// up) gets the rest in a second write, which then fails with the cause.
void writeAll(QIODevice &out, const QByteArray &data)
{
    for (qsizetype done = 0; done < data.size();) {
        const qint64 n = out.write(data.constData() + done, data.size() - done);
        // A write of nothing or a failed write ends the loop; an empty or generic error text is
        // replaced by one that names the cause as a full device.
        if (n <= 0) {
            const QString cause = out.errorString();
            throw ReportError(n == 0 || cause.isEmpty() || cause == QLatin1String("Unknown error")
                                  ? QStringLiteral("the file takes no more data")
                                  : cause);
        }
        done += qsizetype(n);
    }
    // What a file still buffers goes out now, so that a full disk is named here.
    if (auto *file = qobject_cast<QFileDevice *>(&out); file && !file->flush())
        throw ReportError(file->errorString());
}

QString csvField(const QString &s)
{
    // Quoting is used only when needed; inner quotes are doubled, e.g. a"b gives "a""b".
    if (!s.contains(QLatin1Char(',')) && !s.contains(QLatin1Char('"')) && !s.contains(QLatin1Char('\n')) &&
        !s.contains(QLatin1Char('\r')))
        return s;
    QString q = s;
    q.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

QString rtfText(const QString &s)
{
    QString out;
    for (const QChar c : s) {
        const ushort u = c.unicode();
        if (c == QLatin1Char('\\') || c == QLatin1Char('{') || c == QLatin1Char('}'))
            out += QLatin1Char('\\') + c;
        else if (u < 32)
            out += QLatin1Char(' ');
        else if (u < 128)
            out += c;
        else
            out += QStringLiteral("\\u%1?").arg(qint16(u));
    }
    return out;
}

// The page's texts, in item order.
QStringList lines(const ReportPage &page)
{
    QStringList out;
    for (const PrintedText &t : page.texts)
        out << t.text;
    return out;
}

// The pages as a PDF document. Painted into memory: the PDF engine does not
// report a device that fails while it writes.
QByteArray pdfExport(const Report &r)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setTitle(r.title());
    writer.setCreator(QStringLiteral("Pellamy"));
    // Page sizes and positions are in tenths of a millimetre, so scale turns them into device
    // pixels, e.g. at 300 dpi 100 units (1 cm) come to about 118 pixels.
    writer.setResolution(pictureResolution());
    // ExactMatch keeps the report's own size rather than a nearby standard one, and zero margins
    // put the painter's origin at the page corner.
    writer.setPageLayout(
        QPageLayout(QPageSize(r.pageSize() / 10.0, QPageSize::Millimeter, QString(), QPageSize::ExactMatch),
                    QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    QPainter painter;
    if (!painter.begin(&writer))
        throw ReportError(QStringLiteral("the pages cannot be drawn as PDF"));
    const double scale = writer.resolution() / 254.0;
    for (int p = 0; p < r.pageCount(); ++p) {
        // A new page starts before every page but the first, since the writer opens with one.
        if (p > 0)
            writer.newPage();
        r.paintPage(painter, p, scale);
    }
    if (!painter.end())
        throw ReportError(QStringLiteral("the pages cannot be drawn as PDF"));
    return data;
}

QByteArray xmlExport(const Report &r)
{
    QByteArray data;
    QXmlStreamWriter x(&data);
    x.setAutoFormatting(true);
    x.writeStartDocument();
    x.writeStartElement(QStringLiteral("report"));
    x.writeAttribute(QStringLiteral("title"), r.title());
    x.writeAttribute(QStringLiteral("pages"), QString::number(r.pageCount()));
    for (int p = 0; p < r.pageCount(); ++p) {
        x.writeStartElement(QStringLiteral("page"));
        x.writeAttribute(QStringLiteral("number"), QString::number(p + 1));
        for (const PrintedText &t : r.page(p).texts) {
            x.writeStartElement(QStringLiteral("text"));
            // Positions and sizes are written in millimetres and the angle in degrees, e.g. 900
            // gives 90.
            x.writeAttribute(QStringLiteral("left"), QString::number(t.rect.left() / 10.0));
            x.writeAttribute(QStringLiteral("top"), QString::number(t.rect.top() / 10.0));
            x.writeAttribute(QStringLiteral("width"), QString::number(t.rect.width() / 10.0));
            x.writeAttribute(QStringLiteral("height"), QString::number(t.rect.height() / 10.0));
            x.writeAttribute(QStringLiteral("angle"), QString::number(t.angle / 10.0));
            x.writeCharacters(t.text);
            x.writeEndElement();
        }
        x.writeEndElement();
    }
    x.writeEndElement();
    x.writeEndDocument();
    return data;
}

// A binary Excel workbook: one row per page, one cell per text.
QByteArray excelExport(const Report &r)
{
    QList<QStringList> rows;
    rows.reserve(r.pageCount());
    for (int p = 0; p < r.pageCount(); ++p)
        rows.append(lines(r.page(p)));
    // An untitled report gets "Report" as its sheet title.
    return xlsWorkbook(r.title().isEmpty() ? QStringLiteral("Report") : r.title(), rows);
}

QByteArray htmlExport(const Report &r)
{
    QString h = QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>") +
                r.title().toHtmlEscaped() +
                QStringLiteral("</title>\n<style>body { font-family: Arial; } .page { font-family: Tahoma; "
                               "font-weight: bold; font-size: 10pt; margin-bottom: 2em; }</style>\n"
                               "</head>\n<body>\n");
    for (int p = 0; p < r.pageCount(); ++p) {
        h += QStringLiteral("<div class=\"page\" id=\"page%1\">\n").arg(p + 1);
        for (const QString &line : lines(r.page(p)))
            h += QStringLiteral("<p>") + line.toHtmlEscaped() + QStringLiteral("</p>\n");
        h += QStringLiteral("</div>\n");
    }
    h += QStringLiteral("</body>\n</html>\n");
    return h.toUtf8();
}

QByteArray rtfExport(const Report &r)
{
    // \fs20 is 10 pt in half-points, matching the HTML export's 10pt Tahoma bold.
    QString s = QStringLiteral("{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Tahoma;}}\n\\f0\\b\\fs20\n");
    for (int p = 0; p < r.pageCount(); ++p) {
        if (p > 0)
            s += QStringLiteral("\\page\n");
        for (const QString &line : lines(r.page(p)))
            s += rtfText(line) + QStringLiteral("\\par\n");
    }
    s += QStringLiteral("}\n");
    // rtfText writes only ASCII, so this conversion loses nothing.
    return s.toLatin1();
}

QByteArray csvExport(const Report &r)
{
    QString s;
    for (int p = 0; p < r.pageCount(); ++p) {
        QStringList fields;
        for (const QString &line : lines(r.page(p)))
            fields << csvField(line);
        // One CRLF-ended record per page, one field per text.
        s += fields.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return s.toUtf8();
}

QByteArray textExport(const Report &r)
{
    QString s;
    for (int p = 0; p < r.pageCount(); ++p) {
        // A form feed and line end separate pages.
        if (p > 0)
            s += QStringLiteral("\f\n");
        for (const QString &line : lines(r.page(p)))
            s += line + QLatin1Char('\n');
    }
    return s.toUtf8();
}

// --- Windows metafile -------------------------------------------------------
// A placeable metafile of the pages one above the other, in units of a tenth
// of a millimetre (254 a inch), each text in a font turned by its angle.
class Wmf {
public:
    QByteArray records;
    // The largest record in 16-bit words; 3 is the size of the end record, which has no
    // parameters.
    quint32 maxRecord = 3;
    void word(QByteArray &b, quint16 v)
    {
        char c[2];
        qToLittleEndian(v, c);
        b.append(c, 2);
    }
    void record(quint16 function, const QByteArray &params)
    {
        // Three words of size and function plus the parameters rounded up to whole words, e.g. 5
        // parameter bytes give 6 words and one pad byte.
        const quint32 words = 3 + quint32(params.size() + 1) / 2;
        maxRecord = qMax(maxRecord, words);
        char c[4];
        qToLittleEndian(words, c);
        records.append(c, 4);
        word(records, function);
        records.append(params);
        if (params.size() % 2)
            records.append('\0');
    }
    QByteArray words(std::initializer_list<int> values)
    {
        QByteArray b;
        // Each value is cut to 16-bit two's complement, e.g. -1 gives 0xFFFF.
        for (int v : values)
            word(b, quint16(qint16(v)));
        return b;
    }
};

QByteArray metafileExport(const Report &r)
{
    Wmf w;
    const int pageW = qCeil(r.pageSize().width());
    const int pageH = qCeil(r.pageSize().height());
    // An empty report still gets one page of extent.
    const int pages = qMax(1, r.pageCount());
    const qint64 totalH = qint64(pageH) * pages;
    // The stacked height must fit a signed 16-bit coordinate: pages 2970 high fit 11 times (32670)
    // but not 12 (35640).
    if (totalH > 32767)
        throw ReportError(QStringLiteral("Too many pages for a metafile: %1").arg(r.pageCount()));
    w.record(0x020B, w.words({0, 0}));               // SETWINDOWORG y, x
    w.record(0x020C, w.words({int(totalH), pageW})); // SETWINDOWEXT y, x
    w.record(0x0102, w.words({1}));                  // SETBKMODE transparent
    w.record(0x012E, w.words({0}));                  // SETTEXTALIGN top left
    for (int p = 0; p < r.pageCount(); ++p) {
        for (const PrintedText &t : r.page(p).texts) {
            if (t.text.isEmpty())
                continue;
            // A negative height gives the character height in units, e.g. 10 pt gives
            // -qRound(35.28) = -35; escapement and orientation both take the text's angle.
            QByteArray font = w.words({-qRound(t.pointSize * 254.0 / 72.0), 0, t.angle, t.angle, t.bold ? 700 : 400});
            font.append(char(t.italic ? 1 : 0)).append('\0').append('\0');               // italic, underline, strike
            font.append('\0').append(char(7)).append('\0').append(char(4)).append('\0'); // charset .. pitch
            // The face name is cut to 31 bytes plus its terminator.
            QByteArray face = t.family.toLatin1().left(31);
            face.append('\0');
            font.append(face);
            // Each text creates, selects and then deletes its own font, so object slot 0 is reused
            // each time.
            w.record(0x02FB, font);         // CREATEFONTINDIRECT -> object 0
            w.record(0x012D, w.words({0})); // SELECTOBJECT
            // The reference point: the item's corner the text starts from.
            const int angle = ((t.angle % 3600) + 3600) % 3600;
            QPointF origin = t.rect.topLeft();
            if (angle == 2700)
                origin = t.rect.topRight();
            else if (angle == 900)
                origin = t.rect.bottomLeft();
            else if (angle == 1800)
                origin = t.rect.bottomRight();
            QByteArray text = t.text.toLatin1();
            QByteArray params = w.words({int(text.size())});
            params.append(text);
            if (text.size() % 2)
                params.append('\0');
            // Pages are stacked, so a text at y 100 on the second page of 2970-high pages lands at
            // 3070.
            params.append(w.words({qRound(origin.y()) + pageH * p, qRound(origin.x())}));
            w.record(0x0521, params);       // TEXTOUT
            w.record(0x01F0, w.words({0})); // DELETEOBJECT
        }
    }
    w.record(0x0000, QByteArray()); // end of file
    QByteArray out;
    // Placeable header.
    QByteArray head;
    head.append("\xD7\xCD\xC6\x9A", 4);
    w.word(head, 0);
    // Bounding box from 0,0 to the page width and stacked height, 254 units to the inch, then a
    // reserved word.
    for (int v : {0, 0, pageW, int(totalH), 254, 0, 0})
        w.word(head, quint16(v));
    // The checksum XORs the ten words before it.
    quint16 sum = 0;
    for (int i = 0; i < 20; i += 2)
        sum ^= qFromLittleEndian<quint16>(head.constData() + i);
    w.word(head, sum);
    out += head;
    // Metafile header.
    const quint32 size = 9 + quint32(w.records.size() / 2);
    QByteArray mh = w.words({1, 9, 0x0300});
    char c[4];
    qToLittleEndian(size, c);
    mh.append(c, 4);
    mh.append(w.words({1}));
    qToLittleEndian(w.maxRecord, c);
    mh.append(c, 4);
    mh.append(w.words({0}));
    out += mh;
    out += w.records;
    return out;
}
} // namespace

void Report::exportTo(ExportKind kind, QIODevice &out) const
{
    switch (kind) {
    case ExportKind::Pdf:
        // Each format is built whole in memory and then written in one writeAll.
        writeAll(out, pdfExport(*this));
        return;
    case ExportKind::Xml:
        writeAll(out, xmlExport(*this));
        return;
    case ExportKind::Excel:
        writeAll(out, excelExport(*this));
        return;
    case ExportKind::Html:
        writeAll(out, htmlExport(*this));
        return;
    case ExportKind::Metafile:
        writeAll(out, metafileExport(*this));
        return;
    case ExportKind::Csv:
        writeAll(out, csvExport(*this));
        return;
    case ExportKind::Text:
        writeAll(out, textExport(*this));
        return;
    case ExportKind::Rtf:
        writeAll(out, rtfExport(*this));
        return;
    }
}

void Report::exportTo(ExportKind kind, const QString &fileName) const
{
    // Written beside the file and put in its place at the end: a failure
    // half-way leaves the file that was there.
    QSaveFile file(fileName);
    const QString failed = QStringLiteral("Unable to write %1").arg(fileName);
    // Every failure, opening, exporting or committing, is reported as the same message naming the
    // file; an uncommitted QSaveFile is discarded, leaving the old file.
    if (!file.open(QIODevice::WriteOnly))
        throw ReportError(failed);
    try {
        exportTo(kind, file);
    } catch (const ReportError &) {
        throw ReportError(failed);
    }
    if (!file.commit())
        throw ReportError(failed);
}

} // namespace envelopes
