// Job files, read, written and read again.
#include "properties.h"

#include "common.h"
#include "job/jobfile.h"

namespace FuzzProperty {

namespace {

bool sameJob(const JobFile::Job &a, const JobFile::Job &b)
{
    // Compared field by field, so a field added to the job goes unchecked until it is listed here
    // too.
    return a.mode == b.mode && a.folders == b.folders && a.files == b.files && a.pairs == b.pairs
           && a.own == b.own && a.matrix.documents == b.matrix.documents
           && a.matrix.rows == b.matrix.rows && a.matching == b.matching
           && a.attributes == b.attributes && a.toUtf8 == b.toUtf8
           && a.keepLineEnds == b.keepLineEnds;
}

} // namespace

// The whole input is the file.
QString jobfile(const QByteArray &bytes)
{
    // Both parses get the same folder, so it cannot account for a difference between the jobs.
    const QString folder = QStringLiteral("/nowhere/jobs");
    JobFile::Job job;
    QString error;
    // Refusing is fine for arbitrary bytes, provided an error says why.
    if (!JobFile::parse(bytes, folder, &job, &error))
        return error.isEmpty() ? QStringLiteral("refused without a reason") : QString();
    if (job.mode != 1 && job.mode != 2)
        return QStringLiteral("read as mode %1").arg(job.mode);
    // Options are either absent or one for each pair.
    if (!job.own.isEmpty() && job.own.size() != job.pairs.size())
        return QStringLiteral("%1 options for %2 pairs").arg(job.own.size()).arg(job.pairs.size());
    const QByteArray written = JobFile::format(job);
    JobFile::Job again;
    if (!JobFile::parse(written, folder, &again, &error))
        return QStringLiteral("a job written is refused: %1").arg(error);
    // The jobs are compared, not the bytes, so input laid out differently from format()'s output
    // still passes.
    if (!sameJob(job, again))
        return QStringLiteral("a job reads back otherwise («%1»)").arg(shown(written));
    return QString();
}

} // namespace FuzzProperty
