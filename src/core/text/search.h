// Finding one keyword, or any of a set of keywords, in UTF-8 text, byte for byte.
#pragma once

#include <QByteArray>
#include <QVector>

#include <memory>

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

// Any of several keywords in one pass (an Aho-Corasick automaton). The keywords must be such
// that no two occurrences of different ones can overlap in any text (none is part of another
// or overlaps another at its edges; see canShareScan): then at most one keyword starts at
// any place and the leftmost match is the first to end.
class KeywordSet
{
public:
    // keywords must not be empty.
    explicit KeywordSet(const QVector<QByteArray> &keywords, Vectors vectors = Vectors::Best);
    ~KeywordSet();

    // Like Finder::findAll; which[k] is the index of the keyword found at hits[k].
    int findAll(const char *hay, qsizetype size, qsizetype from, qsizetype *hits, int *which,
                int most) const;
    // The length of the longest end of [from, size) that starts some keyword, when
    // [from, size) holds no whole keyword.
    qsizetype openTail(const char *hay, qsizetype size, qsizetype from) const;
    qsizetype length(int keyword) const { return lengths.at(keyword); }
    qsizetype longest() const { return maxLength; }

    // Whether a pair (a, with) and a later pair (b, ...) may be applied by one scan with
    // exactly the result of applying them one after the other: their keywords never overlap
    // each other, and the replacement can neither hold b nor form it with the text beside it.
    // Conservative: false whenever a is near b in any of these ways.
    static bool canShareScan(const QByteArray &a, const QByteArray &with, const QByteArray &b);

    struct Automaton; // search.cpp's own

private:
    std::shared_ptr<const Automaton> automaton;
    QVector<qsizetype> lengths;
    qsizetype maxLength = 0;
    Vectors path;
};

// The pairs of one scan as they are gathered: whether a later pair may join them gives what
// KeywordSet::canShareScan against each of them gives (or no, rarely, where two hashes
// collide), in time that grows with the texts' lengths rather than with the pairs.
class ScanGroup
{
public:
    ScanGroup();
    ~ScanGroup();
    bool admits(const QByteArray &keyword) const;
    void add(const QByteArray &keyword, const QByteArray &with);
    void clear();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Replace
