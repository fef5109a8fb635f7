#include "pipeline/simd/KernelParts.h"

#ifdef GRABWELL_SIMD_X86
#include <immintrin.h>

#include <array>
#include <cstdint>

namespace Decode::Simd {

namespace {

// For each 8-bit mask of bytes to keep: the shuffle that moves them to the
// front (0x80 zeroes the rest), and how many there are.
struct Squeeze {
    std::array<std::uint64_t, 256> shuffle{};
    std::array<std::uint8_t, 256> count{};
    constexpr Squeeze() {
        for (unsigned mask = 0; mask < 256; ++mask) {
            std::uint64_t order = 0;
            unsigned kept = 0;
            for (unsigned i = 0; i < 8; ++i)
                if (mask & (1u << i))
                    order |= std::uint64_t(i) << (8 * kept++);
            for (unsigned j = kept; j < 8; ++j)
                order |= std::uint64_t(0x80) << (8 * j);
            shuffle[mask] = order;
            count[mask] = static_cast<std::uint8_t>(kept);
        }
    }
};
constexpr Squeeze kSqueeze;

__attribute__((target("avx2"))) inline std::uint32_t bytesEqual(__m256i v, __m256i c) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, c)));
}

// The AVX-512 kernel's work 32 bytes at a time with AVX2, where AVX-512 is missing:
// the same rules and the same bytes left to the byte-wise code; the bytes
// kept are squeezed eight at a time through a table. o needs 64 bytes of
// room beyond what it keeps.
__attribute__((target("avx2"))) void yencAvx2(const unsigned char*& s, const unsigned char* stop, char*& o) {
    const __m256i equals = _mm256_set1_epi8('=');
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i offset = _mm256_set1_epi8(42);
    const __m256i escaped = _mm256_set1_epi8(64);
    // A 32-bit mask to one byte per bit: byte i of each group of eight gets
    // mask byte (group) and tests bit i.
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2,
                                            2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    const __m256i bits = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201));
    while (stop - s >= 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
        const std::uint32_t eq = bytesEqual(v, equals);
        const std::uint32_t lfs = bytesEqual(v, lf);
        const std::uint32_t ends = lfs | bytesEqual(v, cr);
        const std::uint32_t hard = yencStops(eq, lfs);
        std::uint32_t keep = ~(eq | ends);
        std::uint32_t after = eq << 1;
        int take = 32;
        if (hard != 0) {
            take = __builtin_ctz(hard);
            const std::uint32_t before = (1u << take) - 1; // take < 32
            keep &= before;
            after &= before;
        }
        __m256i shifted = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(after)), spread);
        shifted = _mm256_cmpeq_epi8(_mm256_and_si256(shifted, bits), bits);
        const __m256i t = _mm256_sub_epi8(_mm256_sub_epi8(v, offset), _mm256_and_si256(shifted, escaped));
        const unsigned k[4] = {keep & 0xFF, (keep >> 8) & 0xFF, (keep >> 16) & 0xFF, keep >> 24};
        const __m128i halves[2] = {_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1)};
        for (int h = 0; h < 2; ++h) {
            const __m128i order =
                _mm_add_epi8(_mm_set_epi64x(static_cast<long long>(kSqueeze.shuffle[k[2 * h + 1]]),
                                            static_cast<long long>(kSqueeze.shuffle[k[2 * h]])),
                             _mm_set_epi64x(static_cast<long long>(0x0808080808080808), 0));
            const __m128i squeezed = _mm_shuffle_epi8(halves[h], order);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o), squeezed);
            o += kSqueeze.count[k[2 * h]];
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_unpackhi_epi64(squeezed, squeezed));
            o += kSqueeze.count[k[2 * h + 1]];
        }
        s += take;
        if (take != 32)
            return;
    }
}

} // namespace

// The AVX2 loop, then sixteen bytes at a time for the rest of a block.
__attribute__((target("avx2"))) void yencRunAvx2(const unsigned char*& s, const unsigned char* stop,
                                                 char*& o) {
    yencAvx2(s, stop, o);
    yencRunSse2(s, stop, o);
}

} // namespace Decode::Simd

#endif
