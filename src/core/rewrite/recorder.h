// What a run tells the keeper of its documents' old bytes (the journal, one layer up), so the
// run knows no more of it than this.
#pragma once

#include <QByteArray>

#include <utility>
#include <vector>

#include "base/status.h"
#include "rewrite/document.h"
#include "rewrite/outcome.h"

class RunRecorder
{
public:
    // Per worker thread: where the old bytes of its documents go.
    class Pack
    {
    public:
        virtual ~Pack() = default;
    };

    virtual ~RunRecorder() = default;
    // The temporary file name the run gives job index's document.
    virtual QByteArray tempName(int index) const = 0;
    virtual Pack *newPack() = 0;
    // Worker thread, after staging: keeps the old bytes and the entry. A failure says which of
    // its files and why; the document must then not be rewritten.
    virtual Status record(Pack *pack, int index, const StagedDocument &staged) = 0;
    // Before a batch is renamed over its documents: what the batch relies on is durable.
    virtual Status makeDurable(const std::vector<StagedDocument> &batch) = 0;
    virtual void committed(const std::vector<std::pair<int, DocumentOutcome>> &outcomes) = 0;
    // Once the run's last document is done. A failure: how the run ended is not recorded.
    virtual Status finish(bool stopped) = 0;
};
