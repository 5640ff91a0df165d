// The pairs applied by way of QString, for a locale whose encoding is not UTF-8.
#include "text/replace.h"

#include "text/engine.h"
#include "text/utf8.h"

#include <QTextCodec>

namespace Replace {

namespace {

const int kUtf8Mib = 106;

} // namespace

bool replaceAsText(QByteArray &text, const PairList &pairs, QTextCodec *codec,
                   const PairFlags &flags)
{
    if (!flags.isEmpty()) {
        // The text is UTF-8 already: the engine gives what it gives on a UTF-8 locale.
        struct Gather : Sink
        {
            QByteArray bytes;
            bool take(const char *data, qsizetype size) override
            {
                bytes.append(data, int(size));
                return true;
            }
        } gather;
        Engine engine(pairs, flags);
        if (!engine.run(text.constData(), text.size(), gather) || !engine.carried())
            return false;
        text = std::move(gather.bytes);
        return replaceAsText(text, PairList(), codec);
    }
    // Any byte-order mark left is content: the header flag keeps the decoder from eating it.
    QTextCodec::ConverterState decoding(QTextCodec::IgnoreHeader);
    QString result
        = QTextCodec::codecForMib(kUtf8Mib)->toUnicode(text.constData(), text.size(), &decoding);
    text = QByteArray();
    for (const auto &pair : pairs) {
        if (pair.first.isEmpty() || !isWellFormed(pair.first))
            continue;
        if (!isWellFormed(pair.second) && result.contains(pair.first))
            return false;
        result.replace(pair.first, pair.second, Qt::CaseSensitive);
    }

    QTextCodec::ConverterState encoding(QTextCodec::IgnoreHeader);
    QByteArray encoded = codec->fromUnicode(result.constData(), result.size(), &encoding);
    if (encoding.invalidChars != 0 || encoding.remainingChars != 0)
        return false;
    // Some encoders map what they lack to a look-alike without saying so; only text that
    // comes back the same was carried. Compared in pieces so no second copy is held whole.
    QTextCodec::ConverterState back(QTextCodec::IgnoreHeader);
    const int kPiece = 1 << 20;
    int compared = 0;
    for (int from = 0; from < encoded.size(); from += kPiece) {
        const QString piece = codec->toUnicode(encoded.constData() + from,
                                               qMin(kPiece, encoded.size() - from), &back);
        if (piece.size() > result.size() - compared
            || QStringRef(&result, compared, piece.size()) != piece)
            return false;
        compared += piece.size();
    }
    if (compared != result.size() || back.invalidChars != 0 || back.remainingChars != 0)
        return false;
    text = std::move(encoded);
    return true;
}

} // namespace Replace
