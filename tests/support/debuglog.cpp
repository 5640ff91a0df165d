// Collects the debug lines the window and its helpers write, for the tests to compare.
#include "debuglog.h"

namespace {

DebugLog *current = nullptr;

} // namespace

DebugLog::DebugLog(const QString &prefix)
    : prefix(prefix)
{
    current = this;
    previous = qInstallMessageHandler(&DebugLog::handle);
}

DebugLog::~DebugLog()
{
    qInstallMessageHandler(previous);
    current = nullptr;
}

void DebugLog::handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtDebugMsg && text.startsWith(current->prefix))
        current->collected << text;
    else if (current->previous)
        current->previous(type, context, text);
}
