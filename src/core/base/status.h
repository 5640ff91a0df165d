// A step's result as a value: ok, or why it failed (errno, the path, exact words).
#pragma once

#include <QByteArray>
#include <QString>

// Ok costs nothing: no string is built unless the step failed.
class [[nodiscard]] Status
{
public:
    Status() = default;
    // Failed with error (an errno) on path; exactly, when given, says it better than errno.
    static Status failure(int error, const QString &path = QString(),
                          const QString &exactly = QString());
    // Failed on path (as the system spells it) with the errno the last call left.
    static Status fromErrno(const QByteArray &path);

    bool ok() const { return !failed; }
    explicit operator bool() const { return !failed; }
    int error() const { return code; }
    const QString &path() const { return where; }
    // Why, in Chinese: the exact words, else what errno means; empty when ok.
    QString text() const;
    // "原因：<why>", with the path in brackets unless it is named, which the sentence before
    // already names; empty when ok.
    QString cause(const QString &named = QString()) const;

private:
    bool failed = false;
    int code = 0;
    QString where;
    QString exactly;
};
