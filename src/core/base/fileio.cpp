// Files opened, read and written whole, their descriptors owned.
#include "base/fileio.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int FileDescriptor::reset(int taken)
{
    const int result = fd >= 0 ? ::close(fd) : 0;
    fd = taken;
    return result;
}

OpenedFile openRegularFile(const QByteArray &path)
{
    OpenedFile opened;
    // O_NONBLOCK: a pipe opens at once instead of waiting for a writer; it changes nothing
    // for a regular file.
    opened.fd.reset(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (opened.fd < 0) {
        // A socket cannot be opened at all, nor a device without its driver.
        const int error = errno;
        opened.notRegular
            = ::stat(path.constData(), &opened.info) == 0 && !S_ISREG(opened.info.st_mode);
        opened.status = Status::failure(error, QFile::decodeName(path));
        errno = error;
        return opened;
    }
    const bool statted = ::fstat(opened.fd, &opened.info) == 0;
    const int error = statted ? EINVAL : errno;
    if (statted && S_ISREG(opened.info.st_mode))
        return opened;
    opened.notRegular = statted;
    opened.fd.reset();
    opened.status = Status::failure(error, QFile::decodeName(path));
    errno = error;
    return opened;
}

namespace {

// Fills size bytes with read(data, size, done), which returns what read(2) or pread(2) would.
template<typename Read>
bool fillFrom(char *data, qint64 size, Read read)
{
    for (qint64 done = 0; done < size;) {
        const ssize_t n = read(data + done, size - done, done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

bool readFully(int fd, char *data, qint64 size)
{
    return fillFrom(data, size, [fd](char *into, qint64 left, qint64) {
        return ::read(fd, into, size_t(left));
    });
}

bool readFullyAt(int fd, char *data, qint64 size, qint64 offset)
{
    return fillFrom(data, size, [fd, offset](char *into, qint64 left, qint64 done) {
        return ::pread(fd, into, size_t(left), offset + done);
    });
}

bool atEnd(int fd)
{
    for (;;) {
        // One byte more than expected shows a file that grew while being read.
        char probe;
        const ssize_t n = ::read(fd, &probe, 1);
        if (n < 0 && errno == EINTR)
            continue;
        return n == 0;
    }
}

bool writeAll(int fd, const char *data, qint64 size, int *error)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (error)
                *error = n < 0 ? errno : EIO;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

QByteArray folderOf(const QByteArray &path)
{
    const int slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

Status openFolder(const QByteArray &path, FileDescriptor *fd)
{
    fd->reset(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return *fd >= 0 ? Status() : Status::fromErrno(path);
}

Status makeNewFolderIn(int at, const QByteArray &name, const QString &shown, FileDescriptor *fd)
{
    if (::mkdirat(at, name.constData(), 0700) != 0)
        return Status::failure(errno, shown);
    fd->reset(::openat(at, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The mode given to mkdir passes through the umask.
    if (*fd < 0 || ::fchmod(*fd, 0700) != 0)
        return Status::failure(errno, shown);
    return Status();
}

Status createFileIn(int at, const QByteArray &name, int flags, const QString &shown,
                    FileDescriptor *fd)
{
    fd->reset(
        ::openat(at, name.constData(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (*fd < 0 || ::fchmod(*fd, 0600) != 0) {
        const Status failed = Status::failure(errno, shown);
        fd->reset();
        return failed;
    }
    return Status();
}
