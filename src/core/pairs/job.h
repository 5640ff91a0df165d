// The pairs of a run and the job of one document.
#pragma once

#include <QPair>
#include <QString>
#include <QVector>

// Keyword first, replacement second, applied in order.
using PairList = QVector<QPair<QString, QString>>;

// How a pair matches, beside its texts; none set is exact text, case-sensitive.
namespace PairFlag {
enum : quint8 {
    Regex = 1,      // the keyword is a Perl-compatible pattern, the replacement may name groups
    IgnoreCase = 2, // Unicode simple case folding
    WholeWord = 4,  // not where a letter or digit continues the match on either side
    Own = 0x80,     // a pair file's setting for this pair, which wins over the run's
};
const quint8 Matching = Regex | IgnoreCase | WholeWord;
} // namespace PairFlag

// One entry per pair, or empty when every pair is exact text: runs without options carry
// nothing and take the exact-text path unchanged.
using PairFlags = QVector<quint8>;

// What each pair of a run matches with: its own setting where it has one, else the run's.
inline PairFlags effectiveFlags(int pairCount, quint8 run, const PairFlags &own = {})
{
    PairFlags flags(pairCount, quint8(run & PairFlag::Matching));
    bool any = run & PairFlag::Matching;
    for (int i = 0; i < pairCount && i < own.size(); ++i) {
        if (own.at(i) & PairFlag::Own)
            flags[i] = own.at(i) & PairFlag::Matching;
        any = any || flags.at(i);
    }
    return any ? flags : PairFlags();
}

// One document of a run and the pairs it receives.
struct RunJob
{
    QString path;
    QString key; // canonical path, filled when the job is first considered
    PairList pairs;
    PairFlags flags = {}; // how each pair matches; see effectiveFlags
    // Writes a page of any other charset in UTF-8, its declaration made UTF-8 in place; a
    // UTF-8 page still changes only where a pair matches.
    bool toUtf8 = false;
};
