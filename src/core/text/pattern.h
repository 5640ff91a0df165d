// One pair matched through PCRE2: a regular expression, or exact text that ignores case or
// keeps to whole words.
#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <memory>

#include "pairs/job.h"
#include "text/engine.h"

namespace Replace {

class Pattern
{
public:
    enum class Result {
        Unchanged, // no match: nothing was given to the sink
        Replaced,  // the whole text, replaced, went to the sink
        Refused,   // the sink refused a piece
        Limit,     // the library's match, depth or memory limit: the page is to stay as it was
    };

    ~Pattern();
    Pattern(const Pattern &) = delete;
    Pattern &operator=(const Pattern &) = delete;

    // The pair as a pattern with the given PairFlag bits (at least one of them set). Null,
    // with PCRE2's message (or what is wrong with the replacement) in *error and the offset
    // into the keyword in characters (-1 for the replacement) in *offset, when it cannot be.
    static std::unique_ptr<Pattern> compile(const QString &keyword, const QString &replacement,
                                            quint8 flags, QString *error, int *offset);

    // Gives [data, data + size) (valid UTF-8) to out in pieces with every match replaced,
    // adding the matches to *matches. Gives nothing when nothing matches. After Limit, what
    // out took is not to be used.
    Result replace(const char *data, qsizetype size, Sink &out, qint64 *matches);

    // Whether any encoding can carry the replacement (it holds no unpaired surrogate).
    bool carried() const;

private:
    Pattern();
    struct Private;
    std::unique_ptr<Private> d;
};

// The first pair of a run that cannot be compiled, as the user reads it: "第 N 对……" with
// PCRE2's message and offset; *pair is its index. Empty when all can. passed, if given,
// remembers what compiled, for the many pair lists of one mode-2 run. stop, if given, is asked
// every few thousand pairs; once it says true the check gives up, empty.
QString checkPairs(const PairList &pairs, const PairFlags &flags, int *pair = nullptr,
                   QSet<QString> *passed = nullptr, const StopCheck &stop = {});

} // namespace Replace
