// Adapter over Text::replace until the staged engine lands.
#include "engine.h"

#include "run/replace.h"

namespace Replace {

// Counts each pair's matches on a decoded copy of the text, then lets Text replace the pairs in
// the bytes and passes the resulting pieces to the sink. The counts and the carried flag kept here
// describe the latest run, so callers read them after run().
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
    // Counted on the decoded text, pair after pair, the way QString::replace finds them.
    QString decoded = QString::fromUtf8(data, int(size));
    for (int i = 0; i < d->pairs.size(); ++i) {
        const QString &keyword = d->pairs.at(i).first;
        if (keyword.isEmpty() || !isWellFormed(keyword)) {
            d->counts[i] = 0;
            continue;
        }
        qint64 found = 0;
        // Resuming past the whole keyword keeps matches from overlapping: "aa" in "aaaa" counts 2,
        // not 3.
        for (int at = decoded.indexOf(keyword); at >= 0;
             at = decoded.indexOf(keyword, at + keyword.size()))
            ++found;
        d->counts[i] = found;
        // Later pairs must count in what earlier ones produced: with a→b then b→c, "ab" gives 1
        // and 2.
        if (found)
            decoded.replace(keyword, d->pairs.at(i).second);
    }
    Text text(QByteArray(data, int(size)));
    // False does not hold back the output, so the caller must check carried() before keeping it.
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
    for (qint64 count : d->counts)
        if (count > 0)
            return true;
    return false;
}

void Engine::setChunkBytes(qsizetype bytes)
{
    d->chunk = bytes;
}

} // namespace Replace
