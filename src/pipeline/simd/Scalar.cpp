/*
 * Plain C++ versions of the line kernels. The two yEnc ones decode nothing and leave every pointer
 * where it was; the uuencode pair tests 60 characters and packs them into 45 bytes.
 */
#include "pipeline/simd/KernelParts.h"

#include "pipeline/LineText.h"

#include <cstdint>

namespace Decode::Simd {

void yencRunScalar(const unsigned char*&, const unsigned char*, char*&) {}

std::size_t yencLineScalar(const unsigned char*, std::size_t, char*&) {
    return 0;
}

bool uuCheckScalar(const unsigned char* s) {
    for (int i = 0; i < 60; ++i) {
        if (!isUuChar(static_cast<char>(s[i])))
            return false;
    }
    return true;
}

void uuPackScalar(const unsigned char* s, char* o) {
    for (int i = 0; i < 60; i += 4) {
        // Both 0x20 and 0x60 become 0 here, since 0x40 masked with 0x3F is 0.
        const std::uint32_t v = ((s[i] - 0x20u) & 0x3Fu) << 18 | ((s[i + 1] - 0x20u) & 0x3Fu) << 12 |
                                ((s[i + 2] - 0x20u) & 0x3Fu) << 6 | ((s[i + 3] - 0x20u) & 0x3Fu);
        o[0] = static_cast<char>(v >> 16);
        o[1] = static_cast<char>(v >> 8);
        o[2] = static_cast<char>(v);
        o += 3;
    }
}

} // namespace Decode::Simd
