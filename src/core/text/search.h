// Finding one keyword in UTF-8 text, byte for byte.
#pragma once

#include <QByteArray>

#include "text/vectors.h"

namespace Replace {

class Finder
{
public:
    // needle must not be empty.
    explicit Finder(const QByteArray &needle, Vectors vectors = Vectors::Best);

    // The first occurrence starting in [from, size - needle size], or -1.
    qsizetype find(const char *hay, qsizetype size, qsizetype from) const;
    // The occurrences from from on, left to right and not overlapping, most of them at a
    // time: their starts go to hits, their number is returned. Fewer than most: no more.
    int findAll(const char *hay, qsizetype size, qsizetype from, qsizetype *hits, int most) const;
    const QByteArray &needle() const { return key; }

private:
    QByteArray key;
    Vectors path;
};

} // namespace Replace
