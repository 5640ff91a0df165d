// Collects the debug lines the window and its helpers write, for the tests to compare.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects the debug lines that start with prefix (every debug line when it is empty) while
// it lives; other messages go on to the handler installed before. One at a time.
class DebugLog
{
public:
    explicit DebugLog(const QString &prefix = QString());
    ~DebugLog();
    DebugLog(const DebugLog &) = delete;
    DebugLog &operator=(const DebugLog &) = delete;

    QStringList lines() const { return collected; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text);

    QString prefix;
    QStringList collected;
    QtMessageHandler previous = nullptr;
};
