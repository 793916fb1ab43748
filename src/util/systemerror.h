#pragma once
// The system's text for an errno value, in the local encoding, for messages
// that say why a file operation failed ("No space left on device").
// Header-only, so that every library can use it whatever else it links.
#include <QString>

#include <cstring>

namespace util {

inline QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace util
