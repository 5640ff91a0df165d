// Which vector path a scan takes on this processor.
#include "text/vectors.h"

namespace Replace {

Vectors resolve(Vectors wanted)
{
    if (wanted == Vectors::Portable)
        return wanted;
#if defined(__SSE2__) || defined(_M_X64)
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && wanted != Vectors::Sse2)
        return Vectors::Avx2;
#endif
    return Vectors::Sse2;
#else
    return Vectors::Portable;
#endif
}

} // namespace Replace
