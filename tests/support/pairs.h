// Pair lists written inline in tests, from UTF-8 literals.
#pragma once

#include "run/job.h"

#include <initializer_list>
#include <utility>

inline PairList pairs(std::initializer_list<std::pair<const char *, const char *>> list)
{
    PairList result;
    for (const auto &pair : list)
        result.append(qMakePair(QString::fromUtf8(pair.first), QString::fromUtf8(pair.second)));
    return result;
}
