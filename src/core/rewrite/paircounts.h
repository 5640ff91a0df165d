// How often each pair of a run matched in one document, kept in whichever is smaller: a
// count per pair, or the pairs that matched with theirs. A run of thousands of pairs over
// thousands of documents holds a few numbers per document, a run of a few common pairs no
// more than before.
#pragma once

#include <QPair>
#include <QVector>

class PairCounts
{
public:
    // Nothing counted: a document that was not read whole.
    PairCounts() = default;
    // From one count per pair; a negative one means the pairs were applied without counting.
    explicit PairCounts(const QVector<qint64> &perPair)
        : pairs(perPair.size())
    {
        int matched = 0;
        for (qint64 count : perPair) {
            uncounted = uncounted || count < 0;
            matched += count > 0;
        }
        if (uncounted || matched == 0)
            return;
        sparse = matched * 2 < pairs;
        if (!sparse) {
            values = perPair;
            return;
        }
        values.reserve(matched * 2);
        for (int i = 0; i < perPair.size(); ++i) {
            if (perPair.at(i) > 0)
                values << i << perPair.at(i);
        }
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
        if (!sparse)
            return values.value(pair, 0);
        int low = 0;
        int high = values.size() / 2;
        while (low < high) {
            const int middle = (low + high) / 2;
            if (values.at(middle * 2) < pair)
                low = middle + 1;
            else
                high = middle;
        }
        return low * 2 < values.size() && values.at(low * 2) == pair ? values.at(low * 2 + 1) : 0;
    }
    // Whether the pairs were applied without counting (every value is then -1).
    bool isUncounted() const { return uncounted; }
    // The pairs that matched and how often, in the order of the pairs.
    QVector<QPair<int, qint64>> nonZero() const
    {
        QVector<QPair<int, qint64>> matched;
        for (int i = 0; i < values.size(); i += sparse ? 2 : 1) {
            if (sparse)
                matched.append(qMakePair(int(values.at(i)), values.at(i + 1)));
            else if (values.at(i) > 0)
                matched.append(qMakePair(i, values.at(i)));
        }
        return matched;
    }
    // All matches together, or -1 when not counted.
    qint64 total() const
    {
        if (uncounted)
            return -1;
        qint64 sum = 0;
        for (int i = sparse ? 1 : 0; i < values.size(); i += sparse ? 2 : 1)
            sum += values.at(i);
        return sum;
    }
    // One count per pair, as the run's older results held them.
    QVector<qint64> toVector() const
    {
        QVector<qint64> counts(pairs, uncounted ? -1 : 0);
        for (const auto &entry : nonZero())
            counts[entry.first] = entry.second;
        return counts;
    }

    bool operator==(const PairCounts &other) const
    {
        return pairs == other.pairs && uncounted == other.uncounted && nonZero() == other.nonZero();
    }
    bool operator!=(const PairCounts &other) const { return !(*this == other); }

private:
    // Empty when none matched; else a count per pair, or (sparse) pair and count in turn,
    // ascending by pair.
    QVector<qint64> values;
    int pairs = 0;
    bool sparse = false;
    bool uncounted = false;
};
