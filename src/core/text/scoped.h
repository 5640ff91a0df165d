// Pairs kept to a scope of the page (its text or its attribute values), applied stretch by
// stretch so that no byte outside the scope changes and no match joins two stretches.
#pragma once

#include <QVector>

#include <memory>
#include <vector>

#include "text/engine.h"
#include "pairs/job.h"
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
    struct Group;
    bool runGroup(Group &group, const char *data, qsizetype size, QByteArray *out);
    bool runOn(Engine &engine, const char *data, qsizetype size, QByteArray *out);
    void entityReplace(int pair, const char *data, qsizetype size, QByteArray *out);

    PairList pairs;
    PairFlags flags;
    std::vector<std::unique_ptr<Group>> groups;
    QVector<qint64> counts;
    bool carried = true;
    bool limit = false;
};

} // namespace Replace
