/*
 * Writes take bytes until written_ reaches capacity_, then set reason_ as the error string and
 * return -1; reads always fail. With capacity 10, writes of 6, 6 and 1 take 6, then 4, and the
 * third fails.
 */
#include "support/failingdevice.h"

#include <algorithm>

FailingDevice::FailingDevice(qint64 capacity, QString reason) : capacity_(capacity), reason_(std::move(reason)) {}

qint64 FailingDevice::readData(char *, qint64)
{
    return -1;
}

qint64 FailingDevice::writeData(const char *data, qint64 size)
{
    const qint64 room = capacity_ - written_.size();
    if (room <= 0) {
        setErrorString(reason_);
        return -1;
    }
    const qint64 taken = std::min(room, size);
    written_.append(data, qsizetype(taken));
    return taken;
}
