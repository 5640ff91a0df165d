// A run folder's plan and manifest as the journal reads them back.
#include "properties.h"

#include "common.h"
#include "journal/journal.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <limits>

namespace FuzzProperty {

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// Two bytes: the plan's length; then the plan, the rest the manifest. An entry the reader
// keeps is one undo may act on: it must name a job of the plan and a place in a pack that
// memory can hold.
QString journal(const QByteArray &bytes)
{
    Input input(bytes);
    const int planSize = input.byte() << 8 | input.byte();
    const QByteArray plan = input.take(planSize);
    const QByteArray manifest = input.rest();
    QTemporaryDir folder;
    if (!folder.isValid() || !QDir(folder.path()).mkdir(QStringLiteral("packs"))
        || !writeFile(folder.filePath(QStringLiteral("plan")), plan)
        || !writeFile(folder.filePath(QStringLiteral("manifest")), manifest))
        return QStringLiteral("cannot write the run folder");
    JournalRecord record;
    if (!record.load(folder.path()))
        return QString();
    for (const RunJob &job : record.jobs)
        if (!job.flags.isEmpty() && job.flags.size() != job.pairs.size())
            return QStringLiteral("a job with %1 pairs and %2 options")
                .arg(job.pairs.size())
                .arg(job.flags.size());
    for (const JournalEntry &e : record.entries) {
        if (e.index < 0 || e.index >= record.jobs.size())
            return QStringLiteral("an entry for job %1 of %2").arg(e.index).arg(record.jobs.size());
        if (e.oldSize < 0 || e.oldSize > std::numeric_limits<int>::max() || e.offset < 0
            || e.pack < 0)
            return QStringLiteral("an entry of %1 bytes at %2 in pack %3 was trusted")
                .arg(e.oldSize)
                .arg(e.offset)
                .arg(e.pack);
    }
    if (record.mode != 0 && record.mode != 1 && record.mode != 2)
        return QStringLiteral("a run of mode %1 was trusted").arg(record.mode);
    return QString();
}

} // namespace FuzzProperty
