// How often each pair of a run matched in one document, keeping only the pairs that did: a
// run of thousands of pairs over thousands of documents holds a few numbers per document.
#pragma once

#include <QPair>
#include <QVector>

#include <algorithm>

class PairCounts
{
public:
    // Nothing counted: a document that was not read whole.
    PairCounts() = default;
    // From one count per pair; a negative one means the pairs were applied without counting.
    explicit PairCounts(const QVector<qint64> &perPair)
        : pairs(perPair.size())
    {
        for (int i = 0; i < perPair.size(); ++i) {
            if (perPair.at(i) < 0)
                uncounted = true;
            else if (perPair.at(i) > 0)
                matched.append(qMakePair(i, perPair.at(i)));
        }
        if (uncounted)
            matched.clear();
    }
    // pairCount pairs, none of which matched.
    static PairCounts none(int pairCount)
    {
        PairCounts counts;
        counts.pairs = pairCount;
        return counts;
    }

    // The pairs covered: 0 when nothing was counted.
    int size() const { return pairs; }
    // The matches of pair, or otherwise for a pair not counted.
    qint64 value(int pair, qint64 otherwise = -1) const
    {
        if (pair < 0 || pair >= pairs || uncounted)
            return otherwise;
        const auto at = std::lower_bound(
            matched.cbegin(), matched.cend(), pair,
            [](const QPair<int, qint64> &entry, int wanted) { return entry.first < wanted; });
        return at != matched.cend() && at->first == pair ? at->second : 0;
    }
    // Whether the pairs were applied without counting (every value is then -1).
    bool isUncounted() const { return uncounted; }
    // The pairs that matched and how often, in the order of the pairs.
    const QVector<QPair<int, qint64>> &nonZero() const { return matched; }
    // All matches together, or -1 when not counted.
    qint64 total() const
    {
        if (uncounted)
            return -1;
        qint64 sum = 0;
        for (const auto &entry : matched)
            sum += entry.second;
        return sum;
    }
    // One count per pair, as the run's older results held them.
    QVector<qint64> toVector() const
    {
        QVector<qint64> counts(pairs, uncounted ? -1 : 0);
        for (const auto &entry : matched)
            counts[entry.first] = entry.second;
        return counts;
    }

    bool operator==(const PairCounts &other) const
    {
        return pairs == other.pairs && uncounted == other.uncounted && matched == other.matched;
    }
    bool operator!=(const PairCounts &other) const { return !(*this == other); }

private:
    QVector<QPair<int, qint64>> matched; // ascending by pair
    int pairs = 0;
    bool uncounted = false;
};
