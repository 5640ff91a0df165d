// Small pieces the properties share.
#pragma once

#include <QByteArray>
#include <QString>

#include "sinks.h"

namespace FuzzProperty {

// A small generator seeded from the input, for piece sizes and the like.
class Random
{
public:
    explicit Random(quint32 seed)
        : state(seed * 2654435761u + 1)
    {}
    // In [0, n), n > 0.
    int below(int n)
    {
        state = state * 1103515245u + 12345u;
        return int((state >> 8) % quint32(n));
    }

private:
    quint32 state;
};

// The bytes as valid UTF-8: malformed sequences become U+FFFD.
inline QByteArray validUtf8(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes).toUtf8();
}

// Escapes for a failure message.
inline QString shown(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.left(200).toPercentEncoding(" <>=\"'/&;:,."));
}

} // namespace FuzzProperty
