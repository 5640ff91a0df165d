// The start button's worker, its text work: kept free of files and threads so that tests
// can call it directly.
#pragma once

#include <QByteArray>

#include <vector>

#include "run/job.h"

class QTextCodec;

namespace Replace {

enum class Verdict {
    Ok,
    NotUtf8,
    ContainsNul,
    NotEncodable,
};

// Well-formed UTF-8 as Unicode defines it: no overlong forms, no surrogates, nothing past
// U+10FFFF and no sequence cut short. Noncharacters are fine.
bool isValidUtf8(const char *data, qsizetype size);

// Whether a QString holds no unpaired surrogate and can therefore become UTF-8 unchanged.
bool isWellFormed(const QString &text);

// Drops one leading UTF-8 byte-order mark and turns each CR LF into LF. A CR on its own
// stays: it is content.
void normaliseLineEnds(QByteArray &bytes);

// A document's text as pieces of its own bytes and of replacement texts, so that replacing
// never moves the text around a match. Written out piece by piece.
class Text
{
public:
    struct Piece
    {
        const char *data;
        qsizetype size;
    };

    explicit Text(QByteArray bytes = QByteArray());
    Text(Text &&) = default;
    Text &operator=(Text &&) = default;

    // Applies each pair once, in order, to valid UTF-8 text, directly on its bytes: gives
    // what decoding, QString::replace with each pair and encoding as UTF-8 give. Pairs whose
    // keyword is empty or malformed are skipped. Returns false, leaving the text unspecified,
    // when a replacement that no encoding can carry (an unpaired surrogate) had to be
    // inserted. Tests pass a small chunkBytes (above 0) to put chunk ends everywhere.
    bool replace(const PairList &pairs, qsizetype chunkBytes = 32 * 1024);
    const std::vector<Piece> &pieces() const { return parts; }
    qsizetype size() const;
    QByteArray toByteArray() const;

private:
    Q_DISABLE_COPY(Text)

    QByteArray base;
    std::vector<QByteArray> held;
    std::vector<Piece> parts;
};

// The same by way of QString, for a locale whose encoding is not UTF-8: takes valid UTF-8
// text and leaves the result encoded with codec. Returns false, leaving text unspecified, when
// codec cannot carry the result exactly.
bool replaceAsText(QByteArray &text, const PairList &pairs, QTextCodec *codec);

// Tests and the benchmark turn the AVX2 paths off to check and time the portable ones. They
// are on wherever the processor has AVX2.
void setWideVectorsEnabled(bool enabled);

// Everything between reading a document and writing it back in codec: the checks that keep
// a document unchanged, the line ends and the pairs. Only with Ok is *result filled.
Verdict rewrite(QByteArray bytes, const PairList &pairs, QTextCodec *codec, Text *result);

} // namespace Replace
