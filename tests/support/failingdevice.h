#pragma once
// A device that takes the first `capacity` bytes written to it and then
// fails every write, as a file on a disk that fills up does: the write that
// crosses the limit takes what fits, the next one fails with `reason`.
#include <QByteArray>
#include <QIODevice>
#include <QString>

class FailingDevice : public QIODevice {
public:
    explicit FailingDevice(qint64 capacity, QString reason = QStringLiteral("No space left on device"));
    // What was taken.
    const QByteArray &written() const { return written_; }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    qint64 capacity_;
    QString reason_;
    QByteArray written_;
};
