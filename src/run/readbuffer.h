// A whole document in memory, read the way that costs the least fresh memory.
#pragma once

#include <QtGlobal>

class QFile;

namespace Replace {

// Memory for a whole document, to be released with std::free: from 2 MB on it may come in
// transparent huge pages, so filling it costs a few page faults instead of thousands.
char *allocateDocumentMemory(qsizetype size);

class ReadBuffer
{
public:
    ReadBuffer() = default;
    ~ReadBuffer();
    ReadBuffer(const ReadBuffer &) = delete;
    ReadBuffer &operator=(const ReadBuffer &) = delete;

    // Reads all of file, open for reading, from where it stands. False on an error, a short
    // read or a file that grew while being read: a part must never pass for the content.
    bool readWhole(QFile &file);

    char *data() { return bytes; }
    const char *data() const { return bytes; }
    qsizetype size() const { return used; }

private:
    char *bytes = nullptr;
    qsizetype used = 0;
};

} // namespace Replace
