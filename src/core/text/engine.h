// The pairs applied to a document's text as one pass over its bytes, with the result
// handed on in pieces so a document never needs a second whole copy in memory.
#pragma once

#include <QVector>

#include <exception>
#include <functional>
#include <memory>

#include "pairs/job.h"
#include "text/vectors.h"

namespace Replace {

// Takes the replaced text in order, in pieces of any size.
class Sink
{
public:
    virtual ~Sink() = default;
    // False stops the engine: the output could not be taken (a write failed).
    virtual bool take(const char *data, qsizetype size) = 0;
};

// Asked now and then while a long pair list is being prepared: true gives up (Cancelled).
using StopCheck = std::function<bool()>;
// Pairs prepared between two such questions.
constexpr int kStopEvery = 1024;

// Thrown by the engine's constructor when its StopCheck said to stop.
struct Cancelled : std::exception
{
    const char *what() const noexcept override { return "pair preparation stopped"; }
};

// Whether exact-text pairs that cannot disturb each other's matches share one scan (see
// KeywordSet::canShareScan), or each pair scans on its own; the result is the same.
enum class Scans {
    Best,    // shared where enough pairs share it to be faster
    Shared,  // shared by any two
    PerPair, // each pair on its own
};

// Applies each pair once, in order, to valid UTF-8 text, directly on its bytes: gives what
// decoding, QString::replace with each pair and encoding as UTF-8 give. Pairs whose keyword
// is empty or malformed are skipped. Pairs with PairFlag bits set go through PCRE2 over the
// whole text as it stands after the pairs before them; the others stream as exact text.
class Engine
{
public:
    explicit Engine(const PairList &pairs);
    // Tests and benchmarks choose the search's vector path.
    Engine(const PairList &pairs, Vectors vectors);
    // flags: one per pair, or empty for exact text throughout. A pattern that does not
    // compile is skipped: check the pairs with checkPairs (run/pattern.h) first.
    Engine(const PairList &pairs, const PairFlags &flags, Vectors vectors = Vectors::Best);
    // Tests compare the ways of scanning. stop, if given, is asked every few thousand pairs.
    Engine(const PairList &pairs, const PairFlags &flags, Vectors vectors, Scans scans,
           const StopCheck &stop = {});
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    // Runs the pairs over [data, data + size) (valid UTF-8, line ends already normalised)
    // and gives the whole result to sink. False when sink refused a piece.
    bool run(const char *data, qsizetype size, Sink &sink);

    // After run: false when a replacement that no encoding can carry (an unpaired
    // surrogate) was inserted; the output is then not to be used.
    bool carried() const;
    // After run: the matches of each pair, in the order of the pairs given (0 for a pair
    // that was skipped).
    const QVector<qint64> &counts() const;
    // After run: whether any pair matched.
    bool changed() const;
    // After run returned false: a pattern hit the library's match limit, and the output
    // is not to be used.
    bool limitExceeded() const;

    // Whether the pairs can take the text in pieces (begin, feed, finish): exact text only,
    // no pattern and no scope, which need the whole text at once.
    bool streams() const;
    // The text in pieces of any size, for a page too large to hold: gives to sink what run()
    // gives over the pieces joined, holding back at most a keyword's length less one byte
    // between them. Only where streams(); counts(), carried() and changed() after finish().
    void begin();
    bool feed(const char *data, qsizetype size, Sink &sink);
    bool finish(Sink &sink);

    // Tests pass a small size to put chunk ends everywhere.
    void setChunkBytes(qsizetype bytes);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Replace
