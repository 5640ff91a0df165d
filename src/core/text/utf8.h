// UTF-8 checks on a document's bytes and on the texts of the pairs.
#pragma once

#include <QString>

#include <cstring>

#include "text/vectors.h"

namespace Replace {

// Well-formed UTF-8 as Unicode defines it: no overlong forms, no surrogates, nothing past
// U+10FFFF and no sequence cut short. Noncharacters are fine.
bool isValidUtf8(const char *data, qsizetype size);
bool isValidUtf8(const char *data, qsizetype size, Vectors vectors);

// Whether a QString holds no unpaired surrogate and can therefore become UTF-8 unchanged.
bool isWellFormed(const QString &text);

// Length of the ASCII run at the start of [p, end), passed over eight bytes at a time:
// markup is mostly ASCII.
inline qsizetype asciiRun(const uchar *p, const uchar *end)
{
    const uchar *q = p;
    while (end - q >= 8) {
        quint64 word;
        std::memcpy(&word, q, sizeof word);
        if (word & Q_UINT64_C(0x8080808080808080))
            break;
        q += 8;
    }
    while (q < end && *q < 0x80)
        ++q;
    return q - p;
}

} // namespace Replace
