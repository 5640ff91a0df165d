// A regular expression with any replacement template.
#include "properties.h"

#include "common.h"
#include "text/pattern.h"
#include "text/utf8.h"

namespace FuzzProperty {

// First byte: ignore case and whole words beside Regex; then the keyword and the replacement,
// each ended by a line feed; the rest the page (made valid UTF-8).
QString pattern(const QByteArray &bytes)
{
    Input input(bytes);
    const quint8 choice = input.byte();
    const QString keyword = QString::fromUtf8(input.until('\n'));
    const QString replacement = QString::fromUtf8(input.until('\n'));
    const QByteArray page = validUtf8(input.rest());
    const quint8 flags
        = quint8(PairFlag::Regex | (choice & (PairFlag::IgnoreCase | PairFlag::WholeWord)));
    QString error;
    int offset = -2;
    const auto compiled = Replace::Pattern::compile(keyword, replacement, flags, &error, &offset);
    if (!compiled) {
        if (error.isEmpty() || offset < -1 || offset > keyword.size())
            return QStringLiteral("refused without a message, or at offset %1").arg(offset);
        return QString();
    }
    CollectingSink sink;
    qint64 matches = 0;
    switch (compiled->replace(page.constData(), page.size(), sink, &matches)) {
    case Replace::Pattern::Result::Unchanged:
        if (matches != 0 || !sink.bytes.isEmpty())
            return QStringLiteral("unchanged, yet %1 matches").arg(matches);
        break;
    case Replace::Pattern::Result::Replaced:
        if (matches <= 0)
            return QStringLiteral("replaced without a match");
        // Matches begin and end at characters: the text stays UTF-8.
        if (compiled->carried() && !Replace::isValidUtf8(sink.bytes.constData(), sink.bytes.size()))
            return QStringLiteral("«%1» gave malformed UTF-8").arg(shown(keyword.toUtf8()));
        break;
    case Replace::Pattern::Result::Refused:
        return QStringLiteral("refused by a sink that takes everything");
    case Replace::Pattern::Result::Limit:
        break;
    }
    return QString();
}

} // namespace FuzzProperty
