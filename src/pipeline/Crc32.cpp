#include "pipeline/Crc32.h"

#include <array>
#include <cstring>

namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320u;

// Slicing by 16: table[k][b] is the CRC of byte b followed by k zero bytes.
struct Tables {
    std::array<std::array<std::uint32_t, 256>, 16> t{};
    constexpr Tables()
    {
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

std::uint32_t load32(const unsigned char* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v; // little-endian hosts only, as every target of this program is
}

// Multiplication modulo the polynomial, in the reflected bit order.
std::uint32_t multiplyModP(std::uint32_t a, std::uint32_t b)
{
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
std::uint32_t xPowerBytes(std::uint64_t bytes)
{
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

} // namespace

namespace Crc32 {

std::uint32_t update(std::uint32_t crc, const void* data, std::size_t size)
{
    const auto& t = kTables.t;
    auto p = static_cast<const unsigned char*>(data);
    crc = ~crc;
    while (size >= 16) {
        const std::uint32_t a = load32(p) ^ crc;
        const std::uint32_t b = load32(p + 4);
        const std::uint32_t c = load32(p + 8);
        const std::uint32_t d = load32(p + 12);
        crc = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24]
            ^ t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24]
            ^ t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24]
            ^ t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
        p += 16;
        size -= 16;
    }
    while (size-- != 0)
        crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
    return ~crc;
}

std::uint32_t combine(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lengthB)
{
    return multiplyModP(xPowerBytes(lengthB), crcA) ^ crcB;
}

} // namespace Crc32
