/*
 * Keeps the process-wide message sink as a pointer that starts at a sink writing to standard error
 * and is swapped by setMessages. messages() dereferences it, and it never holds null.
 */
#include "util/messages.h"

#include <cstdio>

namespace {
class StderrMessages : public MessageSink {
    static void put(const char *kind, const QString &text) { std::fprintf(stderr, "%s: %s\n", kind, qPrintable(text)); }

public:
    void error(const QString &text) override { put("error", text); }
    void warning(const QString &text) override { put("warning", text); }
    void information(const QString &text) override { put("information", text); }
    // Both kinds of question print with the kind "question" and answer no, so code run without a
    // box-showing sink takes its refusing branch at once.
    bool confirm(const QString &text) override
    {
        put("question", text);
        return false;
    }
    bool okCancel(const QString &text) override
    {
        put("question", text);
        return false;
    }
};

StderrMessages g_default;
MessageSink *g_sink = &g_default;
} // namespace

MessageSink &messages()
{
    return *g_sink;
}
void setMessages(MessageSink *sink)
{
    g_sink = sink ? sink : &g_default;
}
