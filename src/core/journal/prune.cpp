// The journal's limits and what making room for a new run would remove.
#include "journal/prune.h"

#include "journal/journal.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <sys/stat.h>

namespace {

const char kGroup[] = "limits";
const char kFile[] = "limits.ini";

// A file the journal's owner wrote: regular, small, not a link.
bool ours(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode)
           && info.st_size <= 4096;
}

} // namespace

QString JournalLimits::text() const
{
    return QStringLiteral("撤销记录保留最近 %1 次替换、最多 %2 MB").arg(runs).arg(megabytes);
}

QString JournalLimits::path()
{
    return Journal::root() + QLatin1Char('/') + QLatin1String(kFile);
}

JournalLimits JournalLimits::load()
{
    JournalLimits limits;
    if (!ours(path()))
        return limits;
    const QSettings file(path(), QSettings::IniFormat);
    bool ok = false;
    const int runs = file.value(QStringLiteral("%1/runs").arg(kGroup)).toInt(&ok);
    if (ok && runs >= 1 && runs <= kMaxRuns)
        limits.runs = runs;
    const int megabytes = file.value(QStringLiteral("%1/megabytes").arg(kGroup)).toInt(&ok);
    if (ok && megabytes >= 1 && megabytes <= kMaxMegabytes)
        limits.megabytes = megabytes;
    return limits;
}

Status JournalLimits::save() const
{
    const Status made = Journal::makeRoot();
    if (!made)
        return made;
    const QByteArray text = QStringLiteral("[%1]\nruns=%2\nmegabytes=%3\n")
                                .arg(QLatin1String(kGroup))
                                .arg(runs)
                                .arg(megabytes)
                                .toLatin1();
    return Journal::writeFile(Journal::root(), kFile, text);
}

Pruning Pruning::of(int keepRuns, qint64 maxBytes)
{
    Pruning pruning;
    const QStringList folders = Journal::runFolders();
    struct Run
    {
        QString folder;
        qint64 bytes;
        bool hasUndo;
    };
    std::vector<Run> runs; // those that may go, newest first
    QStringList empty;     // ended having recorded nothing: no undo step
    int count = 0;
    qint64 total = 0;
    bool offered = false;
    bool newestKept = false;
    for (int i = folders.size() - 1; i >= 0; --i) {
        const QString &folder = folders.at(i);
        if (RunState::inUse(folder))
            continue;
        const RunState state = RunState::of(folder);
        // A run cut short before its plan was written changed nothing.
        const bool unsettled = state.interrupted() && state.planned;
        // The next start offers the newest to be settled; older ones would wait behind it
        // for good, and must not push finished runs out of the history.
        if (unsettled && !offered) {
            offered = true;
            continue;
        }
        if (state.recordedNothing()) {
            empty.prepend(folder);
            continue;
        }
        const qint64 bytes = Journal::runBytes(folder);
        ++count;
        total += bytes;
        const bool hasUndo = !state.undone && state.manifestSize > 0;
        // The last undo left is never the price of the next run, however large.
        if (hasUndo && !newestKept) {
            newestKept = true;
            continue;
        }
        runs.push_back(Run{folder, bytes, hasUndo});
    }
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        if (count <= keepRuns && total <= maxBytes)
            break;
        pruning.going << run->folder;
        --count;
        total -= run->bytes;
        RunSummary summary;
        // A damaged run has no undo to lose; an older one cut short may still be undone once
        // the newer one is settled.
        if (run->hasUndo && RunHistory::find(QFileInfo(run->folder).fileName(), &summary)
            && (summary.undoable()
                || (summary.state == RunSummary::Unfinished && summary.pages > 0)))
            pruning.lost << summary;
    }
    pruning.going = empty + pruning.going;
    return pruning;
}

Pruning Pruning::forNewRun(const JournalLimits &limits)
{
    Pruning pruning = of(limits.runs - 1, limits.bytes());
    pruning.under = limits;
    return pruning;
}

QString Pruning::notice() const
{
    if (lost.isEmpty())
        return QString();
    const int shown = 3;
    QStringList runs;
    for (int i = 0; i < lost.size() && i < shown; ++i)
        runs << QStringLiteral("%1，%2 个网页文档")
                    .arg(RunHistory::timeText(lost.at(i).time))
                    .arg(lost.at(i).pages);
    QString which = runs.join(QStringLiteral("；"));
    if (lost.size() > shown)
        which += QStringLiteral("……");
    return QStringLiteral("将删除 %1 次较早替换的撤销记录（%2）").arg(lost.size()).arg(which);
}

void Pruning::carryOut() const
{
    for (const QString &folder : going) {
        if (!RunState::inUse(folder))
            QDir(folder).removeRecursively();
    }
}
