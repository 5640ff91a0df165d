// The table model of the results window.
#include "resultsmodel.h"

#include <QBrush>
#include <QColor>
#include <QFont>

namespace {

const QColor kFailed(0xc0, 0x1c, 0x1c);
const QColor kChanges(0x1a, 0x6e, 0x1a);
const QColor kUnmatched(0xc0, 0x1c, 0x1c);

// The folder every path lies in, up to and with its last "/"; empty when there is none.
QString commonFolder(const QVector<RunJob> &jobs)
{
    if (jobs.isEmpty())
        return QString();
    // Keeps the slash: "/site/a/x.htm" gives "/site/a/". Without a slash lastIndexOf returns -1,
    // so left(0) gives an empty folder.
    QString folder = jobs.first().path.left(jobs.first().path.lastIndexOf(QLatin1Char('/')) + 1);
    for (const RunJob &job : jobs) {
        while (!folder.isEmpty() && !job.path.startsWith(folder))
            folder.truncate(folder.lastIndexOf(QLatin1Char('/'), folder.size() - 2) + 1);
    }
    return folder;
}

} // namespace

ResultsModel::ResultsModel(QObject *parent)
    : QAbstractTableModel(parent)
{}

// Replaces the report and recomputes what is derived from it: totals, unmatched flags, check marks
// and the common folder. A null report leaves an empty table.
void ResultsModel::setReport(QSharedPointer<const RunReport> report)
{
    // Everything changes between begin and end of the reset, so a view does not see the new report
    // with the old check marks.
    beginResetModel();
    current = std::move(report);
    sums = current ? reportTotals(*current) : ReportTotals();
    unmatched.clear();
    checked.clear();
    checkedTotal = 0;
    folder = current ? commonFolder(current->jobs) : QString();
    if (current) {
        unmatched.fill(false, current->keywords.size());
        for (int pair : unmatchedPairs(*current, sums))
            unmatched[pair] = true;
        // What would change is what a user most likely wants to run; after a run nothing is
        // checked, as undoing is the user's choice page by page.
        checked.resize(current->results.size());
        for (int i = 0; i < checked.size(); ++i) {
            checked[i]
                = current->dryRun && reportState(current->results.at(i)) == ReportState::Changes;
            // checkedTotal mirrors the number of true entries in checked, so that the count need
            // not be recounted; setData keeps it in step.
            checkedTotal += checked[i];
        }
    }
    endResetModel();
    // Sent after the reset has ended, so a slot that asks the model for its report and count finds
    // both up to date.
    emit checkedChanged(checkedTotal);
}

bool ResultsModel::isUnmatched(int pair) const
{
    // value gives false for a pair outside the list, so no range check is needed.
    return unmatched.value(pair);
}

QVector<RunJob> ResultsModel::checkedJobs() const
{
    QVector<RunJob> jobs;
    if (!current)
        return jobs;
    // Goes by source rows, so check marks on rows the filter hides are included, and the jobs keep
    // the report's order.
    for (int i = 0; i < checked.size(); ++i) {
        if (!checked.at(i))
            continue;
        RunJob job = current->jobs.at(i);
        job.key.clear(); // found anew by the run
        jobs.append(job);
    }
    return jobs;
}

int ResultsModel::checkedCount() const
{
    return checkedTotal;
}

int ResultsModel::rowCount(const QModelIndex &parent) const
{
    // A table has no children, so a valid parent yields 0 rows, as QAbstractTableModel expects.
    return parent.isValid() || !current ? 0 : current->jobs.size();
}

int ResultsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() || !current ? 0 : FirstPairColumn + current->keywords.size();
}

// Answers the roles that apply to particular columns first; what is left by the switch is display
// text or a sort key.
QVariant ResultsModel::data(const QModelIndex &index, int role) const
{
    if (!current || !index.isValid())
        return QVariant();
    const int row = index.row();
    const int column = index.column();
    const BatchRun::Result &result = current->results.at(row);
    const ReportState state = reportState(result);
    // Given for whatever column is asked, as ResultsFilter reads it through column 0.
    if (role == StateRole)
        return int(state);
    // An invalid value makes the view draw no check box, which differs from an unchecked one.
    if (role == Qt::CheckStateRole && column == PathColumn)
        return !checkable(row) ? QVariant() : checked.at(row) ? Qt::Checked : Qt::Unchecked;
    if (role == Qt::ForegroundRole && column == StateColumn) {
        if (state == ReportState::Failed)
            return QBrush(kFailed);
        if (state == ReportState::Changes)
            return QBrush(kChanges);
        return QVariant();
    }
    // The tooltip has the full path, since the cell leaves out the common folder and may be
    // shortened as well.
    if (role == Qt::ToolTipRole && (column == PathColumn || column == NoteColumn))
        return column == PathColumn ? current->jobs.at(row).path
                                    : reportNote(result, current->dryRun);
    if (role != Qt::DisplayRole && role != SortRole)
        return QVariant();

    switch (column) {
    case PathColumn:
        return current->jobs.at(row).path.mid(folder.size());
    case CharsetColumn:
        return result.charset;
    case StateColumn:
        // Sorts by the state's number, so the order does not depend on the wording shown.
        return role == SortRole ? QVariant(int(state))
                                : QVariant(reportStateText(state, current->dryRun));
    case NoteColumn:
        return reportNote(result, current->dryRun);
    default:
        break;
    }
    // The first keyword column reads counts[0], the next counts[1]. A result with fewer counts
    // than keywords gives -1, the same as an unknown count.
    const qint64 count = column == TotalColumn ? totalMatches(result)
                                               : result.counts.value(column - FirstPairColumn, -1);
    // Unknown counts show as an empty cell and sort as -1, so they stay apart from a true 0.
    if (!isCounted(state) || count < 0)
        return role == SortRole ? QVariant(qint64(-1)) : QVariant();
    // The sort key is a number because text would place "10" before "9".
    return role == SortRole ? QVariant(count) : QVariant(QString::number(count));
}

bool ResultsModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // An invalid index has column -1 and is refused here, before checkable uses its row.
    if (!current || role != Qt::CheckStateRole || index.column() != PathColumn
        || !checkable(index.row()))
        return false;
    const bool on = value.toInt() == Qt::Checked;
    // Setting the same state again must not touch checkedTotal, or the count would drift away from
    // the marks.
    if (checked.at(index.row()) == on)
        return true;
    checked[index.row()] = on;
    checkedTotal += on ? 1 : -1;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    emit checkedChanged(checkedTotal);
    return true;
}

Qt::ItemFlags ResultsModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.column() == PathColumn && current && checkable(index.row()))
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

// Needs a report to be set, which its callers test first. In a preview the answer is true for
// every row, failed ones included.
bool ResultsModel::checkable(int row) const
{
    // In a preview, to run; after a journaled run, the pages it changed, to undo.
    return current->dryRun
           || (!current->journal.isEmpty()
               && reportState(current->results.at(row)) == ReportState::Changes);
}

// Returns source rows in ascending order, which are positions in the report's job list and not
// positions in the sorted view.
QVector<int> ResultsModel::checkedRows() const
{
    QVector<int> rows;
    for (int i = 0; i < checked.size(); ++i) {
        if (checked.at(i))
            rows.append(i);
    }
    return rows;
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (section >= FirstPairColumn && current) {
        const int pair = section - FirstPairColumn;
        const QString keyword = current->keywords.value(pair);
        if (role == Qt::DisplayRole) {
            QString shown = keyword;
            shown.replace(QLatin1Char('\n'), QStringLiteral("↵"));
            // Keeps the heading to 16 characters: a keyword of 16 stays whole, one of 20 becomes
            // its first 15 and an ellipsis. The tooltip has the full text.
            if (shown.size() > 16)
                shown = shown.left(15) + QStringLiteral("…");
            return QStringLiteral("%1.「%2」").arg(pair + 1).arg(shown);
        }
        if (role == Qt::ToolTipRole) {
            const qint64 total = sums.perPair.value(pair);
            return QStringLiteral("第 %1 个关键字「%2」：共匹配 %3 次")
                .arg(pair + 1)
                .arg(keyword)
                .arg(total < 0 ? QStringLiteral("?") : QString::number(total));
        }
        if (role == Qt::ForegroundRole && isUnmatched(pair))
            return QBrush(kUnmatched);
        if (role == Qt::FontRole && isUnmatched(pair)) {
            QFont font;
            font.setBold(true);
            return font;
        }
        // Ends the keyword columns here, so other roles do not fall through to the fixed headings
        // below.
        return QVariant();
    }
    if (role == Qt::ToolTipRole && section == PathColumn && !folder.isEmpty())
        return QStringLiteral("路径从 %1 算起").arg(folder);
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case PathColumn:
        return QStringLiteral("路径");
    case CharsetColumn:
        return QStringLiteral("编码");
    case StateColumn:
        return QStringLiteral("结果");
    case NoteColumn:
        return QStringLiteral("说明");
    case TotalColumn:
        return QStringLiteral("匹配合计");
    default:
        return QVariant();
    }
}

ResultsFilter::ResultsFilter(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    // Sorting uses the numeric keys of SortRole, while the text filter keeps Qt's default, the
    // display role. Typed text is therefore compared with the path as shown, without the common
    // folder.
    setSortRole(ResultsModel::SortRole);
    setFilterKeyColumn(ResultsModel::PathColumn);
    setFilterCaseSensitivity(Qt::CaseInsensitive);
}

void ResultsFilter::setShow(Show show)
{
    shown = show;
    // Makes the proxy test its rows again, as it cannot know that shown changed.
    invalidateFilter();
}

bool ResultsFilter::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    // The state test and the path text must both pass. Rows in the NotReached state match none of
    // the three narrower choices and appear only under All.
    if (shown != All) {
        const auto state = ReportState(
            sourceModel()->index(sourceRow, 0, sourceParent).data(ResultsModel::StateRole).toInt());
        const ReportState wanted = shown == OnlyChanges   ? ReportState::Changes
                                   : shown == OnlyNoMatch ? ReportState::NoMatch
                                                          : ReportState::Failed;
        if (state != wanted)
            return false;
    }
    return QSortFilterProxyModel::filterAcceptsRow(sourceRow, sourceParent);
}
