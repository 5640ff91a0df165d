// Pairs run in a scope of a page through the engine, and the page's stretches found a piece
// at a time, for the tests of the scopes.
#pragma once

#include "pairs/job.h"
#include "text/engine.h"
#include "text/html.h"

#include "sinks.h"

#include <QByteArray>

#include <vector>

// The page after the pairs, run with the run's options (or the given flags); "(refused)" when
// the engine refuses.
inline QByteArray applyScoped(const PairList &list, quint8 run, const QByteArray &attributes,
                              const QByteArray &page, QVector<qint64> *counts = nullptr,
                              const PairFlags &given = PairFlags())
{
    const PairFlags flags
        = given.isEmpty() ? effectiveFlags(list.size(), run, {}, attributes) : given;
    Replace::Engine engine(list, flags);
    CollectingSink sink;
    if (!engine.run(page.constData(), page.size(), sink))
        return "(refused)";
    if (counts)
        *counts = engine.counts();
    return sink.bytes;
}

// The stretches as a reader asked for them a byte further each time gives them, told as
// text ("begin-end kind name" per stretch) so that a difference shows where it is.
inline QByteArray describe(const std::vector<Html::Stretch> &stretches)
{
    QByteArray told;
    for (const Html::Stretch &s : stretches)
        told += QByteArray::number(qint64(s.begin)) + '-' + QByteArray::number(qint64(s.end)) + ' '
                + QByteArray::number(int(s.kind)) + ' ' + QByteArray::number(qint64(s.nameBegin))
                + '-' + QByteArray::number(qint64(s.nameEnd)) + '\n';
    return told;
}

inline QByteArray piecedStretches(const QByteArray &page)
{
    Html::StretchReader reader(page.constData(), page.size());
    std::vector<Html::Stretch> found;
    qsizetype cut = 0;
    for (qsizetype limit = 1; !reader.atEnd(); ++limit) {
        const size_t before = found.size();
        const qsizetype next = reader.next(limit, &found);
        // Every stretch given ends by the cut, and none later begins before it.
        for (size_t i = before; i < found.size(); ++i)
            if (found[i].begin < cut || (!reader.atEnd() && found[i].end > next))
                return "stretch across a cut at " + QByteArray::number(qint64(next));
        cut = next;
    }
    return describe(found);
}

inline QByteArray wholeStretches(const QByteArray &page)
{
    std::vector<Html::Stretch> found;
    Html::stretches(page.constData(), page.size(), &found);
    return describe(found);
}
