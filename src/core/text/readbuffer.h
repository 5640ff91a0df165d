// Whole documents in memory, read the way that costs the least fresh memory.
#pragma once

#include <QtGlobal>

struct stat;

namespace Replace {

// Memory for a whole document, to be released with std::free: from 2 MB on it may come in
// transparent huge pages, so filling it costs a few page faults instead of thousands.
char *allocateDocumentMemory(qsizetype size);

// One document after another in the same memory, kept from one to the next.
class ReadBuffer
{
public:
    ReadBuffer() = default;
    ~ReadBuffer();
    ReadBuffer(const ReadBuffer &) = delete;
    ReadBuffer &operator=(const ReadBuffer &) = delete;

    char *data() { return bytes; }
    const char *data() const { return bytes; }
    qsizetype size() const { return used; }

    // Room for size bytes, their content undefined; false when there is no memory for them.
    bool resize(qsizetype size);
    // Keeps the first size bytes, size at most size().
    void truncate(qsizetype size) { used = size; }
    // Gives the memory back when it is more than keep bytes.
    void release(qsizetype keep);

    // Reads exactly size() bytes from fd, from where it stands. False on an error, a short
    // read or a file that grew while being read: a part must never pass for the content.
    bool fill(int fd);

private:
    char *bytes = nullptr;
    qsizetype used = 0;
    qsizetype room = 0;
};

// Opens the document named name in the folder open as folder for reading, as
// openRegularFile does (see base/fileio.h), and fills *info; returns its descriptor or -1 with
// errno, *notRegular saying it is something else. Never through a symbolic link: a link
// there fails with ELOOP (and is not counted as notRegular).
int openRegularFileAt(int folder, const char *name, struct stat *info, bool *notRegular);

} // namespace Replace
