// Line ends as the worker writes them: LF, with one leading byte-order mark dropped.
#include "lineends.h"

#include <cstring>

namespace Replace {

void normaliseLineEnds(QByteArray &bytes)
{
    const qsizetype size = bytes.size();
    qsizetype read = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    const auto nextCrLf = [&](const char *data, qsizetype from) -> qsizetype {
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
    };
    qsizetype cr = nextCrLf(bytes.constData(), read);
    if (read == 0 && cr < 0)
        return;

    char *data = bytes.data();
    qsizetype write = 0;
    for (; cr >= 0; cr = nextCrLf(data, read)) {
        std::memmove(data + write, data + read, size_t(cr - read));
        write += cr - read;
        read = cr + 1; // the LF opens the next piece
    }
    std::memmove(data + write, data + read, size_t(size - read));
    bytes.resize(int(write + size - read));
}

} // namespace Replace
