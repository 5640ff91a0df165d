// Line ends as the worker writes them: LF, with one leading byte-order mark dropped.
#include "text/lineends.h"

#include <cstring>

namespace Replace {

namespace {

bool startsWithMark(const char *data, qsizetype size)
{
    return size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0;
}

// The first CR LF at or after from, or -1.
qsizetype nextCrLf(const char *data, qsizetype size, qsizetype from)
{
    while (from < size) {
        const void *hit = std::memchr(data + from, '\r', size_t(size - from));
        if (!hit)
            return -1;
        const qsizetype cr = static_cast<const char *>(hit) - data;
        if (cr + 1 < size && data[cr + 1] == '\n')
            return cr;
        from = cr + 1;
    }
    return -1;
}

} // namespace

LineEndChanges lineEndChanges(const char *data, qsizetype size)
{
    LineEndChanges changes;
    changes.bom = startsWithMark(data, size);
    changes.crLf = nextCrLf(data, size, changes.bom ? 3 : 0) >= 0;
    return changes;
}

bool startsWithUtf8Mark(const char *data, qsizetype size)
{
    return startsWithMark(data, size);
}

namespace {

// Moves [read, size) to the start, each CR LF in it made LF; gives the new size.
qsizetype dropCrBeforeLf(char *data, qsizetype size, qsizetype read)
{
    qsizetype cr = nextCrLf(data, size, read);
    if (read == 0 && cr < 0)
        return size;

    qsizetype write = 0;
    for (; cr >= 0; cr = nextCrLf(data, size, read)) {
        std::memmove(data + write, data + read, size_t(cr - read));
        write += cr - read;
        read = cr + 1; // the LF opens the next piece
    }
    std::memmove(data + write, data + read, size_t(size - read));
    return write + size - read;
}

} // namespace

qsizetype normaliseLineEnds(char *data, qsizetype size)
{
    return dropCrBeforeLf(data, size, startsWithMark(data, size) ? 3 : 0);
}

qsizetype normaliseCrLf(char *data, qsizetype size)
{
    return dropCrBeforeLf(data, size, 0);
}

void normaliseLineEnds(QByteArray &bytes)
{
    // Most documents need nothing: look first, so that data() does not copy shared bytes.
    if (!startsWithMark(bytes.constData(), bytes.size())
        && nextCrLf(bytes.constData(), bytes.size(), 0) < 0)
        return;
    bytes.resize(int(normaliseLineEnds(bytes.data(), bytes.size())));
}

} // namespace Replace
