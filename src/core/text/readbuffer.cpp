// Whole documents read into memory that costs the fewest page faults.
#include "text/readbuffer.h"

#include "base/fileio.h"

#include <cerrno>
#include <cstdlib>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Replace {

// Fresh memory costs a page fault per 4 KB page, and on virtual machines a costly one: a
// 10 MB document read into plain memory spent longer faulting than being replaced. In
// transparent huge pages it takes five faults instead of 2,500.
char *allocateDocumentMemory(qsizetype size)
{
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    const qsizetype huge = 2 * 1024 * 1024;
    if (size >= huge) {
        const size_t rounded = size_t((size + huge - 1) / huge * huge);
        void *memory = nullptr;
        if (::posix_memalign(&memory, size_t(huge), rounded) != 0)
            return nullptr;
        ::madvise(memory, rounded, MADV_HUGEPAGE); // only advice: plain pages work too
        return static_cast<char *>(memory);
    }
#endif
    return static_cast<char *>(std::malloc(size_t(qMax<qsizetype>(size, 1))));
}

ReadBuffer::~ReadBuffer()
{
    std::free(bytes);
}

bool ReadBuffer::resize(qsizetype size)
{
    used = 0;
    if (size > room) {
        std::free(bytes);
        room = 0;
        bytes = allocateDocumentMemory(size);
        if (!bytes)
            return false;
        room = qMax<qsizetype>(size, 1);
    }
    used = size;
    return true;
}

void ReadBuffer::release(qsizetype keep)
{
    if (room > keep) {
        std::free(bytes);
        bytes = nullptr;
        room = used = 0;
    }
}

bool ReadBuffer::fill(int fd)
{
    return readFully(fd, bytes, used) && atEnd(fd);
}

namespace {

// The regular file behind fd, or -1 with errno (and notRegular) once fd is closed.
int keepIfRegular(int fd, struct stat *info, bool *notRegular)
{
    const bool statted = ::fstat(fd, info) == 0;
    const int error = statted ? EINVAL : errno;
    if (statted && S_ISREG(info->st_mode))
        return fd;
    *notRegular = statted;
    ::close(fd);
    errno = error;
    return -1;
}

} // namespace

int openRegularFileAt(int folder, const char *name, struct stat *info, bool *notRegular)
{
    *notRegular = false;
    const int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        const int error = errno;
        *notRegular = ::fstatat(folder, name, info, AT_SYMLINK_NOFOLLOW) == 0
                      && !S_ISREG(info->st_mode) && !S_ISLNK(info->st_mode);
        errno = error;
        return -1;
    }
    return keepIfRegular(fd, info, notRegular);
}

} // namespace Replace
