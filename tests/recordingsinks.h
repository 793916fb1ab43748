#pragma once
// Messages and shell requests recorded instead of shown or run, for as long
// as the object lives.
#include "util/messages.h"
#include "util/shellopen.h"

struct RecordingSinks {
    RecordingMessages messages;
    app::RecordingShell shell;
    RecordingSinks()
    {
        setMessages(&messages);
        app::setShell(&shell);
    }
    ~RecordingSinks()
    {
        setMessages(nullptr);
        app::setShell(nullptr);
    }
    RecordingSinks(const RecordingSinks &) = delete;
    RecordingSinks &operator=(const RecordingSinks &) = delete;
};
