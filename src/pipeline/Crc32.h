#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32 as yEnc uses it (the ISO-HDLC polynomial 0xEDB88320, reflected, with
// the initial value and the final value inverted).
namespace Crc32 {

// Continues a running CRC over more bytes; start with update(0, ...).
std::uint32_t update(std::uint32_t crc, const void* data, std::size_t size);

// The CRC of A followed by B, from crc(A), crc(B) and B's length, so that the
// parts of a file can be checked on their own and the whole without a second pass.
std::uint32_t combine(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lengthB);

} // namespace Crc32
