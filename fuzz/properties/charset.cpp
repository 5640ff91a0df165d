// The charset's decision and the round trip through each decoder and encoder.
#include "properties.h"

#include "common.h"
#include "text/charset.h"
#include "text/gb18030.h"
#include "text/utf8.h"

#include <QTextCodec>

namespace FuzzProperty {

namespace {

// Well-formed UTF-8 as Unicode's table of well-formed byte sequences lists it, one byte at a
// time: the reference for the vector paths.
bool plainValidUtf8(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const uchar *const end = p + bytes.size();
    while (p < end) {
        const uchar c = *p++;
        int more = 0;
        // These bounds hold for the first continuation byte only; later ones may be anything from
        // 80 to BF.
        uchar low = 0x80;
        uchar high = 0xBF;
        if (c < 0x80)
            continue;
        // C0 and C1 are left out because they could only start overlong forms of ASCII. They end
        // in the last branch, as do stray continuation bytes and F5 to FF.
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            // E0 80 80 would be an overlong form, so the second byte after E0 starts at A0. After
            // ED it stops at 9F, since ED A0 80 would encode the surrogate U+D800.
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            // F0 needs at least 90 to reach U+10000, and F4 at most 8F to stay within U+10FFFF.
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        for (int i = 0; i < more; ++i, ++p) {
            // The end is tested first, so a sequence cut short, such as E4 B8 at the end of the
            // page, is refused without reading past the buffer.
            if (p == end || *p < (i == 0 ? low : 0x80) || *p > (i == 0 ? high : 0xBF))
                return false;
        }
    }
    return true;
}

QString checkUtf8(const QByteArray &bytes)
{
    const bool expected = plainValidUtf8(bytes);
    for (Replace::Vectors v :
         {Replace::Vectors::Portable, Replace::Vectors::Sse2, Replace::Vectors::Avx2}) {
        // The paths must agree on refusals as well as on acceptance. The message can print
        // !expected as the path's answer because this branch runs only when the two differ.
        if (Replace::isValidUtf8(bytes.constData(), bytes.size(), v) != expected)
            return QStringLiteral("isValidUtf8 (vector path %1) says %2 for «%3»")
                .arg(int(v))
                .arg(!expected)
                .arg(shown(bytes));
    }
    return QString();
}

bool sameDecision(const Charset::Decision &a, const Charset::Decision &b)
{
    // euroByte is not compared here; checkRoundTrip compares it once both decodes are done.
    return a.kind == b.kind && a.source == b.source && a.codec == b.codec && a.name == b.name
           && a.bomSize == b.bomSize && a.keepBom == b.keepBom;
}

// Sizes of the pieces a page is read in, from the generator.
QVector<int> pieceSizes(int total, Random &random)
{
    QVector<int> sizes;
    for (int done = 0; done < total;) {
        // About half the pieces are 1 to 7 bytes, short enough to split multibyte characters
        // often, the others up to 300. The cap on what remains makes the sizes add up to total
        // exactly; a total of 0 gives an empty list.
        const int n = qMin(total - done, 1 + random.below(random.below(2) ? 7 : 300));
        sizes.append(n);
        done += n;
    }
    return sizes;
}

// The UTF-8 encoded back through EncodingSink in the given pieces.
bool encodeBack(const Charset::Decision &decision, const QByteArray &utf8,
                const QVector<int> &sizes, QByteArray *out, QString *reason)
{
    CollectingSink sink;
    Charset::EncodingSink encoder(decision, sink);
    int at = 0;
    for (int n : sizes) {
        // Empty UTF-8 leaves the loop here without a take(), yet finish() below still runs.
        if (at >= utf8.size())
            break;
        n = qMin(n, utf8.size() - at);
        if (!encoder.take(utf8.constData() + at, n)) {
            *reason = encoder.reason();
            return false;
        }
        at += n;
    }
    // Sizes that add up to less than the text leave a remainder, which goes in as one last piece.
    // finish() must come after all the input, and out is written only when it succeeds.
    if ((at < utf8.size() && !encoder.take(utf8.constData() + at, utf8.size() - at))
        || !encoder.finish()) {
        *reason = encoder.reason();
        return false;
    }
    *out = sink.bytes;
    return true;
}

// A legacy page: decoded whole and in pieces alike (or refused alike), and encoded back
// exactly, whole and in pieces.
QString checkRoundTrip(Charset::Decision decision, const QByteArray &page, Random &random)
{
    // Copied before toUtf8() is handed the decision, so that the decoder in pieces starts from the
    // same state and the two euroByte values can be compared afterwards.
    const Charset::Decision asDecided = decision;
    QByteArray utf8;
    QString reason;
    const bool decoded = Charset::toUtf8(decision, page.constData(), page.size(), &utf8, &reason);
    if (decoded && !reason.isEmpty())
        return QStringLiteral("%1: decoded, yet with a reason").arg(decision.name);
    if (!decoded && reason.isEmpty())
        return QStringLiteral("%1: refused without a reason").arg(decision.name);

    // The same in pieces, as a large page is read.
    Charset::Decision inPieces = asDecided;
    Charset::Decoder decoder(inPieces);
    QByteArray pieces;
    QString pieceReason;
    bool piecesDecoded = true;
    // The decoder in pieces is fed from after the byte order mark, whereas toUtf8() above got the
    // page with it.
    const QByteArray body = page.mid(decision.bomSize);
    const QVector<int> sizes = pieceSizes(body.size(), random);
    int at = 0;
    for (int i = 0; i < sizes.size() && piecesDecoded; ++i) {
        // Only the last piece carries the end flag, so a character split between two pieces has to
        // be carried over rather than refused. A refusal ends the loop.
        piecesDecoded = decoder.add(body.constData() + at, sizes[i], i + 1 == sizes.size(), &pieces,
                                    &pieceReason);
        at += sizes[i];
    }
    // A page with nothing after its mark has no pieces, so the end is still announced once, with
    // zero bytes.
    if (sizes.isEmpty())
        piecesDecoded = decoder.add(body.constData(), 0, true, &pieces, &pieceReason);
    if (piecesDecoded != decoded)
        return QStringLiteral("%1: the whole page %2, in pieces %3")
            .arg(decision.name, decoded ? "decoded" : "refused",
                 piecesDecoded ? "decoded" : "refused");
    // Both refused, which is a valid outcome for arbitrary bytes; there is nothing to encode back.
    if (!decoded)
        return QString();
    if (pieces != utf8 || inPieces.euroByte != decision.euroByte)
        return QStringLiteral("%1: decoded in pieces differs from the whole").arg(decision.name);
    if (!Replace::isValidUtf8(utf8.constData(), utf8.size()))
        return QStringLiteral("%1: decoded to malformed UTF-8").arg(decision.name);

    // With a 2-byte mark on a 10-byte page, all 10 bytes must come back if keepBom is set, and the
    // last 8 otherwise.
    const QByteArray expected = decision.keepBom ? page : body;
    for (const QVector<int> &encodeSizes :
         {QVector<int>{utf8.size()}, pieceSizes(utf8.size(), random)}) {
        QByteArray back;
        QString why;
        // The decision used here is the one the whole decode went through, so its euroByte goes to
        // the encoder too.
        if (!encodeBack(decision, utf8, encodeSizes, &back, &why))
            return QStringLiteral("%1: decoded, yet not encoded back (%2)").arg(decision.name, why);
        if (back != expected)
            return QStringLiteral("%1: «%2» came back as «%3»")
                .arg(decision.name, shown(expected), shown(back));
    }
    return QString();
}

// GB18030 straight, with € as one byte or not.
QString checkGb18030(const QByteArray &bytes)
{
    QTextCodec *codec = QTextCodec::codecForName("GB18030");
    for (bool euro : {false, true}) {
        QByteArray utf8;
        bool euroByte = false;
        // With a null pointer euroByte stays false. Otherwise the decoder reports through it, and
        // fromUtf8() needs the same value to restore the original bytes.
        if (!Gb18030::toUtf8(codec, bytes.constData(), bytes.size(), &utf8,
                             euro ? &euroByte : nullptr))
            continue;
        QByteArray back;
        if (!Gb18030::fromUtf8(codec, utf8.constData(), utf8.size(), &back, euroByte))
            return QStringLiteral("GB18030 decoded «%1», then refused it").arg(shown(bytes));
        if (back != bytes)
            return QStringLiteral("GB18030 «%1» came back as «%2»").arg(shown(bytes), shown(back));
    }
    // Any valid UTF-8 has a GB18030 form that reads back the same.
    const QByteArray utf8 = validUtf8(bytes);
    QByteArray gb;
    QByteArray again;
    // This runs even when the bytes were refused as GB18030 above, because it reads them as UTF-8
    // instead.
    if (!Gb18030::fromUtf8(codec, utf8.constData(), utf8.size(), &gb)
        || !Gb18030::toUtf8(codec, gb.constData(), gb.size(), &again) || again != utf8)
        return QStringLiteral("UTF-8 «%1» does not come back through GB18030").arg(shown(utf8));
    return QString();
}

} // namespace

// The first byte picks a charset to force on the rest (beside the one decide() finds) and
// the seed for piece sizes.
QString charset(const QByteArray &bytes)
{
    static const char *const kForced[]
        = {"GB18030",      "Big5",        "Shift_JIS",  "EUC-JP",   "EUC-KR",  "windows-1252",
           "windows-1251", "windows-874", "ISO-8859-7", "UTF-16LE", "UTF-16BE"};
    Input input(bytes);
    const quint8 choice = input.byte();
    const QByteArray page = input.rest();
    Random random(choice);

    QString failure = checkUtf8(page);
    if (!failure.isEmpty())
        return failure;

    Charset::Decision decision = Charset::decide(page.constData(), page.size());
    Charset::Decider decider;
    int at = 0;
    for (int n : pieceSizes(page.size(), random)) {
        decider.add(page.constData() + at, n);
        at += n;
    }
    // An empty page makes no add() call at all, and the decider must still agree with decide().
    if (!sameDecision(decider.decision(), decision))
        return QStringLiteral("in pieces the page is %1, whole %2")
            .arg(decider.decision().name, decision.name);
    if (decision.kind == Charset::Kind::Legacy) {
        failure = checkRoundTrip(decision, page, random);
        if (!failure.isEmpty())
            return failure;
    }

    // The byte that seeds the sizes also chooses here: 13 % 11 is 2, which forces Shift_JIS.
    const char *name = kForced[choice % (sizeof kForced / sizeof *kForced)];
    Charset::Decision forced;
    forced.kind = Charset::Kind::Legacy;
    forced.name = QString::fromLatin1(name);
    forced.codec = Charset::codecForCharset(forced.name);
    // Qt's own lookup is the fallback; a charset neither knows is skipped, not reported.
    if (!forced.codec)
        forced.codec = QTextCodec::codecForName(name);
    if (forced.codec) {
        failure = checkRoundTrip(forced, page, random);
        if (!failure.isEmpty())
            return failure;
    }
    return checkGb18030(page);
}

} // namespace FuzzProperty
