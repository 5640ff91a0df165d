// Which runs an undo means, and undoing them in order with one tally.
#include "ops/undochain.h"

#include "journal/history.h"
#include "journal/journal.h"
#include "journal/undo.h"
#include "ops/runops.h"
#include "rewrite/outcome.h"

#include <QDir>
#include <QFileInfo>

UndoRequest UndoRequest::last()
{
    UndoRequest request;
    Undo::cleanUpInterruptedUndos();
    {
        InterruptedRun cut;
        if (cut.find()) {
            cut.removeStrayTemps();
            request.folders << cut.folder();
            request.cutShort = true;
            request.notes << QStringLiteral("%1 开始的替换未完成，撤销它已替换的部分。")
                                 .arg(RunTexts::startedAt(cut.folder()));
        }
    } // lets go of the run's folder for the undo, which settles it
    // A run cut short takes precedence: the newest finished run is looked up only when none was
    // found, so one request never mixes the two.
    if (request.folders.isEmpty()) {
        const QString folder = Undo::lastUndoable();
        if (folder.isEmpty())
            request.refusal = QStringLiteral("没有可撤销的替换。");
        else
            request.folders << folder;
    }
    return request;
}

UndoRequest UndoRequest::chosen(const QString &id)
{
    UndoRequest request;
    Undo::cleanUpInterruptedUndos();
    RunSummary run;
    if (!RunHistory::find(id, &run)) {
        request.refusal = QStringLiteral("没有编号为 %1 的替换（见 --list-runs）。").arg(id);
        return request;
    }
    if (!run.undoable()) {
        // The two-argument arg fills both places in one pass, so a percent sign in the id is not
        // taken for a placeholder.
        request.refusal = QStringLiteral("替换 %1 %2，不能撤销。")
                              .arg(id, run.state == RunSummary::Unfinished
                                           ? QStringLiteral("未完成（先用 --recover 处理）")
                                           : RunHistory::stateText(run));
        return request;
    }
    // Later runs on the same pages go into the queue ahead of the chosen one. If run B rewrote a
    // page after run A, undoing A first would find B's bytes there, and examine would count the
    // page as modified and leave it alone.
    for (const RunSummary &later : RunHistory::undoneFirst(run, RunHistory::list())) {
        request.notes << QStringLiteral("先撤销其后修改了相同网页文档的替换 %1").arg(later.id);
        request.folders << later.folder;
    }
    request.notes << QStringLiteral("撤销替换 %1").arg(id);
    request.folders << run.folder;
    return request;
}

// The job numbers in only belong to one run's plan, yet loadNext applies them to each run it
// loads, so partial goes with a single folder.
UndoChain::UndoChain(QStringList folders, QVector<int> only, bool partial)
    : queue(std::move(folders))
    , only(std::move(only))
    , partial(partial)
{}

UndoChain::~UndoChain() = default;

UndoChain::Step UndoChain::loadNext()
{
    // Drops the previous run before the next is loaded; after Done, current() and deleted() are
    // therefore empty and apply does nothing.
    undo.reset();
    if (queue.isEmpty())
        return Step::Done;
    undo = std::make_unique<Undo>(queue.takeFirst());
    if (partial)
        undo->restrictTo(only);
    // Loading reads whole manifests and examining hashes every page.
    if (!undo->load()) {
        // Emptying the queue ends the chain: pending() turns false and a further loadNext returns
        // Done, while the tally of runs already undone stays.
        queue.clear();
        return Step::Unreadable;
    }
    undo->examine();
    return Step::Ready;
}

QString UndoChain::current() const
{
    return undo ? undo->record().folder : QString();
}

QStringList UndoChain::deleted() const
{
    return undo ? undo->deleted() : QStringList();
}

void UndoChain::apply(bool restoreDeleted)
{
    if (!undo)
        return;
    undo->apply(restoreDeleted);
    // Runs even when some pages failed; those show up only in the tally below.
    const Status noted = undo->finish();
    if (!noted) {
        const QString folder = QDir::toNativeSeparators(undo->record().folder);
        // Only the literal goes through arg; the cause is appended afterwards, so percent signs in
        // it stay as they are.
        unrecordedLines << QStringLiteral("无法写入撤销记录（%1）：这次撤销未被记下，"
                                          "这次替换仍会显示为可撤销。")
                                   .arg(folder)
                               + noted.cause(folder);
    }
    // Counted even when the journal could not note the undo, since the pages have been put back
    // regardless.
    restoredCount += undo->restored();
    modifiedPages += undo->modified();
    failedPages += undo->failures();
    if (!restoreDeleted)
        deletedLeft += undo->deleted();
}

bool UndoChain::clean() const
{
    // Pages left deleted do not count against this; they are reported through notRestored() alone.
    return modifiedPages.isEmpty() && failedPages.isEmpty() && unrecordedLines.isEmpty();
}

QString UndoChain::summary(const QString &doneText) const
{
    QStringList lines;
    lines << doneText.arg(restoredCount);
    appendListed(lines, QStringLiteral("%1 个网页文档已被修改，未撤销："), modifiedPages);
    appendListed(lines, QStringLiteral("%1 个网页文档无法恢复："), failedPages);
    lines << unrecordedLines;
    return lines.join(QLatin1Char('\n'));
}

QString UndoChain::unreadableText(const QString &folder)
{
    // A run's folder that another user could have planted is named as such.
    const Status own = Journal::checkOwnRun(folder);
    // Any other failure of the check falls through to the general text.
    if (Journal::isUnsafeFolder(own))
        return own.text();
    return QStringLiteral("无法读取撤销记录：%1").arg(QDir::toNativeSeparators(folder));
}
