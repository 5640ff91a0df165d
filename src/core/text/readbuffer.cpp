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

} // namespace Replace
