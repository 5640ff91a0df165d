// Adapter over Text::replace until the staged engine lands.
#include "engine.h"

#include "run/replace.h"

namespace Replace {

struct Engine::Private
{
    PairList pairs;
    QVector<qint64> counts;
    bool carried = true;
    qsizetype chunk = 32 * 1024;
};

Engine::Engine(const PairList &pairs)
    : d(new Private)
{
    d->pairs = pairs;
    d->counts.fill(0, pairs.size());
}

Engine::~Engine() = default;

bool Engine::run(const char *data, qsizetype size, Sink &sink)
{
    Text text(QByteArray(data, int(size)));
    d->carried = text.replace(d->pairs, d->chunk);
    for (const Text::Piece &piece : text.pieces())
        if (!sink.take(piece.data, piece.size))
            return false;
    return true;
}

bool Engine::carried() const
{
    return d->carried;
}

const QVector<qint64> &Engine::counts() const
{
    return d->counts;
}

bool Engine::changed() const
{
    return true;
}

void Engine::setChunkBytes(qsizetype bytes)
{
    d->chunk = bytes;
}

} // namespace Replace
