#include "pipeline/simd/KernelParts.h"

#ifdef GRABWELL_SIMD_X86
#include <immintrin.h>

#include <initializer_list>

namespace Decode::Simd {

// The 60 characters of a full uuencode line (checked) to its 45 bytes, 16
// characters to 12 bytes at a time: each character less 32, kept to six bits,
// four of them joined into 24 bits and the three bytes put in order. Stores
// 4 bytes beyond the 45.
__attribute__((target("ssse3"))) void uuPackSsse3(const unsigned char* s, char* o) {
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i six = _mm_set1_epi8(0x3F);
    const __m128i pairs = _mm_set1_epi32(0x01400140); // a * 64 + b, c * 64 + d
    const __m128i quads = _mm_set1_epi32(0x00011000); // ab * 4096 + cd
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    for (int at : {0, 16, 32, 44}) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
        v = _mm_and_si128(_mm_sub_epi8(v, space), six);
        v = _mm_madd_epi16(_mm_maddubs_epi16(v, pairs), quads);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + at / 4 * 3), _mm_shuffle_epi8(v, order));
    }
}

} // namespace Decode::Simd

#endif
