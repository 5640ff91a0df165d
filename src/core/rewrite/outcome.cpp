// The reasons the run gives for documents it left unchanged.
#include "rewrite/outcome.h"

#include "base/errors.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

QString documentOutcomeText(DocumentOutcome outcome)
{
    switch (outcome) {
    case DocumentOutcome::Unreadable:
        return QStringLiteral("无法读取");
    case DocumentOutcome::ContainsNul:
        return QStringLiteral("含有NUL字节");
    case DocumentOutcome::NotEncodable:
        return QStringLiteral("含有本地编码无法表示的字符");
    case DocumentOutcome::NotWritable:
        return QStringLiteral("无法写入");
    case DocumentOutcome::TooLarge:
        return QStringLiteral("文档过大");
    case DocumentOutcome::DiskFull:
        return QStringLiteral("磁盘空间不足");
    case DocumentOutcome::NameTooLong:
        return QStringLiteral("文件名过长");
    case DocumentOutcome::NoThread:
        return QStringLiteral("无法启动替换线程");
    case DocumentOutcome::CharsetRefused:
        return QStringLiteral("编码无法处理");
    case DocumentOutcome::JournalFailed:
        return QStringLiteral("无法写入撤销记录");
    case DocumentOutcome::PatternLimit:
        return QStringLiteral("正则匹配超出限制");
    case DocumentOutcome::NotRegular:
        return QStringLiteral("不是普通文件");
    case DocumentOutcome::ChangedMeanwhile:
        return QStringLiteral("替换期间文档被其他程序修改，未替换");
    case DocumentOutcome::Failed:
        return QStringLiteral("处理时出错，未替换");
    case DocumentOutcome::LinkOutside:
        return QStringLiteral("符号链接指向站点之外，未修改");
    case DocumentOutcome::SameDocument:
        return QStringLiteral("与已写入的文档是同一文件（硬链接），已一并修改");
    case DocumentOutcome::OtherVersionKept:
        return QStringLiteral("替换期间文档被其他程序修改，其版本已另存");
    case DocumentOutcome::Pending:
    case DocumentOutcome::Rewritten:
        break;
    }
    // Reached for Pending and Rewritten, and for a number outside the enum.
    return QString();
}

QString documentReason(DocumentOutcome outcome, const QString &exactly, int error)
{
    if (!exactly.isEmpty())
        return exactly;
    const QString text = documentOutcomeText(outcome);
    if (error == 0)
        return text;
    // 磁盘空间不足 needs no second 磁盘空间不足.
    const QString system = systemErrorText(error);
    // The two-argument arg() fills both places in one pass, so a % sequence in the system's text
    // is not taken for a place marker.
    return system == text ? text : QStringLiteral("%1（%2）").arg(text, system);
}

QString journalFailureText(const Status &why)
{
    // Without a path the brackets are left out rather than shown empty.
    if (why.path().isEmpty())
        return QStringLiteral("无法写入撤销记录：%1").arg(why.text());
    // Both go in through one arg() call: a path containing %2 stays as it is, where chained calls
    // would put the reason into it.
    return QStringLiteral("无法写入撤销记录（%1）：%2")
        .arg(QDir::toNativeSeparators(why.path()), why.text());
}

namespace {

// Whether a comes before b when runs of digits count as numbers and case is ignored. Written
// out because QCollator's numeric mode needs ICU, which the C locale does not use.
bool naturallyBefore(const QString &a, const QString &b)
{
    // Each string has its own position, as equal numbers can differ in length: after the 02 of c02
    // and the 2 of c2, i is 3 and j is 2.
    int i = 0;
    int j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            int endA = i;
            int endB = j;
            while (endA < a.size() && a.at(endA).isDigit())
                ++endA;
            while (endB < b.size() && b.at(endB).isDigit())
                ++endB;
            // Leading zeros are skipped but the last digit stays, so 000 still compares as 0 and
            // 007 as 7.
            int zerosA = i;
            int zerosB = j;
            while (zerosA < endA - 1 && a.at(zerosA) == QLatin1Char('0'))
                ++zerosA;
            while (zerosB < endB - 1 && b.at(zerosB) == QLatin1Char('0'))
                ++zerosB;
            // The longer number (leading zeros aside) is the larger, else the first digit that
            // differs decides.
            if (endA - zerosA != endB - zerosB)
                return endA - zerosA < endB - zerosB;
            // Both runs now have the same length, so comparing them as text orders them as
            // numbers, with no conversion that a long run could overflow.
            const int order = QStringView(a)
                                  .mid(zerosA, endA - zerosA)
                                  .compare(QStringView(b).mid(zerosB, endB - zerosB));
            if (order != 0)
                return order < 0;
            i = endA;
            j = endB;
            continue;
        }
        const QChar x = a.at(i).toCaseFolded();
        const QChar y = b.at(j).toCaseFolded();
        if (x != y)
            return x < y;
        ++i;
        ++j;
    }
    // At least one string is used up here: the one with less left comes first, so c sorts before
    // c2.
    if (a.size() - i != b.size() - j)
        return a.size() - i < b.size() - j;
    // c02 and c2 get this far, and c02 goes first because 0 is below 2. Identical strings give
    // false, which the sort requires of its comparison.
    return a < b; // equal but for case or leading zeros: still one order
}

} // namespace

void sortNaturally(QStringList &items)
{
    std::stable_sort(items.begin(), items.end(), naturallyBefore);
}

void appendListed(QStringList &lines, const QString &heading, const QStringList &items)
{
    const int kMaxListed = 30;
    // No items, no heading either: lines stays unchanged.
    if (items.isEmpty())
        return;
    lines << heading.arg(items.size());
    // Sorts a copy, so the caller's list keeps its order.
    QStringList sorted = items;
    sortNaturally(sorted);
    // With 31 items, 30 are listed and the last line counts 1 more; with 30 or fewer that line is
    // left out.
    const int listed = qMin(sorted.size(), kMaxListed);
    lines << sorted.mid(0, listed);
    if (items.size() > listed)
        lines << QStringLiteral("……另有 %1 个未列出。").arg(items.size() - listed);
}
