#pragma once

#include <QThread>

#include "run/job.h"

// Rewrites one document with an ordered list of pairs on a thread of its own.
class Rep : public QThread
{
    Q_OBJECT

public:
    // What happened to the document; everything but Rewritten leaves it byte for byte as it was.
    enum class Outcome {
        Pending,
        Rewritten,
        Unreadable,
        NotUtf8,
        ContainsNul,
        NotEncodable,
        NotWritable,
    };

    explicit Rep(QObject *parent = nullptr);
    Rep(const QString &filePath, const PairList &pairList, QObject *parent = nullptr);

    QString documentPath() const { return filePath; }
    // Valid once done() has been emitted.
    Outcome outcome() const { return result; }
    // A short user-facing reason for a document left unchanged; empty for Rewritten.
    static QString outcomeText(Outcome outcome);

signals:
    void done(Rep *);

protected:
    void run() override;

private:
    QString filePath;
    PairList pairList;
    Outcome result = Outcome::Pending;
};
