// The median of repeated timings and the sed expressions the benchmarks run as their peer.
#pragma once

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <vector>

// The middle of the sorted values (the mean of the two middle ones for an even count); 0 when
// there are none.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// "s/keyword/replacement/g" with both sides taken literally by sed.
inline QByteArray sedExpression(const QString &keyword, const QString &replacement)
{
    QByteArray out = "s/";
    for (char c : keyword.toUtf8()) {
        if (QByteArray("\\/.*[]^$").contains(c))
            out += '\\';
        out += c;
    }
    out += '/';
    for (char c : replacement.toUtf8()) {
        if (c == '\\' || c == '/' || c == '&')
            out += '\\';
        out += c;
    }
    return out + "/g";
}
