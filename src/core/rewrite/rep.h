// The one-document worker thread of the start button.
#pragma once

#include <QThread>

#include "pairs/job.h"
#include "rewrite/outcome.h"

// Rewrites one document with an ordered list of pairs on a thread of its own.
class Rep : public QThread
{
    Q_OBJECT

public:
    using Outcome = DocumentOutcome;

    explicit Rep(QObject *parent = nullptr);
    Rep(const QString &filePath, const PairList &pairList, QObject *parent = nullptr);

    QString documentPath() const { return filePath; }
    // Valid once done() has been emitted.
    Outcome outcome() const { return result; }
    // Why the document was left unchanged; empty when it was rewritten.
    QString reason() const { return why; }
    // Whether the rewritten document had other hard links, which keep the old content.
    bool hadOtherLinks() const { return hardLinked; }
    // A short user-facing reason for a document left unchanged; empty for Rewritten.
    static QString outcomeText(Outcome outcome) { return documentOutcomeText(outcome); }

signals:
    void done(Rep *);

protected:
    void run() override;

private:
    QString filePath;
    PairList pairList;
    Outcome result = Outcome::Pending;
    bool hardLinked = false;
    QString why;
};
