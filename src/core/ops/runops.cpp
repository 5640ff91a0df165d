// A run's journal and end, and runs cut short, for the window and the command line alike.
#include "ops/runops.h"

#include "journal/journal.h"
#include "journal/undo.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace RunTexts {

QString startedAt(const QString &folder)
{
    const QString name = QFileInfo(folder).fileName();
    const QDateTime at = QDateTime::fromString(name.left(18), QStringLiteral("yyyyMMdd-HHmmsszzz"));
    return at.isValid() ? at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : name;
}

QString endNotNoted(const QString &folder, const Status &why)
{
    const QString shown = QDir::toNativeSeparators(folder);
    return QStringLiteral("无法写入撤销记录（%1）：这次替换如何结束未被记下，"
                          "下次启动或替换时会当作未完成的替换。%2")
        .arg(shown, why.cause(shown));
}

} // namespace RunTexts

QStringList protectedFolders()
{
    // Above the journal's root, whatever holds it: the root's canonical path when it exists
    // (a data folder reached through a link), else the path it will be made under.
    const QFileInfo data(QFileInfo(Journal::root()).path());
    const QString canonical = data.canonicalFilePath();
    return {canonical.isEmpty() ? QDir::cleanPath(data.absoluteFilePath()) : canonical};
}

Pruning RunStart::pruning()
{
    return Journal::enabled() ? Pruning::forNewRun(JournalLimits::load()) : Pruning();
}

RunStart RunStart::begin(const QVector<RunJob> &jobs, int mode, const Pruning &accepted)
{
    RunStart start;
    if (!Journal::enabled())
        return start;
    // Nothing is pruned or begun in a journal someone else could have written.
    const Status rooted = Journal::makeRoot();
    if (!rooted) {
        start.refusal = Journal::cannotBeginText(rooted);
        return start;
    }
    accepted.carryOut();
    auto journal = std::make_shared<Journal>();
    Status begun = Status::failure(0); // unknown until begin returns
    try {
        begun = journal->begin(jobs, mode);
    } catch (...) {
        // A begin that throws is one that did not begin: nothing is touched.
    }
    if (begun)
        start.journal = std::move(journal);
    else
        start.refusal = Journal::cannotBeginText(begun);
    return start;
}

Recovery::Recovery() = default;

Recovery::~Recovery() = default;

bool Recovery::find()
{
    Undo::cleanUpInterruptedUndos();
    cut = std::make_unique<InterruptedRun>();
    if (!cut->find()) {
        cut.reset();
        return false;
    }
    removed = cut->removeStrayTemps();
    found = cut->folder();
    listed = cut->record().jobs.size();
    runMode = cut->record().mode > 0 ? cut->record().mode : 1;
    return true;
}

QString Recovery::folder() const
{
    return found;
}

int Recovery::total() const
{
    return listed;
}

int Recovery::reached() const
{
    return cut ? cut->reached() : 0;
}

int Recovery::mode() const
{
    return runMode;
}

QString Recovery::description() const
{
    return QStringLiteral("%1 开始的替换未完成：%2 个网页文档中已替换 %3 个")
        .arg(RunTexts::startedAt(found))
        .arg(listed)
        .arg(reached());
}

Status Recovery::settle(Choice choice)
{
    if (!cut)
        return Status::failure(0, found, QStringLiteral("没有未完成的替换"));
    if (choice == Choice::FinishRest)
        rest = cut->remainingJobs();
    const Status settled = cut->settle();
    cut.reset(); // lets go of the run's folder, for its undo
    return settled;
}

QString Recovery::notSettledText(const QString &folder, const Status &why)
{
    const QString shown = QDir::toNativeSeparators(folder);
    return QStringLiteral("无法写入撤销记录（%1）：上次未完成的替换未被处理，"
                          "下次启动或替换时会再次询问。%2")
        .arg(shown, why.cause(shown));
}

QString Recovery::blockingText()
{
    Recovery recovery;
    if (!recovery.find())
        return QString();
    QString text = recovery.description() + QStringLiteral("。本次未替换任何文档。\n");
    if (recovery.removedTemps() > 0)
        text += QStringLiteral("已删除它留在文档旁的 %1 个临时文件。\n")
                    .arg(recovery.removedTemps());
    text += QStringLiteral("请先处理它：--recover undo 撤销已替换部分，--recover finish "
                           "完成其余部分，--recover keep 保持现状。\n");
    return text;
}
