// A server reads its blocks out of the page before HTML means anything, so they are found here
// on the raw bytes, in every state of the tokenizer: inside a tag, a value, a script or a
// comment alike. PHP is lexed as far as its strings, comments and heredocs go, since a `?>`
// inside them does not end the block; ASP, JSP and ASP.NET end at the first `%>` whatever
// it sits in, as their servers do (a string there writes "%\>" or "%" & ">").
#include "serverblocks.h"

#include "text/vectors.h"

#include <QtAlgorithms>

#include <cstring>

#if QINGLAN_SSE2
#include <immintrin.h>
#endif

namespace Html {

namespace {

bool isIdentifierByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
           || uchar(c) >= 0x80;
}

const char *after(const char *p, const char *end, const char *word)
{
    const size_t size = std::strlen(word);
    const void *found = memmem(p, size_t(end - p), word, size);
    return found ? static_cast<const char *>(found) + size : end;
}

// p just after "<<<": the end of the heredoc or nowdoc, or nullptr if none starts here.
const char *heredocEnd(const char *p, const char *end)
{
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    const char quote = p < end && (*p == '"' || *p == '\'') ? *p : 0;
    if (quote)
        ++p;
    const char *name = p;
    if (p >= end || (*p >= '0' && *p <= '9'))
        return nullptr;
    while (p < end && isIdentifierByte(*p))
        ++p;
    const qsizetype size = p - name;
    if (size == 0 || (quote && (p >= end || *p++ != quote)))
        return nullptr;
    if (p < end && *p == '\r')
        ++p;
    if (p >= end || *p != '\n')
        return nullptr;
    // The closing name begins a line, indented or not, and is not the start of a longer name.
    while (p < end) {
        ++p; // past the line's '\n'
        while (p < end && (*p == ' ' || *p == '\t'))
            ++p;
        if (end - p >= size && std::memcmp(p, name, size_t(size)) == 0
            && (end - p == size || !isIdentifierByte(p[size])))
            return p + size;
        const void *line = std::memchr(p, '\n', size_t(end - p));
        p = line ? static_cast<const char *>(line) : end;
    }
    return end;
}

// p just after "<?php" or "<?=": the end of the block, just after its "?>".
const char *phpEnd(const char *p, const char *end)
{
    while (p < end) {
        const char c = *p;
        if (c == '?' && p + 1 < end && p[1] == '>')
            return p + 2;
        if (c == '\'' || c == '"' || c == '`') {
            for (++p; p < end && *p != c; ++p)
                if (*p == '\\')
                    ++p;
            p = p < end ? p + 1 : end;
        } else if (c == '/' && p + 1 < end && p[1] == '*') {
            p = after(p + 2, end, "*/");
        } else if ((c == '/' && p + 1 < end && p[1] == '/')
                   || (c == '#' && !(p + 1 < end && p[1] == '['))) {
            // A line comment ends at the line's end, or at a "?>" that ends the block as well.
            for (; p < end && *p != '\n'; ++p)
                if (*p == '?' && p + 1 < end && p[1] == '>')
                    return p + 2;
        } else if (c == '<' && end - p >= 3 && p[1] == '<' && p[2] == '<') {
            const char *close = heredocEnd(p + 3, end);
            p = close ? close : p + 3;
        } else {
            ++p;
        }
    }
    return end;
}

// p at a '<': the end of the server block that starts there, or nullptr.
const char *blockEnd(const char *p, const char *end)
{
    const qsizetype left = end - p;
    if (left < 2)
        return nullptr;
    if (p[1] == '%') {
        if (left >= 4 && p[2] == '-' && p[3] == '-')
            return after(p + 4, end, "--%>");
        return after(p + 2, end, "%>");
    }
    if (p[1] == '?') {
        if (left >= 3 && p[2] == '=')
            return phpEnd(p + 3, end);
        if (left >= 5 && (p[2] | 0x20) == 'p' && (p[3] | 0x20) == 'h' && (p[4] | 0x20) == 'p'
            && (left == 5 || p[5] == ' ' || p[5] == '\t' || p[5] == '\n' || p[5] == '\r'))
            return phpEnd(p + 5, end);
        return nullptr;
    }
    if (left >= 5 && p[1] == '!' && p[2] == '-' && p[3] == '-' && p[4] == '#')
        return after(p + 5, end, "-->");
    return nullptr;
}

// The first '<' from p on followed by '?', '%' or '!', where a block may start, or end. Most
// pages have none: the search over the whole page must cost next to nothing beside the
// tokenizer, so it goes a vector at a time.
const char *portableCandidate(const char *p, const char *end)
{
    while (p < end) {
        const void *found = std::memchr(p, '<', size_t(end - p));
        if (!found)
            return end;
        p = static_cast<const char *>(found);
        if (p + 1 < end && (p[1] == '?' || p[1] == '%' || p[1] == '!'))
            return p;
        ++p;
    }
    return end;
}

#if QINGLAN_SSE2
const char *sse2Candidate(const char *p, const char *end)
{
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i question = _mm_set1_epi8('?');
    const __m128i percent = _mm_set1_epi8('%');
    const __m128i bang = _mm_set1_epi8('!');
    for (; end - p > 16; p += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1));
        const __m128i next
            = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, question), _mm_cmpeq_epi8(b, percent)),
                           _mm_cmpeq_epi8(b, bang));
        const int mask = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, lt), next));
        if (mask)
            return p + qCountTrailingZeroBits(uint(mask));
    }
    return portableCandidate(p, end);
}
#endif

#if QINGLAN_AVX2
// Where a '<' stands before '?', '%' or '!' ('!' | 4 is '%').
QINGLAN_TARGET_AVX2 inline __m256i avx2Candidates(const char *p)
{
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 1));
    const __m256i next = _mm256_or_si256(
        _mm256_cmpeq_epi8(_mm256_or_si256(b, _mm256_set1_epi8(4)), _mm256_set1_epi8('%')),
        _mm256_cmpeq_epi8(b, _mm256_set1_epi8('?')));
    return _mm256_and_si256(_mm256_cmpeq_epi8(a, _mm256_set1_epi8('<')), next);
}

QINGLAN_TARGET_AVX2 const char *avx2Candidate(const char *p, const char *end)
{
    for (; end - p > 64; p += 64) {
        const __m256i low = avx2Candidates(p);
        const __m256i high = avx2Candidates(p + 32);
        if (_mm256_testz_si256(_mm256_or_si256(low, high), _mm256_or_si256(low, high)))
            continue;
        const quint64 mask = quint64(uint(_mm256_movemask_epi8(low)))
                             | quint64(uint(_mm256_movemask_epi8(high))) << 32;
        return p + qCountTrailingZeroBits(mask);
    }
    for (; end - p > 32; p += 32) {
        const uint mask = uint(_mm256_movemask_epi8(avx2Candidates(p)));
        if (mask)
            return p + qCountTrailingZeroBits(mask);
    }
    return portableCandidate(p, end);
}
#endif

using Candidate = const char *(*)(const char *, const char *);

Candidate candidateFor(Replace::Vectors vectors)
{
    switch (Replace::resolve(vectors)) {
#if QINGLAN_AVX2
    case Replace::Vectors::Avx2:
        return avx2Candidate;
#endif
#if QINGLAN_SSE2
    case Replace::Vectors::Sse2:
        return sse2Candidate;
#endif
    default:
        return portableCandidate;
    }
}

} // namespace

void serverBlocks(const char *data, qsizetype size, std::vector<ServerBlock> *out,
                  Replace::Vectors vectors)
{
    const Candidate candidate = candidateFor(vectors);
    const char *const end = data + size;
    const char *p = data;
    while (p < end) {
        p = candidate(p, end);
        if (p == end)
            break;
        const char *close = blockEnd(p, end);
        if (!close) {
            ++p;
            continue;
        }
        out->push_back(ServerBlock{p - data, close - data});
        p = close;
    }
}

bool serverBlockStarts(const char *data, qsizetype size, qsizetype from, qsizetype to)
{
    static const Candidate candidate = candidateFor(Replace::Vectors::Best);
    const char *const end = data + size;
    // One byte more, so that a '<' just before to is looked at with the byte after it.
    const char *const stop = data + qMin(size, to + 1);
    for (const char *p = data + from; p < stop; ++p) {
        p = candidate(p, stop);
        if (p < stop && p < data + to && blockEnd(p, end))
            return true;
    }
    return false;
}

} // namespace Html
