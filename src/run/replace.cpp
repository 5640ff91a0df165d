// The start button's worker, its text work: checks, line ends and the pairs, on bytes or
// through QString.
#include "replace.h"

#include <QTextCodec>
#include <QtAlgorithms>

#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define QINGLAN_SSE2 1
#endif
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define QINGLAN_AVX2 1
#define QINGLAN_TARGET_AVX2 __attribute__((target("avx2")))
#endif

namespace Replace {

namespace {

const int kUtf8Mib = 106;
// The largest content a QByteArray can hold, with room for its header.
const qsizetype kMaxBytes = std::numeric_limits<int>::max() - 64;

std::atomic<bool> wideVectorsWanted{true};

bool wideVectors()
{
#ifdef QINGLAN_AVX2
    static const bool available = __builtin_cpu_supports("avx2");
    return available && wideVectorsWanted.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

#ifdef QINGLAN_AVX2
// From start i on, 64 candidate starts at a time, finds the first block in which some start
// has the keyword's first byte and, len - 1 further on, its last byte. Returns that block's
// start with its candidates in *mask, or the first start it did not look at with *mask 0.
// Kept apart from the comparisons that follow, so its loop runs in registers only.
QINGLAN_TARGET_AVX2 Q_NEVER_INLINE qsizetype nextCandidatesAvx2(const char *hay, qsizetype last,
                                                                qsizetype i, char firstByte,
                                                                char lastByte, qsizetype len,
                                                                quint64 *mask)
{
    const __m256i first = _mm256_set1_epi8(firstByte);
    const __m256i final = _mm256_set1_epi8(lastByte);
    auto candidates = [&](const char *at) QINGLAN_TARGET_AVX2 {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + len - 1));
        return _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, final));
    };
    for (; i + 63 <= last; i += 64) {
        const __m256i low = candidates(hay + i);
        const __m256i high = candidates(hay + i + 32);
        const __m256i any = _mm256_or_si256(low, high);
        if (!_mm256_testz_si256(any, any)) {
            *mask
                = uint(_mm256_movemask_epi8(low)) | quint64(uint(_mm256_movemask_epi8(high))) << 32;
            return i;
        }
    }
    *mask = 0;
    return i;
}

// The first occurrence at or after from among the starts the wide loop covers; -1 with
// *resume set where the narrower loops take over.
qsizetype findAvx2(const char *hay, qsizetype last, qsizetype from, const char *needle,
                   qsizetype len, qsizetype *resume)
{
    qsizetype i = from;
    for (;;) {
        quint64 mask;
        i = nextCandidatesAvx2(hay, last, i, needle[0], needle[len - 1], len, &mask);
        if (!mask)
            break;
        do {
            const qsizetype at = i + qCountTrailingZeroBits(mask);
            if (std::memcmp(hay + at + 1, needle + 1, size_t(len - 2)) == 0)
                return at;
            mask &= mask - 1;
        } while (mask);
        i += 64;
    }
    *resume = i;
    return -1;
}
#endif

// First occurrence of needle (len >= 1) in hay at or after from, or -1.
qsizetype find(const char *hay, qsizetype size, qsizetype from, const char *needle, qsizetype len)
{
    if (size - from < len)
        return -1;
    if (len == 1) {
        const void *hit = std::memchr(hay + from, needle[0], size_t(size - from));
        return hit ? static_cast<const char *>(hit) - hay : -1;
    }
    const qsizetype last = size - len; // last possible start
    qsizetype i = from;
#ifdef QINGLAN_AVX2
    if (wideVectors()) {
        const qsizetype at = findAvx2(hay, last, i, needle, len, &i);
        if (at >= 0)
            return at;
    }
#endif
#ifdef QINGLAN_SSE2
    const __m128i first = _mm_set1_epi8(needle[0]);
    const __m128i lastByte = _mm_set1_epi8(needle[len - 1]);
    for (; i + 15 <= last; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(hay + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(hay + i + len - 1));
        uint mask = uint(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, lastByte))));
        while (mask) {
            const qsizetype at = i + qCountTrailingZeroBits(mask);
            if (std::memcmp(hay + at + 1, needle + 1, size_t(len - 2)) == 0)
                return at;
            mask &= mask - 1;
        }
    }
#endif
    for (; i <= last; ++i) {
        const void *hit = std::memchr(hay + i, needle[0], size_t(last - i + 1));
        if (!hit)
            return -1;
        i = static_cast<const char *>(hit) - hay;
        if (std::memcmp(hay + i + 1, needle + 1, size_t(len - 1)) == 0)
            return i;
    }
    return -1;
}

bool isValidUtf8Portable(const uchar *p, const uchar *const end)
{
    while (p < end) {
        if (*p < 0x80) {
            // Markup is mostly ASCII: pass over it eight bytes at a time.
            while (end - p >= 8) {
                quint64 word;
                std::memcpy(&word, p, sizeof word);
                if (word & Q_UINT64_C(0x8080808080808080))
                    break;
                p += 8;
            }
            while (p < end && *p < 0x80)
                ++p;
            continue;
        }
        const uchar lead = *p;
        if (lead < 0xC2 || lead > 0xF4)
            return false;
        if (lead < 0xE0) {
            if (end - p < 2 || (p[1] & 0xC0) != 0x80)
                return false;
            p += 2;
            continue;
        }
        // The second byte's range rules out overlong forms, surrogates and code points past
        // U+10FFFF.
        uchar low = 0x80;
        uchar high = 0xBF;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
        else if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
        const qsizetype length = lead < 0xF0 ? 3 : 4;
        if (end - p < length || p[1] < low || p[1] > high || (p[2] & 0xC0) != 0x80
            || (length == 4 && (p[3] & 0xC0) != 0x80))
            return false;
        p += length;
    }
    return true;
}

#ifdef QINGLAN_AVX2
// UTF-8 checked 32 bytes at a time by table look-ups on pairs of neighbouring bytes, after
// Keiser and Lemire, "Validating UTF-8 in less than one instruction per byte" (2021).
namespace Avx2Utf8 {

enum : uchar {
    TooShort = 1 << 0, // lead byte not followed by a continuation
    TooLong = 1 << 1,  // continuation after ASCII
    Overlong3 = 1 << 2,
    TooLarge = 1 << 3,
    Surrogate = 1 << 4,
    Overlong2 = 1 << 5,
    TooLarge1000 = 1 << 6,
    Overlong4 = 1 << 6,
    TwoConts = 1 << 7, // a continuation after a continuation, unless a lead asked for it
    Carry = TooShort | TooLong | TwoConts,
};

QINGLAN_TARGET_AVX2 inline __m256i table(const uchar (&t)[16])
{
    const __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t));
    return _mm256_broadcastsi128_si256(half);
}

QINGLAN_TARGET_AVX2 inline __m256i highNibbles(__m256i v)
{
    return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

// The block as seen N bytes earlier: the last N bytes of prev, then the start of input.
template<int N>
QINGLAN_TARGET_AVX2 inline __m256i earlier(__m256i input, __m256i prev)
{
    return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(prev, input, 0x21), 16 - N);
}

QINGLAN_TARGET_AVX2 bool isValid(const char *data, qsizetype size)
{
    // Indexed by the high nibble of the first byte of a pair, the low nibble of the first,
    // and the high nibble of the second; a fault shows where all three share a bit.
    // clang-format off
    static const uchar firstHigh[16] = {
        TooLong, TooLong, TooLong, TooLong, TooLong, TooLong, TooLong, TooLong, // ASCII
        TwoConts, TwoConts, TwoConts, TwoConts,                                 // continuation
        TooShort | Overlong2,                                                   // C0..CF
        TooShort,                                                               // D0..DF
        TooShort | Overlong3 | Surrogate,                                       // E0..EF
        TooShort | TooLarge | TooLarge1000 | Overlong4,                         // F0..FF
    };
    static const uchar firstLow[16] = {
        Carry | Overlong3 | Overlong2 | Overlong4, // _0
        Carry | Overlong2,                         // _1
        Carry, Carry,                              // _2 _3
        Carry | TooLarge,                          // _4
        Carry | TooLarge | TooLarge1000,           // _5
        Carry | TooLarge | TooLarge1000, Carry | TooLarge | TooLarge1000,
        Carry | TooLarge | TooLarge1000, Carry | TooLarge | TooLarge1000,
        Carry | TooLarge | TooLarge1000, Carry | TooLarge | TooLarge1000,
        Carry | TooLarge | TooLarge1000,
        Carry | TooLarge | TooLarge1000 | Surrogate, // _D
        Carry | TooLarge | TooLarge1000, Carry | TooLarge | TooLarge1000,
    };
    static const uchar secondHigh[16] = {
        TooShort, TooShort, TooShort, TooShort, TooShort, TooShort, TooShort, TooShort, // ASCII
        TooLong | Overlong2 | TwoConts | Overlong3 | TooLarge1000 | Overlong4,          // 80..8F
        TooLong | Overlong2 | TwoConts | Overlong3 | TooLarge,                          // 90..9F
        TooLong | Overlong2 | TwoConts | Surrogate | TooLarge,                          // A0..AF
        TooLong | Overlong2 | TwoConts | Surrogate | TooLarge,                          // B0..BF
        TooShort, TooShort, TooShort, TooShort,                                         // leads
    };
    // clang-format on
    const __m256i firstHighTable = table(firstHigh);
    const __m256i firstLowTable = table(firstLow);
    const __m256i secondHighTable = table(secondHigh);
    const __m256i lowNibble = _mm256_set1_epi8(0x0F);
    // A block ending in these needs the next one to finish its last character.
    const __m256i incompleteBelow = _mm256_setr_epi8(
        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
        -1, -1, -1, -1, -1, -1, char(0xF0 - 1), char(0xE0 - 1), char(0xC0 - 1));

    __m256i error = _mm256_setzero_si256();
    __m256i prev = _mm256_setzero_si256();
    __m256i prevIncomplete = _mm256_setzero_si256();
    auto check = [&](__m256i input) QINGLAN_TARGET_AVX2 {
        if (_mm256_movemask_epi8(input) == 0) {
            error = _mm256_or_si256(error, prevIncomplete);
            prevIncomplete = _mm256_setzero_si256();
            prev = input;
            return;
        }
        const __m256i prev1 = earlier<1>(input, prev);
        const __m256i special = _mm256_and_si256(
            _mm256_and_si256(
                _mm256_shuffle_epi8(firstHighTable, highNibbles(prev1)),
                _mm256_shuffle_epi8(firstLowTable, _mm256_and_si256(prev1, lowNibble))),
            _mm256_shuffle_epi8(secondHighTable, highNibbles(input)));
        // Third and fourth bytes of a character are the continuations a lead asked for.
        const __m256i third
            = _mm256_subs_epu8(earlier<2>(input, prev), _mm256_set1_epi8(char(0xE0 - 0x80)));
        const __m256i fourth
            = _mm256_subs_epu8(earlier<3>(input, prev), _mm256_set1_epi8(char(0xF0 - 0x80)));
        const __m256i wanted
            = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(char(0x80)));
        error = _mm256_or_si256(error, _mm256_xor_si256(wanted, special));
        prevIncomplete = _mm256_subs_epu8(input, incompleteBelow);
        prev = input;
    };

    qsizetype i = 0;
    for (; i + 32 <= size; i += 32)
        check(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + i)));
    if (i < size) {
        // Zero padding is ASCII: a character cut short by the end shows as one.
        char padded[32] = {};
        std::memcpy(padded, data + i, size_t(size - i));
        check(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(padded)));
    }
    error = _mm256_or_si256(error, prevIncomplete);
    return _mm256_testz_si256(error, error);
}

} // namespace Avx2Utf8
#endif

} // namespace

bool isValidUtf8(const char *data, qsizetype size)
{
#ifdef QINGLAN_AVX2
    if (wideVectors())
        return Avx2Utf8::isValid(data, size);
#endif
    const auto *p = reinterpret_cast<const uchar *>(data);
    return isValidUtf8Portable(p, p + size);
}

void setWideVectorsEnabled(bool enabled)
{
    wideVectorsWanted.store(enabled, std::memory_order_relaxed);
}

bool isWellFormed(const QString &text)
{
    const QChar *p = text.constData();
    const QChar *const end = p + text.size();
    for (; p < end; ++p) {
        if (!p->isSurrogate())
            continue;
        if (p->isLowSurrogate() || p + 1 == end || !p[1].isLowSurrogate())
            return false;
        ++p;
    }
    return true;
}

void normaliseLineEnds(QByteArray &bytes)
{
    const qsizetype size = bytes.size();
    qsizetype read = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    const auto nextCrLf = [&](const char *data, qsizetype from) -> qsizetype {
        while (from < size) {
            const void *hit = std::memchr(data + from, '\r', size_t(size - from));
            if (!hit)
                return -1;
            const qsizetype cr = static_cast<const char *>(hit) - data;
            if (cr + 1 < size && data[cr + 1] == '\n')
                return cr;
            from = cr + 1;
        }
        return -1;
    };
    qsizetype cr = nextCrLf(bytes.constData(), read);
    if (read == 0 && cr < 0)
        return;

    char *data = bytes.data();
    qsizetype write = 0;
    for (; cr >= 0; cr = nextCrLf(data, read)) {
        std::memmove(data + write, data + read, size_t(cr - read));
        write += cr - read;
        read = cr + 1; // the LF opens the next piece
    }
    std::memmove(data + write, data + read, size_t(size - read));
    bytes.resize(int(write + size - read));
}

Text::Text(QByteArray bytes)
    : base(std::move(bytes))
{
    if (!base.isEmpty())
        parts.push_back({base.constData(), base.size()});
}

qsizetype Text::size() const
{
    qsizetype total = 0;
    for (const Piece &piece : parts)
        total += piece.size;
    return total;
}

QByteArray Text::toByteArray() const
{
    const qsizetype total = size();
    if (total > kMaxBytes)
        throw std::bad_alloc();
    QByteArray joined(int(total), Qt::Uninitialized);
    char *out = joined.data();
    for (const Piece &piece : parts) {
        std::memcpy(out, piece.data, size_t(piece.size));
        out += piece.size;
    }
    return joined;
}

namespace {

enum class Match {
    No,
    Yes,
    NeedMore,
};

// One pair, applied as its input streams past in pieces: of each piece it passes on only
// what it has decided, and keeps back a start that the text still to come may complete.
struct Stage
{
    QByteArray key;
    QByteArray with;
    bool carried; // whether any encoding can carry the replacement
    bool found = false;
    std::vector<Text::Piece> pending;

    // Whether the key starts at pending[piece] + offset, where that may run on into the
    // following pieces; on a match, where it ends.
    Match matchesAt(size_t piece, qsizetype offset, size_t *endPiece, qsizetype *endOffset) const
    {
        qsizetype matched = 0;
        while (matched < key.size()) {
            if (offset == pending[piece].size) {
                if (++piece == pending.size())
                    return Match::NeedMore;
                offset = 0;
            }
            const Text::Piece &at = pending[piece];
            const qsizetype n = qMin(key.size() - matched, at.size - offset);
            if (std::memcmp(at.data + offset, key.constData() + matched, size_t(n)) != 0)
                return Match::No;
            matched += n;
            offset += n;
        }
        *endPiece = piece;
        *endOffset = offset;
        return Match::Yes;
    }

    // Takes the next pieces of input and appends what is decided to *out. With last, the
    // input is complete and everything is decided.
    void feed(const std::vector<Text::Piece> &in, bool last, std::vector<Text::Piece> *out)
    {
        pending.insert(pending.end(), in.begin(), in.end());
        const qsizetype length = key.size();
        auto pass = [out](const char *data, qsizetype size) {
            if (size > 0)
                out->push_back({data, size});
        };
        size_t i = 0;
        qsizetype from = 0;
        while (i < pending.size()) {
            const Text::Piece piece = pending[i];
            qsizetype at = find(piece.data, piece.size, from, key.constData(), length);
            size_t endPiece = i;
            qsizetype endOffset = at + length;
            // Matches wholly inside the piece come first; then those that start near its
            // end and run on into the pieces after it.
            for (qsizetype start = qMax(from, piece.size - length + 1);
                 at < 0 && start < piece.size; ++start) {
                if (piece.data[start] != key.at(0))
                    continue;
                const Match match = matchesAt(i, start, &endPiece, &endOffset);
                if (match == Match::Yes) {
                    at = start;
                } else if (match == Match::NeedMore && !last) {
                    pass(piece.data + from, start - from);
                    pending.erase(pending.begin(), pending.begin() + ptrdiff_t(i));
                    pending.front() = {piece.data + start, piece.size - start};
                    return;
                }
            }
            if (at < 0) {
                pass(piece.data + from, piece.size - from);
                ++i;
                from = 0;
                continue;
            }
            found = true;
            pass(piece.data + from, at - from);
            pass(with.constData(), with.size());
            i = endPiece;
            from = endOffset;
        }
        pending.clear();
    }
};

} // namespace

bool Text::replace(const PairList &pairs, qsizetype chunkBytes)
{
    Q_ASSERT(chunkBytes > 0);
    std::vector<Stage> stages;
    stages.reserve(size_t(pairs.size()));
    for (const auto &pair : pairs) {
        // Half a surrogate pair cannot occur in text decoded from valid UTF-8.
        if (!pair.first.isEmpty() && isWellFormed(pair.first))
            stages.push_back(Stage{
                pair.first.toUtf8(), pair.second.toUtf8(), isWellFormed(pair.second), false, {}});
    }
    if (stages.empty() || parts.empty())
        return true;

    // Pieces cost sixteen bytes each: past one for every 64 bytes of text a joined copy is
    // smaller, so keywords found everywhere have the text joined as it comes out.
    const qsizetype before = size();
    const size_t maxPieces = qMax<size_t>(4096, size_t(before / 64));
    std::vector<Piece> result;
    QByteArray joined;
    bool joining = false;
    auto take = [&](const std::vector<Piece> &pieces) {
        if (!joining && result.size() + pieces.size() > maxPieces) {
            joining = true;
            joined.reserve(int(qMin(before, kMaxBytes)));
            for (const Piece &piece : result)
                joined.append(piece.data, int(piece.size));
            result.clear();
        }
        if (!joining) {
            result.insert(result.end(), pieces.begin(), pieces.end());
            return;
        }
        for (const Piece &piece : pieces) {
            if (piece.size > kMaxBytes - joined.size())
                throw std::bad_alloc();
            joined.append(piece.data, int(piece.size));
        }
    };

    // The text goes through every pair a chunk at a time, so each chunk is searched by all
    // pairs while it is still in the processor's cache.
    std::vector<Piece> chunk;
    std::vector<Piece> next;
    qsizetype chunkSize = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        Piece rest = parts[i];
        while (rest.size > 0) {
            const qsizetype n = qMin(rest.size, chunkBytes - chunkSize);
            chunk.push_back({rest.data, n});
            chunkSize += n;
            rest = {rest.data + n, rest.size - n};
            const bool last = rest.size == 0 && i + 1 == parts.size();
            if (chunkSize < chunkBytes && !last)
                continue;
            for (Stage &stage : stages) {
                next.clear();
                stage.feed(chunk, last, &next);
                chunk.swap(next);
            }
            take(chunk);
            chunk.clear();
            chunkSize = 0;
        }
    }

    bool carried = true;
    for (Stage &stage : stages) {
        carried = carried && (stage.carried || !stage.found);
        if (stage.found && !joining)
            held.push_back(std::move(stage.with)); // the new pieces point at these bytes
    }
    if (joining)
        *this = Text(std::move(joined));
    else
        parts.swap(result);
    return carried;
}

bool replaceAsText(QByteArray &text, const PairList &pairs, QTextCodec *codec)
{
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

Verdict rewrite(QByteArray bytes, const PairList &pairs, QTextCodec *codec, Text *result)
{
    if (!isValidUtf8(bytes.constData(), bytes.size()))
        return Verdict::NotUtf8;
    if (std::memchr(bytes.constData(), '\0', size_t(bytes.size())))
        return Verdict::ContainsNul;
    normaliseLineEnds(bytes);
    // In UTF-8 a valid keyword can only match at character boundaries of valid text, so
    // the bytes give the same result as decoding, replacing and encoding, many times faster.
    if (codec->mibEnum() == kUtf8Mib) {
        *result = Text(std::move(bytes));
        return result->replace(pairs) ? Verdict::Ok : Verdict::NotEncodable;
    }
    if (!replaceAsText(bytes, pairs, codec))
        return Verdict::NotEncodable;
    *result = Text(std::move(bytes));
    return Verdict::Ok;
}

} // namespace Replace
