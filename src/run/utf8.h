// UTF-8 checks on a document's bytes and on the texts of the pairs.
#pragma once

#include <QString>

#include "run/vectors.h"

namespace Replace {

// Well-formed UTF-8 as Unicode defines it: no overlong forms, no surrogates, nothing past
// U+10FFFF and no sequence cut short. Noncharacters are fine.
bool isValidUtf8(const char *data, qsizetype size);
bool isValidUtf8(const char *data, qsizetype size, Vectors vectors);

// Whether a QString holds no unpaired surrogate and can therefore become UTF-8 unchanged.
bool isWellFormed(const QString &text);

} // namespace Replace
