// Pair lists written inline in tests, from UTF-8 literals, and the jobs of a run with them.
#pragma once

#include "pairs/job.h"

#include <QStringList>
#include <QVector>

#include <initializer_list>
#include <utility>

inline PairList pairs(std::initializer_list<std::pair<const char *, const char *>> list)
{
    PairList result;
    for (const auto &pair : list)
        result.append(qMakePair(QString::fromUtf8(pair.first), QString::fromUtf8(pair.second)));
    return result;
}

// One job per path, each with the same pairs.
inline QVector<RunJob> jobsFor(const QStringList &paths, const PairList &pairList)
{
    QVector<RunJob> jobs;
    for (const QString &path : paths)
        jobs.append(RunJob{path, QString(), pairList});
    return jobs;
}
