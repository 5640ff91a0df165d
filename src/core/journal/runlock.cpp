// The run lock: flock(2) on <journal root>/lock, held for as long as the file stays open.
#include "journal/runlock.h"

#include "journal/journal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

QString RunLock::busyText()
{
    return QStringLiteral("另一个替换或撤销正在进行，请等它结束后再试");
}

QString RunLock::cannotLockText(const Status &why)
{
    const QString path = QDir::toNativeSeparators(
        why.path().isEmpty() ? Journal::root() + QStringLiteral("/lock") : why.path());
    return QStringLiteral("无法锁定撤销记录（%1）：%2").arg(path, why.text());
}

QString RunLock::refusalText() const
{
    if (why.ok())
        return busyText();
    return Journal::isUnsafeFolder(why) ? why.text() : cannotLockText(why);
}

RunLock::~RunLock()
{
    unlock();
}

bool RunLock::tryLock()
{
    if (fd >= 0)
        return true;
    why = Journal::makeRoot();
    if (!why)
        return false;
    const QByteArray path = QFile::encodeName(Journal::root() + QStringLiteral("/lock"));
    FileDescriptor file(::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    const int error = errno;
    if (file < 0 && error == EACCES) // flock needs no write access to a lock already there
        file.reset(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (file < 0) {
        why = Status::failure(error, QFile::decodeName(path)); // the first reason says why
        return false;
    }
    int result;
    do
        result = ::flock(file, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK)
            why = Status::failure(error, QFile::decodeName(path));
        return false;
    }
    fd = std::move(file);
    return true;
}

void RunLock::unlock()
{
    fd.reset(); // closing the last descriptor of the open file releases the lock
}
