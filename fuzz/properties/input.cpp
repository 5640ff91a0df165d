// How the fuzzers cut their input.
#include "properties.h"

namespace FuzzProperty {

quint8 Input::byte()
{
    // Past the end this gives 0 and stays put, so short inputs still work.
    return at < bytes.size() ? quint8(bytes.at(at++)) : 0;
}

QByteArray Input::take(int n)
{
    // Fewer than n bytes come back near the end.
    const QByteArray part = bytes.mid(at, n);
    at += part.size();
    return part;
}

QByteArray Input::until(char sep)
{
    const int end = bytes.indexOf(sep, at);
    if (end < 0)
        return rest();
    const QByteArray part = bytes.mid(at, end - at);
    // The separator is skipped and belongs to neither part.
    at = end + 1;
    return part;
}

QByteArray Input::rest()
{
    const QByteArray part = bytes.mid(at);
    at = bytes.size();
    return part;
}

} // namespace FuzzProperty
