#pragma once

// The pieces of the kernels, one file per instruction set, for the
// dispatcher (Dispatch.cpp) and for the wider kernels that end with the
// narrower ones' loops.

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#define GRABWELL_SIMD_X86 1
#endif

namespace Decode::Simd {

// Of a block of yEnc data, one bit a byte (Mask is 32 or 64 bits): the bytes
// where the vector code must stop and leave the rest to the byte-wise code,
// since what they mean depends on bytes it does not look at: an escape that
// is the block's last byte or is followed by another escape (which is then
// the escaped byte), and a line end that may start a control line (an
// escape after it, or the block's end). eq and lf mark the escapes and LFs.
template <typename Mask> constexpr Mask yencStops(Mask eq, Mask lf) {
    constexpr Mask last = Mask(1) << (sizeof(Mask) * 8 - 1);
    return (eq & last) | (eq & (eq >> 1)) | (lf & last) | (lf & (eq >> 1));
}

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
