// UTF-8 checks: whether a document's bytes are text this program may rewrite, and whether a
// keyword or replacement can be written as UTF-8 at all.
#include "text/utf8.h"

#include <cstring>

#include "text/vectors.h"

#ifdef QINGLAN_AVX2
#include <immintrin.h>
#endif

namespace Replace {

namespace {

bool isValidUtf8Portable(const uchar *p, const uchar *const end)
{
    while (p < end) {
        if (*p < 0x80) {
            p += asciiRun(p, end);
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

bool isValidUtf8(const char *data, qsizetype size, Vectors vectors)
{
#ifdef QINGLAN_AVX2
    if (resolve(vectors) == Vectors::Avx2)
        return Avx2Utf8::isValid(data, size);
#else
    Q_UNUSED(vectors)
#endif
    const auto *p = reinterpret_cast<const uchar *>(data);
    return isValidUtf8Portable(p, p + size);
}

bool isValidUtf8(const char *data, qsizetype size)
{
    return isValidUtf8(data, size, Vectors::Best);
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

} // namespace Replace
