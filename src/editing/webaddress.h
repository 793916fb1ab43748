#pragma once
// The addresses the e-mail and web commands hand to the desktop. A stored or
// typed value never becomes a command line or anything but a web page or a
// mail address: an invalid result means "open nothing".
#include <QString>
#include <QUrl>

namespace editing {

// A web value as it is opened: unchanged when it starts with "http://" or
// "https://" in any letter case, else with "http://" put before it; blanks
// around it are dropped. Invalid (open nothing) when the value is empty or
// the result is no valid http or https address with a host.
QUrl webAddressToOpen(const QString &value);

// "mailto:" and the value, as an address whose path is the value itself
// (percent-encoded, so nothing in it becomes a header or a query). Invalid
// (open nothing) when the value, blanks dropped, is empty or holds no "@".
QUrl mailAddressToOpen(const QString &value);

} // namespace editing
