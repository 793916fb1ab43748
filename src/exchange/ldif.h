#pragma once
// The LDIF writer as the export streams it: one entry per contact from the
// contact's UTF-8 bytes.
#include "exchange.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QSet>

#include <array>

namespace exchange {

class LdifWriter {
public:
    // The version line that opens the file.
    static void begin(QByteArray &out);
    // One entry: its distinguished name from the name and e-mail address (made
    // unique within the file), object classes and the contact's attributes.
    void add(QByteArray &out, const std::array<QByteArrayView, FieldCount> &fields, const QList<QByteArray> &notes);

private:
    QSet<QByteArray> names_;
};

} // namespace exchange
