#include "pipeline/simd/KernelParts.h"

#ifdef GRABWELL_SIMD_X86
#include <immintrin.h>

#include <cstdint>

namespace Decode::Simd {

namespace {

#define GRABWELL_WIDE_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt")))

// yEnc data 64 bytes at a time (AVX-512 VBMI2): every byte shifted back by
// 42, a byte after an escape by 64 more, then the escapes, CRs and LFs
// squeezed out. Returns at the first byte that yencStops leaves to the
// byte-wise code, or when fewer than 64 bytes are left before stop. o needs
// 64 bytes of room beyond what it keeps.
GRABWELL_WIDE_TARGET void yencWide(const unsigned char*& s, const unsigned char* stop, char*& o) {
    const __m512i equals = _mm512_set1_epi8('=');
    const __m512i cr = _mm512_set1_epi8('\r');
    const __m512i lf = _mm512_set1_epi8('\n');
    const __m512i offset = _mm512_set1_epi8(42);
    const __m512i escaped = _mm512_set1_epi8(64);
    while (stop - s >= 64) {
        const __m512i v = _mm512_loadu_si512(s);
        const std::uint64_t eq = _mm512_cmpeq_epi8_mask(v, equals);
        const std::uint64_t lfs = _mm512_cmpeq_epi8_mask(v, lf);
        const std::uint64_t ends = _mm512_cmpeq_epi8_mask(v, cr) | lfs;
        const std::uint64_t hard = yencStops<std::uint64_t>(eq, lfs);
        std::uint64_t keep = ~(eq | ends);
        std::uint64_t after = eq << 1;
        int take = 64;
        if (hard != 0) {
            take = static_cast<int>(_tzcnt_u64(hard));
            const std::uint64_t before = (std::uint64_t(1) << take) - 1; // take < 64
            keep &= before;
            after &= before;
        }
        __m512i t = _mm512_sub_epi8(v, offset);
        t = _mm512_mask_sub_epi8(t, after, t, escaped);
        _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, t));
        o += _mm_popcnt_u64(keep);
        s += take;
        if (take != 64)
            return;
    }
}

} // namespace

// The wide loop, then sixteen bytes at a time for the rest of a block.
GRABWELL_WIDE_TARGET void yencRunAvx512(const unsigned char*& s, const unsigned char* stop, char*& o) {
    yencWide(s, stop, o);
    yencRunSse2(s, stop, o);
}

} // namespace Decode::Simd

#endif
