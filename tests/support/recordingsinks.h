#pragma once
// Messages and shell requests recorded instead of shown or run, for as long
// as the object lives.
#include "support/recordingmessages.h"
#include "support/recordingshell.h"

struct RecordingSinks {
    RecordingMessages messages;
    app::RecordingShell shell;

private:
    ScopedMessages messagesInstalled_{messages};
    app::ScopedShell shellInstalled_{shell};
};
