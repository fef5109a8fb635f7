#include "pipeline/simd/KernelParts.h"

#ifdef __SSE2__
#include <emmintrin.h>

#include <initializer_list>

namespace Decode::Simd {

// Sixteen bytes at a time while they hold no "=", CR or LF.
void yencRunSse2(const unsigned char*& s, const unsigned char* stop, char*& o) {
    const __m128i equals = _mm_set1_epi8('=');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i offset = _mm_set1_epi8(42);
    while (s + 16 <= stop) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i special = _mm_or_si128(_mm_cmpeq_epi8(v, equals),
                                             _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
        const int mask = _mm_movemask_epi8(special);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_sub_epi8(v, offset));
        if (mask == 0) {
            o += 16;
            s += 16;
            continue;
        }
        const int before = __builtin_ctz(static_cast<unsigned>(mask));
        o += before;
        s += before;
        return;
    }
}

// Sixteen bytes at a time: all are stored shifted back by 42, and where an
// escape character comes, only the bytes before it count; the escaped byte
// follows, and the next block starts after it.
std::size_t yencLineSse2(const unsigned char* s, std::size_t n, char*& o) {
    const __m128i equals = _mm_set1_epi8('=');
    const __m128i offset = _mm_set1_epi8(42);
    std::size_t i = 0;
    while (i + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const int escapes = _mm_movemask_epi8(_mm_cmpeq_epi8(v, equals));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_sub_epi8(v, offset));
        if (escapes == 0) {
            o += 16;
            i += 16;
            continue;
        }
        const int before = __builtin_ctz(static_cast<unsigned>(escapes));
        o += before;
        i += static_cast<std::size_t>(before) + 1;
        if (i == n)
            break; // an escape cut off at the line end carries no byte
        *o++ = static_cast<char>(s[i] - 64 - 42);
        ++i;
    }
    return i;
}

// Four overlapping loads cover the 60 characters; bytes of 0x80 and up
// compare as negative, so below 0x20.
bool uuCheckSse2(const unsigned char* s) {
    const __m128i low = _mm_set1_epi8(0x20);
    const __m128i high = _mm_set1_epi8(0x60);
    __m128i bad = _mm_setzero_si128();
    for (int at : {0, 16, 32, 44}) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
        bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmplt_epi8(v, low), _mm_cmpgt_epi8(v, high)));
    }
    return _mm_movemask_epi8(bad) == 0;
}

} // namespace Decode::Simd

#endif
