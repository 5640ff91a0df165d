// The pairs of a run and the job of one document.
#pragma once

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QVector>

// Keyword first, replacement second, applied in order.
using PairList = QVector<QPair<QString, QString>>;

// How a pair matches, beside its texts; none set is exact text, case-sensitive.
namespace PairFlag {
enum : quint8 {
    Regex = 1,       // the keyword is a Perl-compatible pattern, the replacement may name groups
    IgnoreCase = 2,  // Unicode simple case folding
    WholeWord = 4,   // not where a letter or digit continues the match on either side
    Text = 8,        // only in the text a reader sees (see run/html.h)
    Attribute = 16,  // only in attribute values, of the named attributes if any are named
    Entities = 32,   // in text, a keyword also matches text written as character references
    OwnScope = 0x40, // a pair file's scope for this pair, which wins over the run's
    Own = 0x80,      // a pair file's matching setting for this pair, which wins over the run's
};
const quint8 Matching = Regex | IgnoreCase | WholeWord;
const quint8 Scope = Text | Attribute;
} // namespace PairFlag

// One entry per pair, or empty when every pair is exact text in the whole document: runs
// without options carry nothing and take the exact-text path unchanged. attributes: the
// attribute names (lower case, comma-separated) that the Attribute scope keeps to; empty for
// every attribute.
struct PairFlags : QVector<quint8>
{
    using QVector<quint8>::QVector;
    QByteArray attributes;
    bool operator==(const PairFlags &other) const
    {
        return static_cast<const QVector<quint8> &>(*this) == other
               && attributes == other.attributes;
    }
    bool operator!=(const PairFlags &other) const { return !(*this == other); }
};

// What each pair of a run matches with: its own setting where it has one, else the run's.
// run may hold matching and scope bits and Entities; attributes as in PairFlags.
inline PairFlags effectiveFlags(int pairCount, quint8 run, const PairFlags &own = {},
                                const QByteArray &attributes = QByteArray())
{
    const quint8 kept = PairFlag::Matching | PairFlag::Scope;
    PairFlags flags(pairCount, quint8(run & kept));
    bool any = run & kept;
    for (int i = 0; i < pairCount && i < own.size(); ++i) {
        if (own.at(i) & PairFlag::Own)
            flags[i] = (flags.at(i) & ~PairFlag::Matching) | (own.at(i) & PairFlag::Matching);
        if (own.at(i) & PairFlag::OwnScope)
            flags[i] = (flags.at(i) & ~PairFlag::Scope) | (own.at(i) & PairFlag::Scope);
        any = any || flags.at(i);
    }
    if (!any)
        return PairFlags();
    if (run & PairFlag::Entities)
        for (quint8 &f : flags)
            f |= PairFlag::Entities;
    flags.attributes = attributes;
    return flags;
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
    // Leaves CR LF and a UTF-8 byte-order mark as they were; a page that only they would
    // change stays untouched.
    bool keepLineEnds = false;
};
