/*
 * Appends every address, even when reply is false.
 */
#include "support/recordingshell.h"

namespace app {

bool RecordingShell::open(const QUrl &url)
{
    opened.append(url);
    return reply;
}

} // namespace app
