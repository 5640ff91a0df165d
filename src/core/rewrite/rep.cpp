// The start button's worker on a thread of its own: rewrites one document, or leaves it
// exactly as it was.
#include "rewrite/rep.h"

#include "rewrite/document.h"

#include <new>

Rep::Rep(QObject *parent)
    : QThread(parent)
{}

Rep::Rep(const QString &filePath, const PairList &pairList, QObject *parent)
    : QThread(parent)
    , filePath(filePath)
    , pairList(pairList)
{}

void Rep::run()
{
    QString reason;
    int error = 0;
    try {
        DocumentRewriter rewriter;
        std::vector<StagedDocument> batch(1);
        result = rewriter.stage(filePath, DocumentRewriter::documentKey(filePath), pairList,
                                &batch[0]);
        if (result == Outcome::Rewritten) {
            commitBatch(batch);
            result = batch[0].outcome;
            hardLinked = result == Outcome::Rewritten && batch[0].hardLinked;
        }
        reason = batch[0].reason;
        error = batch[0].error;
    } catch (const std::bad_alloc &) {
        // Too large to work on in memory; nothing was renamed over it, so it stays as it was.
        result = Outcome::TooLarge;
    }
    if (result != Outcome::Rewritten)
        why = documentReason(result, reason, error);
    emit done(this);
}
