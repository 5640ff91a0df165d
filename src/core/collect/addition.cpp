// What one addition of documents brought in and left out, in the words of the summary line.
#include "collect/addition.h"

#include <QDir>
#include <QVector>

#include <algorithm>

namespace {

// More kinds of file than this are summed up as "其他", so the line stays one line.
const int kShownTypes = 4;
// A tooltip taller than the screen helps no one; the count says how many more there are.
const int kListedNames = 40;

// Tallies one addition and words it for the window. count folds a walk's skips into the totals,
// additionTail turns the totals into one line of clauses, and summaryLine sets the document total
// before it. additionDetails lists the names behind some of those counts, and summaryToolTip joins
// the line and those names into one rich text.
QString typeCounts(const QHash<QString, int> &types)
{
    QVector<QPair<QString, int>> sorted;
    for (auto it = types.constBegin(); it != types.constEnd(); ++it)
        sorted.append({it.key(), it.value()});
    // QHash has no dependable order; sorting by falling count, then by name, gives the same text
    // for the same counts.
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    QStringList shown;
    int others = 0;
    for (int i = 0; i < sorted.size(); ++i) {
        // With counts 9, 7, 5, 3, 2 and 1, the first four are named and others ends at 3.
        if (i >= kShownTypes) {
            others += sorted.at(i).second;
            continue;
        }
        const QString type
            = sorted.at(i).first.isEmpty() ? QStringLiteral("无扩展名") : sorted.at(i).first;
        shown << QStringLiteral("%1 %2").arg(type).arg(sorted.at(i).second);
    }
    if (others > 0)
        shown << QStringLiteral("其他 %1").arg(others);
    return shown.join(QStringLiteral("，"));
}

QString listed(const QString &heading, const QStringList &names)
{
    // Heading and names are escaped because the lines are joined as HTML; a name holding "<" would
    // otherwise be read as a tag.
    QStringList lines{heading.toHtmlEscaped()};
    for (int i = 0; i < names.size() && i < kListedNames; ++i)
        lines << names.at(i).toHtmlEscaped();
    // For 45 names, 40 are listed and this line gives the remaining 5.
    if (names.size() > kListedNames)
        lines << QStringLiteral("……另有 %1 个").arg(names.size() - kListedNames);
    // Names may hold runs of spaces that plain rich text would fold into one.
    return QStringLiteral("<p style=\"white-space:pre\">") + lines.join(QStringLiteral("<br>"))
           + QStringLiteral("</p>");
}

} // namespace

// Adds to what is already there, so several walks can be counted into one Addition. added and
// duplicates are left untouched.
void Addition::count(const WalkResult &walk)
{
    for (auto it = walk.skippedTypes.constBegin(); it != walk.skippedTypes.constEnd(); ++it)
        skippedTypes[it.key()] += it.value();
    badNames << walk.badNames;
    longPaths << walk.longPaths;
    unreadable << walk.unreadable;
    for (const QString &folder : walk.avoided) {
        // Two walks can meet the same folder; it is kept once, so the tail names it once.
        if (!avoided.contains(folder))
            avoided << folder;
    }
    outsideLinks << walk.outsideLinks;
    notLocal += walk.notLocal;
}

QString avoidedFolderText(const QString &folder)
{
    return QStringLiteral("已跳过程序的数据文件夹：%1").arg(QDir::toNativeSeparators(folder));
}

QString additionTail(const Addition &addition)
{
    // The first clause is unconditional, so an addition that brought in nothing still says 0; the
    // later ones appear only when they have something to report.
    QStringList parts{QStringLiteral("本次加入 %1 个").arg(addition.added)};
    int skipped = 0;
    for (const int count : addition.skippedTypes)
        skipped += count;
    // The type text is filled in last, so a percent sign in an extension is not taken for a place
    // marker here.
    if (skipped > 0)
        parts << QStringLiteral("跳过 %1 个不符合文件类型（%2）")
                     .arg(skipped)
                     .arg(typeCounts(addition.skippedTypes));
    if (!addition.badNames.isEmpty())
        parts << QStringLiteral("%1 个文件名无法识别").arg(addition.badNames.size());
    if (!addition.longPaths.isEmpty())
        parts << QStringLiteral("%1 个路径过长").arg(addition.longPaths.size());
    if (!addition.unreadable.isEmpty())
        parts << QStringLiteral("%1 个无法读取").arg(addition.unreadable.size());
    if (!addition.outsideLinks.isEmpty())
        parts << QStringLiteral("%1 个符号链接指向站点之外").arg(addition.outsideLinks.size());
    if (addition.notLocal > 0)
        parts << QStringLiteral("%1 个不是本地文件").arg(addition.notLocal);
    for (const QString &folder : addition.avoided)
        parts << avoidedFolderText(folder);
    if (addition.duplicates > 0)
        parts << QStringLiteral("%1 个已在列表中").arg(addition.duplicates);
    QString tail = parts.join(QStringLiteral("，"));
    // These are the four lists additionDetails has sections for. A section added there needs its
    // condition here, or the line won't point to the tooltip.
    if (!addition.badNames.isEmpty() || !addition.longPaths.isEmpty()
        || !addition.unreadable.isEmpty() || !addition.outsideLinks.isEmpty())
        tail += QStringLiteral("（鼠标停在此行可看名单）");
    return tail;
}

QString summaryLine(int total, const QString &tail)
{
    // tail is appended after arg has run, so a "%1" inside a folder name stays as it is.
    return QStringLiteral("共 %1 个文档；").arg(total) + tail;
}

QString additionDetails(const Addition &addition)
{
    QStringList sections;
    if (!addition.badNames.isEmpty())
        sections << listed(
            QStringLiteral("文件名无法识别（无法识别的字节以 \\x 加两位十六进制显示），"
                           "未加入："),
            addition.badNames);
    if (!addition.longPaths.isEmpty())
        sections << listed(QStringLiteral("路径超过系统长度上限，未加入："), addition.longPaths);
    if (!addition.unreadable.isEmpty())
        sections << listed(QStringLiteral("无法读取（无权读取的目录，或管道、设备等非普通文件），"
                                          "未加入："),
                           addition.unreadable);
    if (!addition.outsideLinks.isEmpty())
        sections << listed(QStringLiteral("符号链接指向站点之外，未修改："), addition.outsideLinks);
    if (sections.isEmpty())
        return QString();
    // The qt tags make Qt treat the tooltip as rich text.
    return QStringLiteral("<qt>") + sections.join(QString()) + QStringLiteral("</qt>");
}

QString summaryToolTip(const QString &line, const QString &details)
{
    if (line.isEmpty())
        return QString();
    QString body = details;
    // details brings its own qt tags; they are removed so the joined text has one pair. A name
    // containing such a tag was escaped in listed and is not touched.
    body.remove(QStringLiteral("<qt>")).remove(QStringLiteral("</qt>"));
    return QStringLiteral("<qt><p>%1</p>").arg(line.toHtmlEscaped()) + body
           + QStringLiteral("</qt>");
}
