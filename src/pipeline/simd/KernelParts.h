#pragma once

// The pieces of the kernels, one file per instruction set, for the
// dispatcher (Dispatch.cpp) and for the wider kernels that end with the
// narrower ones' loops.

#include <cstddef>

#if defined(__x86_64__) && defined(__GNUC__)
#define GRABWELL_SIMD_X86 1
#endif

namespace Decode::Simd {

// Scalar.cpp: the yEnc calls take nothing, the byte-wise code does it all.
void yencRunScalar(const unsigned char*& s, const unsigned char* stop, char*& o);
std::size_t yencLineScalar(const unsigned char* s, std::size_t n, char*& o);
bool uuCheckScalar(const unsigned char* s);
void uuPackScalar(const unsigned char* s, char* o);

#ifdef __SSE2__
// Sse2.cpp
void yencRunSse2(const unsigned char*& s, const unsigned char* stop, char*& o);
std::size_t yencLineSse2(const unsigned char* s, std::size_t n, char*& o);
bool uuCheckSse2(const unsigned char* s);
#endif

#ifdef GRABWELL_SIMD_X86
// Ssse3.cpp
void uuPackSsse3(const unsigned char* s, char* o);
// Avx2.cpp
void yencRunAvx2(const unsigned char*& s, const unsigned char* stop, char*& o);
// Avx512.cpp
void yencRunAvx512(const unsigned char*& s, const unsigned char* stop, char*& o);
#endif

} // namespace Decode::Simd
