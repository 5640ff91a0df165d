// Reading the journal's runs for the history window, the undo question and --list-runs.
#include "journal/history.h"

#include "base/errors.h"
#include "journal/journal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace {

// Why a run's journal does not load, and the pages its manifest names as far as it can be read.
QString damageOf(const QString &folder, int *pages)
{
    // Called once load has failed: each file is opened in turn only to tell which of them caused
    // it. When the plan can't be opened, pages keeps its old value.
    QFile plan(folder + QStringLiteral("/plan"));
    // Cleared first, so that a failure reports this open's error and not one left by an earlier
    // call.
    errno = 0;
    if (!plan.open(QIODevice::ReadOnly))
        return QStringLiteral("无法读取替换计划：%1").arg(fileErrorText(plan.fileName(), errno));
    QFile manifest(folder + QStringLiteral("/manifest"));
    errno = 0;
    if (!manifest.open(QIODevice::ReadOnly))
        return QStringLiteral("无法读取撤销清单：%1")
            .arg(fileErrorText(manifest.fileName(), errno));
    // A set, so a page with several entries counts once.
    QSet<QByteArray> targets;
    while (!manifest.atEnd()) {
        // An entry has 12 fields, or 13 with extended attributes, and the target is f[11] in both.
        // A line cut short has fewer and is passed over.
        const QList<QByteArray> f = manifest.readLine().trimmed().split(' ');
        if ((f.size() == 12 || f.size() == 13) && f[0] == "D")
            targets.insert(f[11]);
    }
    *pages = targets.size();
    // Both files open, and load rejects no run for its manifest's lines, so the plan's contents
    // are at fault.
    return QStringLiteral("替换计划已损坏");
}

// False means there is no run to show, though folder, id and time are already set in *run by then.
// A damaged run still returns true.
bool summarize(const QString &folder, RunSummary *run)
{
    run->folder = folder;
    run->id = QFileInfo(folder).fileName();
    // Run names start with the local time to the millisecond: in 20240131-235959123-ab3k the first
    // 18 characters are the time. Another name gives an invalid time, which timeText shows as
    // empty.
    run->time = QDateTime::fromString(run->id.left(18), QStringLiteral("yyyyMMdd-HHmmsszzz"));
    JournalRecord record;
    if (!record.load(folder)) {
        // No plan, or cut short before its manifest: a run that changed nothing; or one under
        // way that has not written them yet.
        const RunState state = RunState::of(folder);
        // Damaged is left for a folder that has a plan, is not locked, and has either a manifest
        // or an end state other than closed.
        if (!state.planned || (state.interrupted() && state.manifestSize < 0)
            || RunState::inUse(folder))
            return false;
        RunSummary damaged;
        damaged.id = run->id;
        damaged.folder = folder;
        damaged.time = run->time;
        damaged.state = RunSummary::Damaged;
        damaged.damage = damageOf(folder, &damaged.pages);
        *run = damaged;
        return true;
    }
    run->mode = record.mode;
    run->pairs = record.jobs.isEmpty() ? PairList() : record.jobs.first().pairs;
    run->folders = record.folders;
    run->targets.clear();
    for (const JournalEntry &e : qAsConst(record.entries)) {
        // A run cut short never said which it put in place: those count as reached.
        if (e.outcome == DocumentOutcome::Rewritten || e.outcome == DocumentOutcome::Pending)
            run->targets.insert(e.target);
    }
    run->pages = run->targets.size();
    // The order decides where several hold: a locked run shows as Unfinished even if an earlier
    // undo left it partly undone, and a settled run that was then partly undone shows as
    // PartlyUndone.
    if (record.undone)
        run->state = RunSummary::Undone;
    else if (record.interrupted() || RunState::inUse(folder))
        run->state = RunSummary::Unfinished;
    else if (record.partlyUndone)
        run->state = RunSummary::PartlyUndone;
    else if (record.endState == QLatin1String(Journal::kSettled))
        run->state = RunSummary::Settled;
    else
        run->state = RunSummary::Undoable;
    return true;
}

} // namespace

namespace RunHistory {

QVector<RunSummary> list()
{
    // runFolders sorts by name and names begin with the time, which gives the oldest-first order
    // undoneFirst relies on.
    QVector<RunSummary> runs;
    const QStringList folders = Journal::runFolders();
    for (const QString &folder : folders) {
        RunSummary run;
        if (summarize(folder, &run))
            runs.append(run);
    }
    return runs;
}

bool find(const QString &id, RunSummary *run)
{
    // Only a name in the journal's root: an id is never a path elsewhere.
    if (id.isEmpty() || id.contains(QLatin1Char('/')) || id.startsWith(QLatin1Char('.')))
        return false;
    const QString folder = Journal::root() + QLatin1Char('/') + id;
    return QFileInfo(folder).isDir() && summarize(folder, run);
}

QString stateText(RunSummary::State state)
{
    switch (state) {
    case RunSummary::Undoable:
        return QStringLiteral("可撤销");
    case RunSummary::Undone:
        return QStringLiteral("已撤销");
    case RunSummary::Settled:
        return QStringLiteral("已中断并处理");
    case RunSummary::PartlyUndone:
        return QStringLiteral("部分撤销");
    case RunSummary::Damaged:
        return QStringLiteral("已损坏");
    case RunSummary::Unfinished:
        break;
    }
    return QStringLiteral("未完成");
}

QString stateText(const RunSummary &run)
{
    return run.state == RunSummary::Damaged ? QStringLiteral("已损坏（%1）").arg(run.damage)
                                            : stateText(run.state);
}

QString timeText(const QDateTime &time)
{
    return time.isValid() ? time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

QString pairsText(const PairList &pairs, int max)
{
    QStringList shown;
    // Both texts go into one arg call, so a "%2" inside the first is not taken for a placeholder.
    for (int i = 0; i < pairs.size() && i < max; ++i)
        shown << QStringLiteral("「%1」→「%2」").arg(pairs.at(i).first, pairs.at(i).second);
    QString text = shown.join(QStringLiteral("、"));
    if (pairs.size() > max)
        text += QStringLiteral("……（共 %1 对）").arg(pairs.size());
    return text;
}

QString describe(const RunSummary &run)
{
    QStringList lines;
    lines << QStringLiteral("时间：%1").arg(timeText(run.time));
    // Mode is 0 for a damaged run and for plans written before the mode was kept.
    if (run.mode > 0)
        lines << QStringLiteral("方式：方式%1").arg(run.mode);
    lines << QStringLiteral("替换：%1").arg(pairsText(run.pairs));
    lines << QStringLiteral("网页文档：%1 个").arg(run.pages);
    const int shown = 3;
    QString folders = run.folders.mid(0, shown).join(QStringLiteral("、"));
    if (run.folders.size() > shown)
        folders += QStringLiteral("……（共 %1 个）").arg(run.folders.size());
    lines << QStringLiteral("文件夹：%1").arg(folders);
    return lines.join(QLatin1Char('\n'));
}

QVector<RunSummary> undoneFirst(const RunSummary &run, const QVector<RunSummary> &all)
{
    // Grows with each run taken: if run changed page a, a later one a and b, and a third only b,
    // the third is included too, and the result is third, second.
    QSet<QByteArray> pages = run.targets;
    QVector<RunSummary> first;
    // Stays false until run itself is met, so all must be oldest first; if run is not in it, the
    // result is empty.
    bool after = false;
    for (const RunSummary &other : all) {
        if (other.folder == run.folder) {
            after = true;
            continue;
        }
        if (!after || !other.undoable() || !other.targets.intersects(pages))
            continue;
        pages.unite(other.targets);
        first.prepend(other);
    }
    return first;
}

} // namespace RunHistory
