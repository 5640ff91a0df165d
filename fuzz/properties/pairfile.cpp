// Pair files and matrices, read, written and read again.
#include "properties.h"

#include "common.h"
#include "pairs/pairfile.h"

namespace FuzzProperty {

namespace {

// Parses bytes with the reader that format names and compares the result with what was written; an
// empty string means the round trip held. pairfile() calls it once for each format.
QString readsBack(const char *format, const QByteArray &bytes, const PairList &pairs,
                  const PairFlags &flags)
{
    PairList again;
    // May come back empty or short: value(i) below then gives 0, so a pair that lost its Own bit
    // is still reported as changed.
    PairFlags againFlags;
    QString error;
    // The label used in the messages also picks the parser: exactly "CSV" takes parseCsv, anything
    // else parseText.
    const bool csv = qstrcmp(format, "CSV") == 0;
    if (!(csv ? PairFile::parseCsv(bytes, &again, &error, &againFlags)
              : PairFile::parseText(bytes, &again, &error, &againFlags)))
        return QStringLiteral("%1 written is refused: %2").arg(QLatin1String(format), error);
    if (again != pairs)
        return QStringLiteral("%1: %2 pairs read back as %3 («%4»)")
            .arg(QLatin1String(format))
            .arg(pairs.size())
            .arg(again.size())
            .arg(shown(bytes));
    // Only pairs with options of their own keep them.
    for (int i = 0; i < pairs.size(); ++i)
        if ((flags.value(i) & PairFlag::Own)
            && (againFlags.value(i) & (PairFlag::Own | PairFlag::Matching))
                   != (flags.value(i) & (PairFlag::Own | PairFlag::Matching)))
            return QStringLiteral("%1: the options of pair %2 changed")
                .arg(QLatin1String(format))
                .arg(i + 1);
    return QString();
}

} // namespace

// First byte: text, CSV or a matrix; the rest the file.
QString pairfile(const QByteArray &bytes)
{
    Input input(bytes);
    const quint8 choice = input.byte();
    const QByteArray file = input.rest();
    QString error;
    // The remainder picks the format: 0 text, 1 CSV, 2 a matrix, so a byte of 5 is a matrix and 4
    // is CSV. Empty input yields byte 0 and tests the text reader on an empty file.
    if (choice % 3 == 2) {
        PairFile::Matrix matrix;
        // Refusing the input is a valid outcome, but only with a message. Both reads get the same
        // folder argument, so it cannot cause a difference between them.
        if (!PairFile::parseMatrix(file, QStringLiteral("/nowhere"), &matrix, &error)) {
            return error.isEmpty() ? QStringLiteral("a matrix refused without a reason")
                                   : QString();
        }
        // The reader trims a header cell, so a document whose name ends in a space does not
        // come back (a known limit, left as it is).
        for (const QString &document : matrix.documents)
            if (!document.isEmpty() && document.back().isSpace())
                return QString();
        const QByteArray written = PairFile::formatMatrix(matrix);
        PairFile::Matrix again;
        if (!PairFile::parseMatrix(written, QStringLiteral("/nowhere"), &again, &error))
            return QStringLiteral("a matrix written is refused: %1").arg(error);
        if (again.documents != matrix.documents || again.rows != matrix.rows)
            return QStringLiteral("a matrix reads back otherwise («%1»)").arg(shown(written));
        return QString();
    }
    PairList pairs;
    PairFlags flags;
    const bool csv = choice % 3 == 1;
    if (!(csv ? PairFile::parseCsv(file, &pairs, &error, &flags)
              : PairFile::parseText(file, &pairs, &error, &flags)))
        return error.isEmpty() ? QStringLiteral("refused without a reason") : QString();
    // Checked before readsBack, whose value(i) gives 0 past the end and would hide a list of the
    // wrong length. An empty list is allowed.
    if (!flags.isEmpty() && flags.size() != pairs.size())
        return QStringLiteral("%1 options for %2 pairs").arg(flags.size()).arg(pairs.size());
    // Both formats are written whichever one was read, so pairs from a CSV file must also survive
    // the text format. CSV is tried only once text has held, and the first failure is returned.
    QString failure = readsBack("text", PairFile::formatText(pairs, flags), pairs, flags);
    if (failure.isEmpty())
        failure = readsBack("CSV", PairFile::formatCsv(pairs, flags), pairs, flags);
    return failure;
}

} // namespace FuzzProperty
