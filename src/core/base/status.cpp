// A step's result as a value, told in Chinese.
#include "base/status.h"

#include "base/errors.h"

#include <QDir>
#include <QFile>

#include <cerrno>

// Builds failed results and puts them into words. fromErrno passes through failure, which fills in
// the fields; text prefers the exact words over the errno's meaning, and cause builds on text.
Status Status::failure(int error, const QString &path, const QString &exactly)
{
    Status status;
    status.failed = true;
    status.code = error;
    status.where = path;
    status.exactly = exactly;
    return status;
}

Status Status::fromErrno(const QByteArray &path)
{
    const int error = errno; // before anything else can change it
    return failure(error, QFile::decodeName(path));
}

QString Status::text() const
{
    if (!failed)
        return QString();
    return exactly.isEmpty() ? systemErrorText(code) : exactly;
}

QString Status::cause(const QString &named) const
{
    if (!failed)
        return QString();
    const QString why = QStringLiteral("原因：") + text();
    // Cleaned before comparing, so /a//b.html and /a/b.html count as the same path and it isn't
    // repeated.
    if (where.isEmpty() || QDir::cleanPath(where) == QDir::cleanPath(named))
        return why;
    return why + QStringLiteral("（%1）").arg(QDir::toNativeSeparators(where));
}
