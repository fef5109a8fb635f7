#include "pipeline/Crc32.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define GRABWELL_CRC_CLMUL 1
#endif

namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320u;

// Slicing by 16: table[k][b] is the CRC of byte b followed by k zero bytes.
struct Tables {
    std::array<std::array<std::uint32_t, 256>, 16> t{};
    constexpr Tables() {
        for (std::uint32_t b = 0; b < 256; ++b) {
            std::uint32_t c = b;
            for (int i = 0; i < 8; ++i)
                c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
            t[0][b] = c;
        }
        for (std::size_t k = 1; k < 16; ++k)
            for (std::size_t b = 0; b < 256; ++b)
                t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
    }
};

constexpr Tables kTables;

std::uint32_t load32(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v; // little-endian hosts only, as every target of this program is
}

// Multiplication modulo the polynomial, in the reflected bit order.
std::uint32_t multiplyModP(std::uint32_t a, std::uint32_t b) {
    std::uint32_t product = 0;
    for (std::uint32_t m = 1u << 31; m != 0; m >>= 1) {
        if (a & m) {
            product ^= b;
            if ((a & (m - 1)) == 0)
                break;
        }
        b = (b & 1) ? (b >> 1) ^ kPolynomial : b >> 1;
    }
    return product;
}

// x^(8 * bytes) modulo the polynomial, by repeated squaring.
std::uint32_t xPowerBytes(std::uint64_t bytes) {
    std::uint32_t result = 1u << 31; // x^0
    std::uint32_t square = 1u << 23; // x^8
    while (bytes != 0) {
        if (bytes & 1)
            result = multiplyModP(square, result);
        square = multiplyModP(square, square);
        bytes >>= 1;
    }
    return result;
}

// The table walk, on the inverted running value.
std::uint32_t tableUpdate(std::uint32_t crc, const unsigned char* p, std::size_t size) {
    const auto& t = kTables.t;
    while (size >= 16) {
        const std::uint32_t a = load32(p) ^ crc;
        const std::uint32_t b = load32(p + 4);
        const std::uint32_t c = load32(p + 8);
        const std::uint32_t d = load32(p + 12);
        crc = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
              t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
              t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
              t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
        p += 16;
        size -= 16;
    }
    while (size-- != 0)
        crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
    return crc;
}

#ifdef GRABWELL_CRC_CLMUL
// Folding with carry-less multiplication (Gopal et al., "Fast CRC Computation
// for Generic Polynomials Using PCLMULQDQ", Intel 2009), in the bit-reflected
// form: four 128-bit lanes are folded 64 bytes at a time, then into one, then
// reduced to 32 bits with a Barrett step. size is a multiple of 16, at least 64.
// The constants are x^n mod P for the fold distances (n = the distance in
// bits plus 32 and less 32, bit-reflected and shifted left by one), P' and
// floor(x^64 / P)'.
#define GRABWELL_CLMUL_TARGET __attribute__((target("pclmul,sse2")))

GRABWELL_CLMUL_TARGET inline __m128i load128(const unsigned char* q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// x * k (both 64-bit halves, each with its own constant) + next.
GRABWELL_CLMUL_TARGET inline __m128i fold(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)),
                         next);
}

// Folds the 16-byte blocks left in p onto x1, then reduces it to the CRC.
GRABWELL_CLMUL_TARGET std::uint32_t clmulFinish(__m128i x1, const unsigned char* p, std::size_t size) {
    const __m128i fold1 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    const __m128i fold64 = _mm_set_epi64x(0, 0x163cd6124);
    const __m128i barrett = _mm_set_epi64x(0x1f7011641, 0x1db710641);
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    while (size >= 16) {
        x1 = fold(x1, fold1, load128(p));
        p += 16;
        size -= 16;
    }
    // 128 bits to 64, 64 to 32, then Barrett reduction.
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, fold1, 0x10), _mm_srli_si128(x1, 8));
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), fold64, 0x00), _mm_srli_si128(x1, 4));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), barrett, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), barrett, 0x00);
    x1 = _mm_xor_si128(x1, t);
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

GRABWELL_CLMUL_TARGET std::uint32_t clmulUpdate(std::uint32_t crc, const unsigned char* p, std::size_t size) {
    const __m128i fold4 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i fold1 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    __m128i x1 = _mm_xor_si128(load128(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = load128(p + 16), x3 = load128(p + 32), x4 = load128(p + 48);
    p += 64;
    size -= 64;
    while (size >= 64) {
        x1 = fold(x1, fold4, load128(p));
        x2 = fold(x2, fold4, load128(p + 16));
        x3 = fold(x3, fold4, load128(p + 32));
        x4 = fold(x4, fold4, load128(p + 48));
        p += 64;
        size -= 64;
    }
    x1 = fold(x1, fold1, x2);
    x1 = fold(x1, fold1, x3);
    x1 = fold(x1, fold1, x4);
    return clmulFinish(x1, p, size);
}

// The same folding sixteen 128-bit lanes at a time, in four 512-bit
// registers (VPCLMULQDQ): 256 bytes a step, then the registers onto one
// and its four lanes onto one. size is a multiple of 16, at least 256.
#define GRABWELL_WIDE_CLMUL_TARGET __attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul,sse2")))

GRABWELL_WIDE_CLMUL_TARGET inline __m512i fold512(__m512i x, __m512i k, __m512i next) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00),
                                     _mm512_clmulepi64_epi128(x, k, 0x11), next, 0x96); // a ^ b ^ c
}

GRABWELL_WIDE_CLMUL_TARGET std::uint32_t wideClmulUpdate(std::uint32_t crc, const unsigned char* p,
                                                         std::size_t size) {
    const __m512i fold16 = _mm512_set_epi64(0x1322d1430, 0x11542778a, 0x1322d1430, 0x11542778a, 0x1322d1430,
                                            0x11542778a, 0x1322d1430, 0x11542778a);
    const __m512i fold4 = _mm512_set_epi64(0x1c6e41596, 0x154442bd4, 0x1c6e41596, 0x154442bd4, 0x1c6e41596,
                                           0x154442bd4, 0x1c6e41596, 0x154442bd4);
    const __m128i fold1 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    __m512i x0 = _mm512_xor_si512(_mm512_loadu_si512(p),
                                  _mm512_maskz_mov_epi32(1, _mm512_set1_epi32(static_cast<int>(crc))));
    __m512i x1 = _mm512_loadu_si512(p + 64), x2 = _mm512_loadu_si512(p + 128),
            x3 = _mm512_loadu_si512(p + 192);
    p += 256;
    size -= 256;
    while (size >= 256) {
        x0 = fold512(x0, fold16, _mm512_loadu_si512(p));
        x1 = fold512(x1, fold16, _mm512_loadu_si512(p + 64));
        x2 = fold512(x2, fold16, _mm512_loadu_si512(p + 128));
        x3 = fold512(x3, fold16, _mm512_loadu_si512(p + 192));
        p += 256;
        size -= 256;
    }
    x0 = fold512(x0, fold4, x1);
    x0 = fold512(x0, fold4, x2);
    x0 = fold512(x0, fold4, x3);
    while (size >= 64) {
        x0 = fold512(x0, fold4, _mm512_loadu_si512(p));
        p += 64;
        size -= 64;
    }
    __m128i x =
        fold(_mm512_maskz_extracti32x4_epi32(0xF, x0, 0), fold1, _mm512_maskz_extracti32x4_epi32(0xF, x0, 1));
    x = fold(x, fold1, _mm512_maskz_extracti32x4_epi32(0xF, x0, 2));
    x = fold(x, fold1, _mm512_maskz_extracti32x4_epi32(0xF, x0, 3));
    // Clean upper halves before the SSE code, which would otherwise pay
    // for them at every instruction, here and in whatever runs after.
    _mm256_zeroupper();
    return clmulFinish(x, p, size);
}

const bool kHaveClmul = __builtin_cpu_supports("pclmul");
const bool kHaveWideClmul = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                            __builtin_cpu_supports("vpclmulqdq");
#endif

} // namespace

namespace Crc32 {

std::uint32_t update(std::uint32_t crc, const void* data, std::size_t size) {
    auto p = static_cast<const unsigned char*>(data);
    crc = ~crc;
#ifdef GRABWELL_CRC_CLMUL
    if (kHaveClmul && size >= 64) {
        const std::size_t whole = size & ~std::size_t(15);
        crc = kHaveWideClmul && whole >= 256 ? wideClmulUpdate(crc, p, whole) : clmulUpdate(crc, p, whole);
        p += whole;
        size -= whole;
    }
#endif
    return ~tableUpdate(crc, p, size);
}

std::uint32_t combine(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lengthB) {
    return multiplyModP(xPowerBytes(lengthB), crcA) ^ crcB;
}

} // namespace Crc32
