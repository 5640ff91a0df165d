// Outcomes, totals and exports of the results window.
#include "report/report.h"

#include <QIODevice>

// Turns the results of a batch run into what the results window shows and exports. A document's
// outcome is first reduced to one ReportState, and the wording, the notes, the totals and both
// export files all follow from that state. The totals are computed in one pass over the results,
// then handed to the code that finds unmatched pairs and to the code that words the summary line.
// The exports walk jobs and results side by side by index, so the two lists must keep the same
// length and order. Nothing here keeps state between calls.
RunReport RunReport::of(const BatchRun &run, bool dryRun, const QString &journal)
{
    RunReport report;
    report.dryRun = dryRun;
    report.journal = journal;
    report.jobs = run.jobs();
    report.results = run.results();
    // first() must not be called on an empty list, so a run without jobs simply has no keywords.
    if (!report.jobs.isEmpty())
        for (const auto &pair : report.jobs.first().pairs)
            report.keywords << pair.first;
    return report;
}

ReportState reportState(const BatchRun::Result &result)
{
    switch (result.outcome) {
    case DocumentOutcome::Pending:
        return ReportState::NotReached;
    case DocumentOutcome::Rewritten:
        // Rewritten also covers a document whose bytes came out the same, so the hashes decide.
        // They are compared before the matches: a page with no match that was converted to UTF-8
        // still counts as changed.
        if (result.newHash != result.oldHash)
            return ReportState::Changes;
        return totalMatches(result) > 0 ? ReportState::Unchanged : ReportState::NoMatch;
    case DocumentOutcome::SameDocument:
        return ReportState::Changes; // through the link the run wrote in place
    // Every other outcome, such as LinkOutside, TooLarge or JournalFailed, is a failure. An
    // outcome added later lands here too unless it gets its own case.
    default:
        return ReportState::Failed;
    }
}

bool isCounted(ReportState state)
{
    return state != ReportState::Failed && state != ReportState::NotReached;
}

QString reportStateText(ReportState state, bool dryRun)
{
    switch (state) {
    case ReportState::Changes:
        return dryRun ? QStringLiteral("会修改") : QStringLiteral("已修改");
    case ReportState::NoMatch:
        return QStringLiteral("无匹配");
    case ReportState::Unchanged:
        return QStringLiteral("内容不变");
    case ReportState::Failed:
        return QStringLiteral("出错");
    case ReportState::NotReached:
        return QStringLiteral("未处理");
    }
    // Reached only by a value outside the enum. With no default case above, a compiler can warn
    // when a new state has no text.
    return QString();
}

namespace {

// What the page's state says of it.
QString stateNote(const BatchRun::Result &result, bool dryRun)
{
    Q_UNUSED(dryRun) // a preview's notes say what the run will do, in the same words
    switch (reportState(result)) {
    case ReportState::Failed:
        return result.reason;
    case ReportState::NotReached:
        return QStringLiteral("已停止，未处理");
    case ReportState::Changes: {
        // Separate facts are joined with ；, details of one fact with ，. A GBK page with a guessed
        // charset and changed line ends reads "编码 GBK → UTF-8，编码为推测；换行符改为 LF".
        QStringList notes;
        if (result.converted) {
            QString note = QStringLiteral("编码 %1 → UTF-8").arg(result.charset);
            if (result.charsetGuessed)
                note += QStringLiteral("，编码为推测");
            if (result.declarationAdded)
                note += QStringLiteral("，添加编码声明");
            notes << note;
        }
        // Said wherever it happens, not only where nothing else changes.
        QStringList lineEnds;
        if (result.lineEndsToLf)
            lineEnds << QStringLiteral("换行符改为 LF");
        if (result.bomDropped)
            lineEnds << QStringLiteral("删除 BOM");
        if (result.bomKept)
            lineEnds << QStringLiteral("保留 BOM（网页唯一的编码标记）");
        if (!lineEnds.isEmpty())
            notes << lineEnds.join(QStringLiteral("，"));
        // For another link of a page already written in place, the reason names the link that was
        // handled first, so the general hard link note is not added.
        if (result.outcome == DocumentOutcome::SameDocument)
            notes << result.reason;
        else if (result.hardLinked)
            notes << hardLinkNote(result);
        return notes.join(QStringLiteral("；"));
    }
    // These states have no note of their own, but reportNote may still add one about the charset
    // declaration.
    case ReportState::NoMatch:
    case ReportState::Unchanged:
        break;
    }
    return QString();
}

} // namespace

// Adds the charset declaration to the state's note. A failed or unreached document keeps its
// reason alone. An unchanged page can still get a note here, and a corrected declaration is never
// also reported as wrong.
QString reportNote(const BatchRun::Result &result, bool dryRun)
{
    const QString note = stateNote(result, dryRun);
    if (result.declaredAs.isEmpty() || reportState(result) == ReportState::Failed
        || reportState(result) == ReportState::NotReached)
        return note;
    if (result.declarationCorrected)
        return note.isEmpty() ? QStringLiteral("更正编码声明")
                              : note + QStringLiteral("；更正编码声明");
    // Said of every page it is true of, changed or not: the page reads wrong in a browser.
    const QString mislabelled = QStringLiteral("声明为 %1，内容为 UTF-8").arg(result.declaredAs);
    return note.isEmpty() ? mislabelled : note + QStringLiteral("；") + mislabelled;
}

QString hardLinkNote(const BatchRun::Result &result)
{
    // Writing in place keeps the inode, so all links see the new bytes. A replacement gives this
    // path a new inode, and the other links keep the old one.
    return result.inPlace ? QStringLiteral("有其他硬链接，已原地写入，各链接同为新内容")
                          : QStringLiteral("有其他硬链接，替换后链接分离");
}

qint64 totalMatches(const BatchRun::Result &result)
{
    return result.counts.total();
}

ReportTotals reportTotals(const RunReport &report)
{
    ReportTotals totals;
    totals.perPair.fill(0, report.keywords.size());
    for (const BatchRun::Result &result : report.results) {
        switch (reportState(result)) {
        case ReportState::Changes:
            ++totals.changes;
            break;
        case ReportState::NoMatch:
            ++totals.noMatch;
            break;
        case ReportState::Unchanged:
            ++totals.unchanged;
            break;
        case ReportState::Failed:
            ++totals.failed;
            break;
        case ReportState::NotReached:
            ++totals.notReached;
            break;
        }
        // One uncounted document makes a pair's sum unknown, and -1 marks that for good: a pair at
        // 5 drops to -1, and a later document with 3 matches leaves it there. Otherwise a partial
        // sum would pass for the full one.
        if (result.counts.isUncounted()) {
            for (int i = 0; i < result.counts.size() && i < totals.perPair.size(); ++i)
                totals.perPair[i] = -1;
            continue;
        }
        for (const auto &entry : result.counts.nonZero()) {
            if (entry.first < totals.perPair.size() && totals.perPair[entry.first] >= 0)
                totals.perPair[entry.first] += entry.second;
        }
    }
    return totals;
}

QVector<int> unmatchedPairs(const RunReport &report, const ReportTotals &totals)
{
    QVector<int> pairs;
    // Without a document read, no pair had a chance to match.
    if (totals.changes + totals.noMatch + totals.unchanged == 0)
        return pairs;
    // A pair at -1 is not listed, since its matches are unknown rather than none.
    for (int i = 0; i < report.keywords.size(); ++i)
        if (totals.perPair.value(i) == 0)
            pairs << i;
    return pairs;
}

// Changed, unmatched and failed documents are named even at 0, the other two states only when they
// occur. A preview with 3 changes and 1 page without a match reads "共 4 个网页文档：会修改 3 个，无匹配 1 个，出错 0
// 个".
QString totalsText(const ReportTotals &totals, bool dryRun)
{
    QStringList parts;
    const auto part = [&](ReportState state, int count) {
        parts << QStringLiteral("%1 %2 个").arg(reportStateText(state, dryRun)).arg(count);
    };
    part(ReportState::Changes, totals.changes);
    part(ReportState::NoMatch, totals.noMatch);
    if (totals.unchanged)
        part(ReportState::Unchanged, totals.unchanged);
    part(ReportState::Failed, totals.failed);
    if (totals.notReached)
        part(ReportState::NotReached, totals.notReached);
    // Each result raised exactly one of these counters, so their sum is the number of documents.
    const int all
        = totals.changes + totals.noMatch + totals.unchanged + totals.failed + totals.notReached;
    return QStringLiteral("共 %1 个网页文档：").arg(all) + parts.join(QStringLiteral("，"));
}

namespace {

// A spreadsheet runs a cell that starts like a formula: keywords and paths are the user's
// text, so such a cell gets a leading ' that shows it as text.
QByteArray inert(const QString &text)
{
    const bool formula = !text.isEmpty() && QStringLiteral("=+-@\t\r").contains(text.at(0));
    return (formula ? QStringLiteral("'") + text : text).toUtf8();
}

QByteArray csvField(const QString &text)
{
    // The leading ' must come before the quoting so that it ends up inside the quotes: =A,1
    // becomes "'=A,1".
    QByteArray bytes = inert(text);
    if (bytes.contains(',') || bytes.contains('"') || bytes.contains('\n')
        || bytes.contains('\r')) {
        // Inner quotes are doubled before the outer pair is added, or the outer pair would be
        // doubled as well: a"b becomes "a""b".
        bytes.replace('"', "\"\"");
        bytes = '"' + bytes + '"';
    }
    return bytes;
}

QByteArray csvLine(const QStringList &fields)
{
    QByteArray line;
    for (int i = 0; i < fields.size(); ++i) {
        if (i)
            line += ',';
        line += csvField(fields.at(i));
    }
    return line + "\r\n";
}

} // namespace

bool writeReportCsv(const RunReport &report, QIODevice *out)
{
    QStringList header{QStringLiteral("路径"), QStringLiteral("编码"), QStringLiteral("结果"),
                       QStringLiteral("说明"), QStringLiteral("匹配合计")};
    // One column per keyword follows the five fixed ones. The rows below must add their fields in
    // the same order.
    header << report.keywords;
    // The byte-order mark has to be the very first bytes of the output. When a write fails here or
    // later, what was already written stays in the device.
    if (out->write("\xEF\xBB\xBF") != 3 || out->write(csvLine(header)) < 0)
        return false;
    for (int i = 0; i < report.jobs.size(); ++i) {
        const BatchRun::Result &result = report.results.at(i);
        const ReportState state = reportState(result);
        const bool counted = isCounted(state);
        const qint64 total = totalMatches(result);
        // An empty cell means the count is not known, while 0 means the document was counted and
        // nothing matched.
        QStringList fields{report.jobs.at(i).path, result.charset,
                           reportStateText(state, report.dryRun), reportNote(result, report.dryRun),
                           counted && total >= 0 ? QString::number(total) : QString()};
        for (int p = 0; p < report.keywords.size(); ++p) {
            // A pair with no count of its own reads as -1 and so gives an empty cell, which keeps
            // the row as wide as the header.
            const qint64 count = result.counts.value(p, -1);
            fields << (counted && count >= 0 ? QString::number(count) : QString());
        }
        if (out->write(csvLine(fields)) < 0)
            return false;
    }
    return true;
}

// Documents the run never reached are left out. With no failures nothing is written, and the
// result is still true.
bool writeFailedPaths(const RunReport &report, QIODevice *out)
{
    for (int i = 0; i < report.jobs.size(); ++i) {
        if (reportState(report.results.at(i)) != ReportState::Failed)
            continue;
        if (out->write(inert(report.jobs.at(i).path) + '\n') < 0)
            return false;
    }
    return true;
}
