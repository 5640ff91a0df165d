// Keyword search: the C library's memchr for one byte; for longer keywords a vector filter
// on the keyword's first and last byte, which stays fast where the first byte is common in
// markup and memmem's shift tables gain little. Matches come out in batches, so text with a
// match on every line does not pay for a fresh start of the scan after each one.
#include "text/search.h"

#include <QtAlgorithms>

#include <algorithm>
#include <cstring>
#include <functional>

#include "text/vectors.h"

#ifdef QINGLAN_SSE2
#include <emmintrin.h>
#endif
#ifdef QINGLAN_AVX2
#include <immintrin.h>
#endif

namespace Replace {

namespace {

// Where a scan stands: the next start it may report, and the matches it has reported.
struct Scan
{
    const char *hay;
    const char *needle;
    qsizetype len;
    qsizetype *hits;
    int most;
    int count = 0;

    // Whether the keyword is at a start whose first and last byte are known to match.
    bool middleMatches(qsizetype at) const
    {
        for (qsizetype k = 1; k + 1 < len; ++k) {
            if (hay[at + k] != needle[k])
                return false;
        }
        return true;
    }
    // Records a match; true when the batch is full.
    bool hit(qsizetype at)
    {
        hits[count++] = at;
        return count == most;
    }
};

// Starts from i to last whose first and last bytes are in mask (bit b for start i + b,
// width bits) go through one by one; matches skip the starts they cover. Gives the next
// start to look at, or -1 with a full batch.
template<typename Mask>
inline qsizetype takeCandidates(Scan &scan, qsizetype i, Mask mask, int width)
{
    while (mask) {
        const qsizetype at = i + qCountTrailingZeroBits(mask);
        if (!scan.middleMatches(at)) {
            mask &= mask - 1;
            continue;
        }
        const qsizetype next = at + scan.len;
        if (scan.hit(at))
            return -1;
        if (next - i >= width)
            return next;
        mask &= ~Mask(0) << (next - i);
    }
    return i + width;
}

#ifdef QINGLAN_AVX2
QINGLAN_TARGET_AVX2 qsizetype scanAvx2(Scan &scan, qsizetype i, qsizetype last)
{
    const __m256i first = _mm256_set1_epi8(scan.needle[0]);
    const __m256i final = _mm256_set1_epi8(scan.needle[scan.len - 1]);
    const char *const hay = scan.hay;
    const qsizetype shift = scan.len - 1;
    auto candidates = [&](const char *at) QINGLAN_TARGET_AVX2 {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + shift));
        return _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, final));
    };
    while (i + 63 <= last) {
        const __m256i low = candidates(hay + i);
        const __m256i high = candidates(hay + i + 32);
        const __m256i any = _mm256_or_si256(low, high);
        if (_mm256_testz_si256(any, any)) {
            i += 64;
            continue;
        }
        const quint64 mask
            = uint(_mm256_movemask_epi8(low)) | quint64(uint(_mm256_movemask_epi8(high))) << 32;
        i = takeCandidates(scan, i, mask, 64);
        if (i < 0)
            return -1;
    }
    return i;
}
#endif

#ifdef QINGLAN_SSE2
qsizetype scanSse2(Scan &scan, qsizetype i, qsizetype last)
{
    const __m128i first = _mm_set1_epi8(scan.needle[0]);
    const __m128i final = _mm_set1_epi8(scan.needle[scan.len - 1]);
    const qsizetype shift = scan.len - 1;
    while (i + 15 <= last) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(scan.hay + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(scan.hay + i + shift));
        const uint mask = uint(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, final))));
        if (!mask) {
            i += 16;
            continue;
        }
        i = takeCandidates(scan, i, mask, 16);
        if (i < 0)
            return -1;
    }
    return i;
}
#endif

qsizetype findPortable(const char *hay, qsizetype size, qsizetype from, const char *needle,
                       qsizetype len)
{
    if (size - from < len)
        return -1;
    if (len == 1) {
        const void *hit = std::memchr(hay + from, needle[0], size_t(size - from));
        return hit ? static_cast<const char *>(hit) - hay : -1;
    }
#if defined(__GLIBC__) || defined(__APPLE__) || defined(__FreeBSD__)
    const void *hit = memmem(hay + from, size_t(size - from), needle, size_t(len));
    return hit ? static_cast<const char *>(hit) - hay : -1;
#else
    const char *const end = hay + size;
    const char *hit
        = std::search(hay + from, end, std::boyer_moore_horspool_searcher(needle, needle + len));
    return hit == end ? -1 : hit - hay;
#endif
}

} // namespace

Finder::Finder(const QByteArray &needle, Vectors vectors)
    : key(needle)
    , path(resolve(vectors))
{
    Q_ASSERT(!key.isEmpty());
}

qsizetype Finder::find(const char *hay, qsizetype size, qsizetype from) const
{
    qsizetype at = -1;
    return findAll(hay, size, from, &at, 1) == 1 ? at : -1;
}

int Finder::findAll(const char *hay, qsizetype size, qsizetype from, qsizetype *hits,
                    int most) const
{
    const qsizetype len = key.size();
    const char *const needle = key.constData();
    if (len == 1 || path == Vectors::Portable) {
        int count = 0;
        while (count < most) {
            const qsizetype at = findPortable(hay, size, from, needle, len);
            if (at < 0)
                break;
            hits[count++] = at;
            from = at + len;
        }
        return count;
    }
    Scan scan{hay, needle, len, hits, most};
    const qsizetype last = size - len; // last possible start
    qsizetype i = from;
#ifdef QINGLAN_AVX2
    if (path == Vectors::Avx2 && i >= 0)
        i = scanAvx2(scan, i, last);
#endif
#ifdef QINGLAN_SSE2
    if (i >= 0)
        i = scanSse2(scan, i, last);
#endif
    // The few starts the vector loops leave.
    for (; i >= 0 && i <= last; ++i) {
        if (hay[i] == needle[0] && hay[i + len - 1] == needle[len - 1] && scan.middleMatches(i)) {
            if (scan.hit(i))
                break;
            i += len - 1;
        }
    }
    return scan.count;
}

} // namespace Replace
