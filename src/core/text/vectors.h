// Which of the processor's vector instructions the text scans may use. Tests and benchmarks
// pick one to check and time each path; the program always asks for the widest there is.
#pragma once

// Which vector paths this build has; the processor is asked at run time (resolve).
#if defined(__SSE2__) || defined(_M_X64)
#define QINGLAN_SSE2 1
#endif
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define QINGLAN_AVX2 1
#define QINGLAN_TARGET_AVX2 __attribute__((target("avx2")))
#endif

namespace Replace {

enum class Vectors {
    Best,     // whichever of the two below the processor runs
    Avx2,     // 32 bytes at a time; falls back to Sse2 where the processor lacks it
    Sse2,     // 16 bytes at a time; falls back to Portable where the build lacks it
    Portable, // the C library's memchr and memmem, and plain C++
};

// The path a request comes to on this machine: never Best.
Vectors resolve(Vectors wanted);

} // namespace Replace
