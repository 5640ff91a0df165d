// Pairs kept to a scope of the page (its text or its attribute values), applied so that no
// byte outside the scope changes and no match joins two stretches.
#pragma once

#include <QVector>

#include <memory>
#include <vector>

#include "pairs/job.h"
#include "text/engine.h"
#include "text/html.h"
#include "text/vectors.h"

namespace Replace {

class ScopedRun
{
public:
    // flags: one per pair, at least one with a PairFlag::Scope bit.
    ScopedRun(const PairList &pairs, const PairFlags &flags, Vectors vectors);
    ~ScopedRun();

    // As Engine::run; the results land in the arguments after sink.
    bool run(const char *data, qsizetype size, Sink &sink, QVector<qint64> *counts, bool *carried,
             bool *changed, bool *limitExceeded);

private:
    struct Pair;
    struct Group;
    struct Span;
    struct Edit;
    bool runGroup(Group &group, const char *data, qsizetype size, Sink &out);
    bool runPiece(Group &group, const char *data, qsizetype size, Span *spans, size_t n, Sink &out);
    bool findEdits(Pair &pair, const char *data, qsizetype size, const Span *spans, size_t n);
    // A stretch's text with its references decoded, and where each byte came from (see
    // Html::decodeReferences), kept for the pairs after the first that look at it.
    struct Decoded
    {
        qsizetype at = -1; // in decodedText; -1 until decoded
        qsizetype startsAt = 0;
        qsizetype size = 0;
    };
    const Decoded &decoded(size_t span, const char *data, qsizetype size);
    bool runOn(Engine &engine, const char *data, qsizetype size, Sink &out);

    PairList pairs;
    PairFlags flags;
    std::vector<std::unique_ptr<Pair>> scopedPairs;
    std::vector<std::unique_ptr<Group>> groups;
    QVector<qint64> counts;
    bool carried = true;
    bool limit = false;
    // Scratch kept between pages and pieces.
    std::vector<Html::Stretch> stretches;
    std::vector<Span> allSpans;
    std::vector<Edit> edits;
    std::vector<Edit> spanEdits;
    QByteArray spanText; // whole stretches rewritten, which edits point into
    QByteArray pieces[2];
    std::vector<Decoded> decodings; // by stretch of the piece
    QByteArray decodedText;
    std::vector<qsizetype> decodedStarts;
    QByteArray texts[2]; // between groups
};

} // namespace Replace
