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

RunLock::~RunLock()
{
    unlock();
}

bool RunLock::tryLock()
{
    if (fd >= 0)
        return true;
    const QString root = Journal::root();
    // The journal keeps old pages: its folder is the user's alone.
    QDir().mkpath(QFileInfo(root).absolutePath());
    ::mkdir(QFile::encodeName(root).constData(), 0700);
    const QByteArray path = QFile::encodeName(root + QStringLiteral("/lock"));
    int file = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (file < 0)
        file = ::open(path.constData(), O_RDONLY | O_CLOEXEC); // flock needs no write access
    if (file < 0)
        return true;
    int result;
    do
        result = ::flock(file, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(file);
        return false;
    }
    fd = file;
    return true;
}

void RunLock::unlock()
{
    if (fd < 0)
        return;
    ::close(fd); // closing the last descriptor of the open file releases the lock
    fd = -1;
}
