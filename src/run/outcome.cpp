// The reasons the run gives for documents it left unchanged.
#include "outcome.h"

// Turns outcomes into the Chinese wording shown to the user and builds length-limited lists for
// messages. A specific reason, when given, takes precedence over the general wording for the
// outcome.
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
    // Listed instead of using a default label, so compilers that warn about unhandled enumerators
    // can flag a new outcome.
    case DocumentOutcome::Pending:
    case DocumentOutcome::Rewritten:
        break;
    }
    return QString();
}

QString documentReason(DocumentOutcome outcome, const QString &exactly)
{
    return exactly.isEmpty() ? documentOutcomeText(outcome) : exactly;
}

void appendListed(QStringList &lines, const QString &heading, const QStringList &items)
{
    const int kMaxListed = 30;
    if (items.isEmpty())
        return;
    // The heading's %1 receives the full count, not the number shown: 42 items give a heading with
    // 42, 30 entries and a closing line with 12.
    lines << heading.arg(items.size());
    const int listed = qMin(items.size(), kMaxListed);
    lines << items.mid(0, listed);
    if (items.size() > listed)
        lines << QStringLiteral("……另有 %1 个未列出。").arg(items.size() - listed);
}
