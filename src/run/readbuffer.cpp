// Whole documents read into memory that costs the fewest page faults.
#include "readbuffer.h"

#include <QFile>

#include <cstdlib>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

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

bool ReadBuffer::readWhole(QFile &file)
{
    const qint64 size = file.size() - file.pos();
    if (size < 0)
        return false;
    std::free(bytes);
    used = 0;
    bytes = allocateDocumentMemory(qsizetype(size));
    if (!bytes)
        return false;
    qint64 got = 0;
    while (got < size) {
        const qint64 n = file.read(bytes + got, size - got);
        if (n <= 0)
            return false;
        got += n;
    }
    char probe;
    if (file.read(&probe, 1) != 0) // grew while being read, or failed
        return false;
    used = qsizetype(size);
    return true;
}

} // namespace Replace
